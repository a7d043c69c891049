// The walk of a rule of days or longer (DAILY, WEEKLY, MONTHLY, YEARLY), period
// by period as RFC 5545 expands it: a period is a day, a week from WKST, a
// month or a year; its set is every allowed day times every time of day (the
// BYHOUR, BYMINUTE and BYSECOND values, ascending); BYSETPOS picks from the set,
// a position beyond it picking nothing; occurrences before the start do not
// count; COUNT counts from the start, UNTIL is inclusive.
//
// Only days the day filter allows are visited, each period once. Before the
// lower bound a counted rule is counted without visiting (a whole year of one
// shape at once where it can be), and a rule that has not occurred for one full
// repeat of its pattern never will: the rule clock has no zone, so its pattern
// repeats after a whole number of 400-year cycles and INTERVAL steps.
import { DAY_MS, dayNumber, firstAtOrAfter, gcd, isLeap, mod, weekdayOf, weekStartOf, yearMonthOf } from "./calendar";
import { makeDayFilter, type DayFilter } from "./day-filter";
import {
  DAILY,
  MONTHLY,
  WEEKLY,
  YEARLY,
  endOfWalkMs,
  startDayOf,
  type OccurrenceTest,
  type Options,
} from "./rule-options";
import type { DateTime } from "luxon";

// Years without any allowed day after which the walk checks whether any year can have one.
const EMPTY_YEARS_BEFORE_CHECK = 8;

/** Length in ms after which the rule's pattern on the rule clock repeats (an upper bound). */
function patternPeriodMs(freq: number, interval: number): number {
  // Periods of the frequency in one 400-year cycle, and the longest one period can be.
  const cycles: [number, number][] = [
    [400, 366 * DAY_MS],
    [4800, 31 * DAY_MS],
    [20_871, 7 * DAY_MS],
    [146_097, DAY_MS],
  ];
  const [periodsPerCycle, longestPeriodMs] = cycles[freq];
  return (interval / gcd(interval, periodsPerCycle)) * periodsPerCycle * longestPeriodMs;
}

/** Indices (ascending, each once) into a set of `size` that BYSETPOS picks; a position beyond the set picks nothing. */
export function pickedIndices(positions: number[], size: number): number[] {
  const indices = positions.map((p) => (p > 0 ? p - 1 : size + p)).filter((i) => i >= 0 && i < size);
  return [...new Set(indices)].sort((a, b) => a - b);
}

/** Seconds from midnight of every time of day the rule's BYHOUR, BYMINUTE and BYSECOND give, ascending. */
export function timesOfDay(options: Options): number[] {
  const seconds = new Set<number>();
  for (const hour of options.byhour)
    for (const minute of options.byminute)
      for (const second of options.bysecond) {
        seconds.add(hour * 3600 + minute * 60 + second);
      }
  return [...seconds].sort((a, b) => a - b);
}

export interface Periods {
  times: number[];
  /** Allowed days of [from, to), ascending. */
  daysIn(from: number, to: number): number[];
  /** How many days of [from, to) are allowed; the span lies within two years. */
  countDays(from: number, to: number): number;
  /** First and last-plus-one day of the period holding `day`. */
  periodOf(day: number): [number, number];
  /** The first day of the period INTERVAL periods after the one that begins at `from`. */
  nextPeriod(from: number): number;
  /** What BYSETPOS picks from a set of `size` (every index without BYSETPOS). */
  picks(size: number): number[];
}

