// The walk of a rule of hours, minutes or seconds. Its periods are every
// INTERVAL-th hour, minute or second from the start (the grid); BYHOUR,
// BYMINUTE and BYSECOND of the period's own size or larger keep some periods,
// the finer ones spell out the times within a period, BYSETPOS picks from
// those; the day parts keep whole days. Exact rules (no BY part) are a plain
// step on UTC.
import type { DateTime } from "luxon";
import { DAY_MS, gcd, mod } from "./calendar";
import { makePlainDayFilter } from "./day-filter";
import { pickedIndices } from "./periods";
import {
  FREQ_SECONDS,
  HOURLY,
  MINUTELY,
  SECONDLY,
  ascending,
  endOfWalkMs,
  type OccurrenceTest,
  type Options,
} from "./rule-options";

/** A fixed step of hours, minutes or seconds from the start. */
export function walkExact(options: Options, lowerMs: number, test: OccurrenceTest): DateTime | null {
  const startMs = options.dtstart.getTime();
  const stepMs = FREQ_SECONDS[options.freq] * 1000 * options.interval;
  const endMs = endOfWalkMs(options);
  for (let step = Math.max(0, Math.ceil((lowerMs - startMs) / stepMs)); ; step++) {
    if (options.count && step >= options.count) return null;
    const ms = startMs + step * stepMs;
    if (ms > endMs) return null;
    const found = test(new Date(ms));
    if (found !== null) return found;
  }
}

/**
 * True when the grid never reaches a wanted time of day: it moves through the
 * times of day only in multiples of gcd(step, one day). BYHOUR (and for finer
 * steps BYMINUTE, BYSECOND) keep grid points; the finer parts expand within a
 * point and cannot empty it.
 */
function gridMissesEveryTime(options: Options): boolean {
  const unitSeconds = FREQ_SECONDS[options.freq];
  const step = gcd(options.interval, 86_400 / unitSeconds);
  const start = options.dtstart;
  const startPoint = Math.floor(
    (start.getUTCHours() * 3600 + start.getUTCMinutes() * 60 + start.getUTCSeconds()) / unitSeconds,
  );
  const hours = ascending(options.byhour, 24);
  const minutes = options.freq >= MINUTELY ? ascending(options.byminute, 60) : [0];
  const seconds = options.freq >= SECONDLY ? ascending(options.bysecond, 60) : [0];
  for (const hour of hours)
    for (const minute of minutes)
      for (const second of seconds) {
        const point =
          options.freq === HOURLY
            ? hour
            : options.freq === MINUTELY
              ? hour * 60 + minute
              : hour * 3600 + minute * 60 + second;
        if (mod(point - startPoint, step) === 0) return false;
      }
  return true;
}

/** Seconds from the start of a period to each of its occurrences, after BYSETPOS. */
export function offsetsInPeriod(options: Options): number[] {
  const seconds = ascending(options.bysecond, 60);
  const offsets =
    options.freq === HOURLY
      ? ascending(options.byminute, 60).flatMap((minute) => seconds.map((second) => minute * 60 + second))
      : options.freq === MINUTELY
        ? seconds
        : [0];
  const sorted = [...new Set(offsets)].sort((a, b) => a - b);
  return options.bysetpos?.length ? pickedIndices(options.bysetpos, sorted.length).map((i) => sorted[i]) : sorted;
}

/** The stretches of a day, in units from midnight as [from, to), whose periods BYHOUR, BYMINUTE and BYSECOND keep. */
export function keptStretches(options: Options): [number, number][] {
  const stretches: [number, number][] = [];
  const add = (from: number, length: number) => {
    const last = stretches[stretches.length - 1];
    if (last && last[1] === from) last[1] = from + length;
    else stretches.push([from, from + length]);
  };
  const minutesGiven = Boolean(options.byminute?.length);
  const secondsGiven = Boolean(options.bysecond?.length);
  for (const hour of ascending(options.byhour, 24)) {
    if (options.freq === HOURLY) add(hour, 1);
    else if (options.freq === MINUTELY) {
      if (minutesGiven) for (const minute of ascending(options.byminute, 60)) add(hour * 60 + minute, 1);
      else add(hour * 60, 60);
    } else if (!minutesGiven && !secondsGiven) add(hour * 3600, 3600);
    else
      for (const minute of ascending(options.byminute, 60)) {
        if (secondsGiven)
          for (const second of ascending(options.bysecond, 60)) add(hour * 3600 + minute * 60 + second, 1);
        else add(hour * 3600 + minute * 60, 60);
      }
  }
  return stretches;
}

/**
 * A rule of hours, minutes or seconds on the wall clock. Each day is worked out
 * from the grid: whole days before the bound are counted by where their first
 * period falls (which repeats), and only the periods from the bound on are
 * visited one by one.
 */