export function makePeriods(options: Options, filter: DayFilter): Periods {
  const times = timesOfDay(options);
  const yearDays = new Map<number, number[]>();
  const periodDays = new Map<number, number[]>();
  // The year of a day, remembering the last year's bounds (periods are walked in order).
  let knownYear = [0, 0, 0];
  const yearOf = (day: number) => {
    if (day < knownYear[1] || day >= knownYear[2]) {
      const [year] = yearMonthOf(day);
      knownYear = [year, dayNumber(year, 1, 1), dayNumber(year + 1, 1, 1)];
    }
    return knownYear[0];
  };
  const daysOfYear = (year: number) => {
    let days = yearDays.get(year);
    if (days === undefined) yearDays.set(year, (days = filter.daysOf(year, true)));
    return days;
  };
  const daysIn = (from: number, to: number): number[] => {
    if (to - from === 1) {
      const list = daysOfYear(yearOf(from));
      return list[firstAtOrAfter(list, from)] === from ? [from] : [];
    }
    let days = periodDays.get(from);
    if (days === undefined) {
      const years = [...new Set([yearOf(from), yearOf(to - 1)])].map(daysOfYear);
      days = years.flatMap((list) => list.slice(firstAtOrAfter(list, from), firstAtOrAfter(list, to)));
      periodDays.set(from, days);
    }
    return days;
  };
  const countDays = (from: number, to: number): number => {
    const firstYear = yearOf(from);
    const first = daysOfYear(firstYear);
    const lastYear = yearOf(to - 1);
    if (lastYear === firstYear) return firstAtOrAfter(first, to) - firstAtOrAfter(first, from);
    return first.length - firstAtOrAfter(first, from) + firstAtOrAfter(daysOfYear(lastYear), to);
  };
  const periodOf = (day: number): [number, number] => {
    switch (options.freq) {
      case YEARLY: {
        const [year] = yearMonthOf(day);
        return [dayNumber(year, 1, 1), dayNumber(year + 1, 1, 1)];
      }
      case MONTHLY: {
        const [year, month] = yearMonthOf(day);
        return [dayNumber(year, month, 1), dayNumber(year, month + 1, 1)];
      }
      case WEEKLY: {
        // The whole week from WKST, also for the start's own week.
        const weekStart = weekStartOf(day, options.wkst);
        return [weekStart, weekStart + 7];
      }
      default:
        return [day, day + 1];
    }
  };
  const nextPeriod = (from: number): number => {
    const interval = options.interval;
    const [year, month] = options.freq <= MONTHLY ? yearMonthOf(from) : [0, 0];
    switch (options.freq) {
      case YEARLY:
        return dayNumber(year + interval, 1, 1);
      case MONTHLY:
        return dayNumber(year, month + interval, 1);
      case WEEKLY:
        return weekStartOf(from, options.wkst) + 7 * interval;
      default:
        return from + interval;
    }
  };
  const picked = new Map<number, number[]>();
  const positions = options.bysetpos?.length ? options.bysetpos : null;
  const picks = (size: number): number[] => {
    let list = picked.get(size);
    if (list === undefined)
      picked.set(size, (list = positions ? pickedIndices(positions, size) : [...Array(size).keys()]));
    return list;
  };
  return { times, daysIn, countDays, periodOf, nextPeriod, picks };
}

/** What a count up to the bound leaves: occurrences counted, the last instant that held one, and the day the walk goes on from. */
interface CountedBefore {
  seen: number;
  lastOccurrenceMs: number;
  resumeDay: number;
}

/**
 * The occurrences of a counted daily rule, or of one without BYSETPOS, on the days
 * before `boundDay`: each allowed day holds the same times (a daily rule's BYSETPOS
 * picks the same ones every day), and a whole year counts at once.
 */
function countDaysBefore(options: Options, periods: Periods, filter: DayFilter, boundDay: number): CountedBefore {
  const startMs = options.dtstart.getTime();
  const startDay = startDayOf(options);
  const times = periods.picks(periods.times.length).map((i) => periods.times[i]);
  const startSecond = (startMs - startDay * DAY_MS) / 1000;
  const [lastYear] = yearMonthOf(boundDay - 1);
  const startYear = options.dtstart.getUTCFullYear();
  let seen = 0;
  let lastOccurrenceMs = startMs;
  for (let year = startYear; year <= lastYear && seen < options.count!; year++) {
    if (year > startYear && year < lastYear) {
      const days = filter.dayCountOf(year);
      seen += days * times.length;
      if (days > 0) lastOccurrenceMs = dayNumber(year + 1, 1, 1) * DAY_MS - 1;
      continue;
    }
    for (const day of filter.daysOf(year)) {
      if (day < startDay) continue;
      if (day >= boundDay) break;
      seen += day === startDay ? times.filter((second) => second >= startSecond).length : times.length;
      lastOccurrenceMs = (day + 1) * DAY_MS - 1;
    }
  }
  return { seen, lastOccurrenceMs, resumeDay: boundDay };
}

/**
 * The occurrences of a counted weekly, monthly or yearly rule with BYSETPOS in the
 * periods that end before `boundDay`: each gives what its positions pick, and a
 * year of months (or a year) picks the same count in every year of one shape and phase.
 */