export function walkSubDaily(options: Options, lowerMs: number, test: OccurrenceTest): DateTime | null {
  if (gridMissesEveryTime(options)) return null;
  const unitSeconds = FREQ_SECONDS[options.freq];
  const unitMs = unitSeconds * 1000;
  const unitsPerDay = 86_400 / unitSeconds;
  const interval = options.interval;
  const startMs = options.dtstart.getTime();
  const endMs = endOfWalkMs(options);
  const firstPeriod = Math.floor(startMs / unitMs); // in units since 1970
  const offsets = offsetsInPeriod(options);
  if (offsets.length === 0) return null;
  const stretches = keptStretches(options);
  const allowedDays = makePlainDayFilter(options);
  // Every shape of year (and of the years beside it) comes up within one 400-year cycle.
  let anyDay = false;
  for (let year = 2000; year < 2400 && !anyDay; year++) anyDay = allowedDays(year).length > 0;
  if (!anyDay) return null;
  // Grid periods within [from, to) units since 1970, never before the first.
  const firstStepFrom = (from: number) => Math.max(0, Math.ceil((from - firstPeriod) / interval));
  const periodsIn = (from: number, to: number) =>
    Math.max(0, Math.floor((to - 1 - firstPeriod) / interval) - firstStepFrom(from) + 1);
  // Kept periods on a day after the start's day depend only on where the day's first
  // period falls, which repeats every `offsetCycle` days.
  const offsetCycle = interval / gcd(interval, unitsPerDay);
  const cachedByResidue = offsetCycle <= 1 << 20 ? new Int32Array(offsetCycle).fill(-1) : null;
  const cachedByResidueMap = new Map<number, number>();
  const keptPeriodsOnDay = (residue: number): number => {
    let kept = cachedByResidue ? cachedByResidue[residue] : (cachedByResidueMap.get(residue) ?? -1);
    if (kept < 0) {
      // The day `residue` days after 1970-01-01, and every `offsetCycle`-th one from it.
      const firstOnDay = mod(firstPeriod - residue * unitsPerDay, interval);
      kept = 0;
      if (firstOnDay < unitsPerDay) {
        for (const [from, to] of stretches) {
          kept += Math.max(
            0,
            Math.ceil((to - firstOnDay) / interval) - Math.max(0, Math.ceil((from - firstOnDay) / interval)),
          );
        }
      }
      if (cachedByResidue) cachedByResidue[residue] = kept;
      else cachedByResidueMap.set(residue, kept);
    }
    return kept;
  };
  // A grid that never meets a kept stretch on any day has no occurrence.
  if (offsetCycle <= 1 << 16) {
    let any = false;
    for (let residue = 0; residue < offsetCycle && !any; residue++) any = keptPeriodsOnDay(residue) > 0;
    if (!any) return null;
  }
  // The pattern of days and first-period positions repeats after this many days.
  const repeatDays = (offsetCycle / gcd(offsetCycle, 146_097)) * 146_097;
  const count = options.count ?? 0;
  let seen = 0;
  const startDay = Math.floor(startMs / DAY_MS);
  const lowerDay = Math.floor(Math.max(startMs, lowerMs) / DAY_MS);
  const fromDay = count ? startDay : lowerDay;
  let lastOccurrenceDay = fromDay;
  const lowerUnit = Math.floor(Math.max(startMs, lowerMs) / unitMs);
  for (let year = new Date(fromDay * DAY_MS).getUTCFullYear(); year <= 9999; year++) {
    if (Date.UTC(year, 0, 1) > endMs) return null;
    for (const day of allowedDays(year)) {
      if (day < fromDay) continue;
      if (day * DAY_MS > endMs || day - lastOccurrenceDay > repeatDays) return null;
      const dayUnit = day * unitsPerDay;
      const keptOnDay = day > startDay ? keptPeriodsOnDay(mod(day, offsetCycle)) : -1;
      if (keptOnDay === 0) continue;
      if (keptOnDay > 0 && day < lowerDay) {
        // A whole day before the bound: only counted.
        lastOccurrenceDay = day;
        seen += keptOnDay * offsets.length;
        if (count && seen >= count) return null;
        continue;
      }
      for (const [from, to] of stretches) {
        // Periods before the bound are counted, not visited (the first one may lose times before the start).
        const visitFrom = Math.max(dayUnit + from, Math.min(dayUnit + to, lowerUnit));
        if (count && visitFrom > dayUnit + from) {
          let skipped = periodsIn(dayUnit + from, visitFrom);
          if (skipped > 0 && firstPeriod >= dayUnit + from && firstPeriod < visitFrom) {
            skipped--;
            seen += offsets.filter((second) => firstPeriod * unitMs + second * 1000 >= startMs).length;
          }
          seen += skipped * offsets.length;
          if (seen >= count) return null;
        }
        for (
          let period = firstPeriod + firstStepFrom(visitFrom) * interval;
          period < dayUnit + to;
          period += interval
        ) {
          lastOccurrenceDay = day;
          for (const second of offsets) {
            const ms = period * unitMs + second * 1000;
            if (ms < startMs) continue;
            if (ms > endMs) return null;
            if (count && ++seen > count) return null;
            if (ms < lowerMs) continue;
            const found = test(new Date(ms));
            if (found !== null) return found;
          }
        }
      }
    }
  }
  return null;
}