function countPeriodsBefore(options: Options, periods: Periods, boundDay: number): CountedBefore {
  const { times, daysIn, countDays, periodOf, nextPeriod, picks } = periods;
  const startMs = options.dtstart.getTime();
  const startYear = options.dtstart.getUTCFullYear();
  const [boundYear] = yearMonthOf(boundDay);
  const withNeighbours = Boolean(options.byweekno?.length);
  const yearCounts = new Map<string, number>();
  const yearCount = (year: number, firstPeriod: number): number => {
    const phase =
      options.freq === MONTHLY ? (year * 12 - (startYear * 12 + options.dtstart.getUTCMonth())) % options.interval : 0;
    const neighbours = withNeighbours ? `${isLeap(year - 1)}${isLeap(year + 1)}` : "";
    const key = `${isLeap(year)}${weekdayOf(dayNumber(year, 1, 1))}${neighbours}:${phase}`;
    let count = yearCounts.get(key);
    if (count === undefined) {
      count = 0;
      const end = dayNumber(year + 1, 1, 1);
      for (let p = firstPeriod; p < end; p = nextPeriod(p))
        count += picks(countDays(...periodOf(p)) * times.length).length;
      yearCounts.set(key, count);
    }
    return count;
  };
  // The first period in phase that begins after the given year, reached without walking its periods.
  const startMonthIndex = startYear * 12 + options.dtstart.getUTCMonth();
  const firstPeriodAfter = (year: number): number => {
    if (options.freq === MONTHLY) {
      const index = (year + 1) * 12 + mod(startMonthIndex - (year + 1) * 12, options.interval);
      return dayNumber(Math.floor(index / 12), (index % 12) + 1, 1);
    }
    return dayNumber(year + 1 + mod(startYear - (year + 1), options.interval), 1, 1);
  };
  let seen = 0;
  let lastOccurrenceMs = startMs;
  let [from, to] = periodOf(startDayOf(options));
  for (let isFirst = true; to <= boundDay && seen < options.count!; isFirst = false) {
    const [year] = yearMonthOf(from);
    if (options.freq <= MONTHLY && year > startYear && year < boundYear) {
      // A whole year of periods before the bound's year.
      const count = yearCount(year, from);
      seen += count;
      if (count > 0) lastOccurrenceMs = dayNumber(year + 1, 1, 1) * DAY_MS - 1;
      from = firstPeriodAfter(year);
    } else {
      const chosen = picks(countDays(from, to) * times.length);
      if (isFirst) {
        // The start's period: members before the start are no occurrences.
        const days = daysIn(from, to);
        seen += chosen.filter(
          (i) => days[Math.floor(i / times.length)] * DAY_MS + times[i % times.length] * 1000 >= startMs,
        ).length;
      } else {
        seen += chosen.length;
      }
      if (chosen.length) lastOccurrenceMs = to * DAY_MS - 1;
      from = nextPeriod(from);
    }
    to = periodOf(from)[1];
  }
  return { seen, lastOccurrenceMs, resumeDay: from };
}

/** True when every BYSETPOS lies beyond the largest set one period can have, so the rule never occurs. */
function positionsBeyondEverySet(options: Options, filter: DayFilter): boolean {
  if (!options.bysetpos?.length) return false;
  const largest = filter.mostDaysInPeriod() * timesOfDay(options).length;
  return options.bysetpos.every((p) => Math.abs(p) > largest);
}

/**
 * The first occurrence at or after `lowerMs` on the rule clock that `test` turns
 * into a moment, or null.
 */
export function walkPeriods(options: Options, lowerMs: number, test: OccurrenceTest): DateTime | null {
  const startMs = options.dtstart.getTime();
  const startDay = startDayOf(options);
  const endMs = endOfWalkMs(options);
  const repeatMs = patternPeriodMs(options.freq, options.interval);
  const filter = makeDayFilter(options);
  if (positionsBeyondEverySet(options, filter)) return null;
  const periods = makePeriods(options, filter);
  const { times, daysIn, periodOf, picks } = periods;
  const count = options.count ?? 0;
  const lowerDay = Math.floor(lowerMs / DAY_MS);
  let seen = 0;
  // Occurrences at or before this instant were counted already.
  let countedToMs = -Infinity;
  // The first day whose period has not been expanded.
  let resumeDay = count ? startDay : Math.max(startDay, lowerDay);
  // The latest instant known to hold an occurrence, or where the search began.
  let lastOccurrenceMs = count ? startMs : Math.max(startMs, lowerMs);
  if (count && lowerDay > startDay) {
    if (filter.noDayInAnyYear()) return null;
    const before =
      options.freq === DAILY || !options.bysetpos?.length
        ? countDaysBefore(options, periods, filter, lowerDay)
        : countPeriodsBefore(options, periods, lowerDay);
    if (before.seen >= count) return null;
    ({ seen, lastOccurrenceMs, resumeDay } = before);
    countedToMs = resumeDay * DAY_MS - 1;
  }
  let emptyYears = 0;
  for (let [year] = yearMonthOf(resumeDay); year <= 9999; year++) {
    if (dayNumber(year, 1, 1) * DAY_MS > Math.min(endMs, lastOccurrenceMs + repeatMs)) return null;
    const allowedDays = filter.daysOf(year);
    if (allowedDays.length === 0 && ++emptyYears === EMPTY_YEARS_BEFORE_CHECK && filter.noDayInAnyYear()) return null;
    for (let i = firstAtOrAfter(allowedDays, resumeDay); i < allowedDays.length; i++) {
      const day = allowedDays[i];
      if (day < resumeDay) continue;
      if (day * DAY_MS > Math.min(endMs, lastOccurrenceMs + repeatMs)) return null;
      const [from, to] = periodOf(day);
      const days = daysIn(from, to);
      for (const index of picks(days.length * times.length)) {
        const ms = days[Math.floor(index / times.length)] * DAY_MS + times[index % times.length] * 1000;
        if (ms < startMs || ms <= countedToMs) continue;
        if (ms > endMs) return null;
        if (count && ++seen > count) return null;
        lastOccurrenceMs = ms;
        if (ms < lowerMs) continue;
        const found = test(new Date(ms));
        if (found !== null) return found;
      }
      resumeDay = to;
    }
  }
  return null;
}
