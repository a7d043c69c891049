// Validation of RRULE texts, preparation of a recurring series in its zone,
// and the next occurrence of a series after an instant. Pure; the zone and
// the reference instant always come from the caller.
import { DateTime } from "luxon";
import * as rruleModule from "rrule";
import type { Options as RRuleOptions } from "rrule";
import type { EventTime } from "../data/types";
import {
  EngineError,
  assertZone,
  inZone,
  isDateOnly,
  parseEventTime,
  parseInstant,
  parseIsoDate,
  resolveWallClock,
  toIsoDate,
  toUtcIso,
  wallTime,
} from "./time-engine";

export { EngineError } from "./time-engine";

// rrule ships CommonJS for Node and ES modules for bundlers; take the class from either shape.
const rrule: typeof rruleModule = (rruleModule as { RRule?: unknown }).RRule
  ? rruleModule
  : (rruleModule as unknown as { default: typeof rruleModule }).default;
const { RRule, Weekday } = rrule;
type Rule = InstanceType<typeof rruleModule.RRule>;

export interface RecurrenceSeries {
  timeZone: string;
  dtstart: EventTime;
  rrule: string | null;
  exdates?: EventTime[];
  cancelled?: EventTime[];
  rdates?: EventTime[];
  includeDtstart?: boolean;
}

export interface PreparedSeries {
  rule: Rule | null;
  exact: boolean;
  allDay: boolean;
  zone: string;
  dtstart: DateTime;
  exKeys: Set<string>;
  exDays: Set<string>;
  rdates: DateTime[];
  includeDtstart?: boolean;
}

export interface Occurrence {
  key: string;
  eventTimeKey: string;
  start: EventTime;
}

export type RruleParts = Map<string, string>;

const ALLOWED_PARTS = [
  "FREQ",
  "INTERVAL",
  "COUNT",
  "UNTIL",
  "BYSECOND",
  "BYMINUTE",
  "BYHOUR",
  "BYDAY",
  "BYMONTHDAY",
  "BYYEARDAY",
  "BYWEEKNO",
  "BYMONTH",
  "BYSETPOS",
  "WKST",
];
const FREQS = ["SECONDLY", "MINUTELY", "HOURLY", "DAILY", "WEEKLY", "MONTHLY", "YEARLY"];
const EXACT_FREQS = ["HOURLY", "MINUTELY", "SECONDLY"];
const EXACT_PARTS = new Set(["FREQ", "INTERVAL", "COUNT", "UNTIL", "WKST"]);
const POSITIVE_RE = /^[1-9]\d*$/;
const BYDAY_RE = /^([+-]?\d{1,2})?(MO|TU|WE|TH|FR|SA|SU)(,([+-]?\d{1,2})?(MO|TU|WE|TH|FR|SA|SU))*$/;
const NUMBER_LIST_RE = /^[+-]?\d{1,3}(,[+-]?\d{1,3})*$/;
const NUMBER_LIST_PARTS = ["BYMONTHDAY", "BYYEARDAY", "BYWEEKNO", "BYMONTH", "BYSETPOS", "BYHOUR", "BYMINUTE", "BYSECOND"];

// Ranges of the numeric parts: [lowest, highest, negatives allowed]. Out-of-range
// values would otherwise throw from the library or silently move occurrences
// (an hour of 99 rolls over into later days). Second 60 is refused for the same
// reason: the library has no leap seconds and would roll it into the next minute.
const PART_RANGES: Record<string, [number, number, boolean]> = {
  BYMONTHDAY: [1, 31, true],
  BYYEARDAY: [1, 366, true],
  BYWEEKNO: [1, 53, true],
  BYMONTH: [1, 12, false],
  BYSETPOS: [1, 366, true],
  BYHOUR: [0, 23, false],
  BYMINUTE: [0, 59, false],
  BYSECOND: [0, 59, false],
};

function rruleError(message: string): EngineError {
  return new EngineError("invalid-rrule", message);
}

function inRange(text: string, [low, high, negatives]: [number, number, boolean]): boolean {
  const n = Number(text);
  const size = Math.abs(n);
  if (n < 0 || text.startsWith("-")) return negatives && size >= Math.max(low, 1) && size <= high;
  return size >= low && size <= high;
}

export function validateRrule(text: string): { parts: RruleParts } {
  let body = String(text).trim();
  if (/^RRULE:/i.test(body)) body = body.slice(6);
  if (body === "" || body.includes("\n") || /DTSTART/i.test(body)) {
    throw rruleError("RRULE must be a single rule without DTSTART");
  }
  const parts: RruleParts = new Map();
  for (const piece of body.split(";")) {
    if (piece === "") continue;
    const eq = piece.indexOf("=");
    if (eq <= 0) throw rruleError("Malformed RRULE part: " + piece);
    const name = piece.slice(0, eq).toUpperCase();
    const value = piece.slice(eq + 1).toUpperCase();
    if (!ALLOWED_PARTS.includes(name)) throw rruleError("Unsupported RRULE part: " + name);
    if (parts.has(name)) throw rruleError("Duplicate RRULE part: " + name);
    if (value === "") throw rruleError("Empty RRULE value: " + name);
    parts.set(name, value);
  }
  const freq = parts.get("FREQ");
  if (freq === undefined || !FREQS.includes(freq)) throw rruleError("RRULE needs a valid FREQ");
  if (parts.has("COUNT") && parts.has("UNTIL")) throw rruleError("COUNT and UNTIL are mutually exclusive");
  const interval = parts.get("INTERVAL");
  if (interval !== undefined && !POSITIVE_RE.test(interval)) throw rruleError("INTERVAL must be ≥ 1");
  const count = parts.get("COUNT");
  if (count !== undefined && !POSITIVE_RE.test(count)) throw rruleError("COUNT must be ≥ 1");
  const byday = parts.get("BYDAY");
  if (byday !== undefined && !BYDAY_RE.test(byday)) throw rruleError("Invalid BYDAY: " + byday);
  for (const name of NUMBER_LIST_PARTS) {
    const value = parts.get(name);
    if (value !== undefined && !NUMBER_LIST_RE.test(value)) throw rruleError("Invalid " + name + ": " + value);
  }
  // Ranges come after every form test, so a malformed part is reported as such first.
  if (byday !== undefined) {
    for (const day of byday.split(",")) {
      const ordinal = day.slice(0, -2);
      if (ordinal !== "" && !inRange(ordinal, [1, 53, true])) throw rruleError("Invalid BYDAY: " + byday);
    }
  }
  for (const name of NUMBER_LIST_PARTS) {
    const value = parts.get(name);
    if (value !== undefined && !value.split(",").every((v) => inRange(v, PART_RANGES[name]))) {
      throw rruleError("Invalid " + name + ": " + value);
    }
  }
  return { parts };
}

const UNTIL_RE = /^(\d{4})(\d{2})(\d{2})(?:T(\d{2})(\d{2})(\d{2})(Z)?)?$/;

/** 23:59:59 of a date in a zone; when that time is shown twice, its later instant (UNTIL is inclusive). */
function lastSecondOfDay(year: number, month: number, day: number, zone: string): DateTime {
  const built = resolveWallClock({ year, month, day, hour: 23, minute: 59, second: 59 }, zone);
  if (!built.isValid) return built;
  let latest = built;
  for (const minutes of [30, 60, 120]) {
    for (const w of [built.plus({ minutes }), built.minus({ minutes })]) {
      if (w.day === built.day && w.hour === built.hour && w.minute === built.minute && w > latest) latest = w;
    }
  }
  return latest;
}

export function parseUntil(value: string, zone: string, allDay: boolean): DateTime {
  const fail = () => rruleError("Invalid UNTIL: " + value);
  const m = UNTIL_RE.exec(String(value));
  if (!m) throw fail();
  const [year, month, day] = [Number(m[1]), Number(m[2]), Number(m[3])];
  if (m[4] === undefined) {
    const end = lastSecondOfDay(year, month, day, zone);
    if (!end.isValid) throw fail();
    return end;
  }
  const fields = { year, month, day, hour: Number(m[4]), minute: Number(m[5]), second: Number(m[6]) };
  const moment = m[7] ? inZone(DateTime.fromObject(fields, { zone: "UTC" }), zone) : wallTime(fields, zone);
  if (!moment.isValid) throw fail();
  if (!allDay) return moment;
  const end = lastSecondOfDay(moment.year, moment.month, moment.day, zone);
  if (!end.isValid) throw fail();
  return end;
}

export function occurrenceKey(value: DateTime, allDay: boolean): string {
  return allDay ? value.toFormat("yyyyLLdd") : value.toUTC().toFormat("yyyyLLdd'T'HHmmss'Z'");
}

const KEY_RE = /^(\d{4})(\d{2})(\d{2})(?:T(\d{2})(\d{2})(\d{2})Z)?$/;

export function occurrenceKeyToEventTimeKey(key: string): string | null {
  const m = typeof key === "string" ? KEY_RE.exec(key) : null;
  if (!m) return null;
  const date = `${m[1]}-${m[2]}-${m[3]}`;
  return m[4] === undefined ? date : `${date}T${m[4]}:${m[5]}:${m[6]}.000Z`;
}

export function isExactRule(parts: RruleParts): boolean {
  const freq = parts.get("FREQ");
  if (freq === undefined || !EXACT_FREQS.includes(freq)) return false;
  for (const name of parts.keys()) if (!EXACT_PARTS.has(name)) return false;
  return true;
}

/** A library date whose UTC fields carry the given clock values, in whole seconds. */
function clockDate(value: DateTime): Date {
  const d = new Date(0);
  d.setUTCFullYear(value.year, value.month - 1, value.day);
  d.setUTCHours(value.hour, value.minute, value.second, 0);
  return d;
}

/** The moment on the rule clock: UTC for exact rules, the series' wall clock otherwise. */
function toRuleClock(value: DateTime, exact: boolean): Date {
  return clockDate(exact ? value.toUTC() : value);
}

export function toRuleDate(value: DateTime): Date {
  return clockDate(value);
}

export function fromRuleDate(date: Date, zone: string): DateTime {
  return wallTime(
    {
      year: date.getUTCFullYear(),
      month: date.getUTCMonth() + 1,
      day: date.getUTCDate(),
      hour: date.getUTCHours(),
      minute: date.getUTCMinutes(),
      second: date.getUTCSeconds(),
    },
    zone,
  );
}

function fromRuleClock(date: Date, exact: boolean, zone: string): DateTime {
  return exact ? inZone(DateTime.fromMillis(date.getTime(), { zone: "UTC" }), zone) : fromRuleDate(date, zone);
}

export function prepareSeries(series: RecurrenceSeries): PreparedSeries {
  const zone = series.timeZone;
  assertZone(zone);
  const allDay = isDateOnly(series.dtstart);
  const dtstart = parseEventTime(series.dtstart, zone);
  let rule: Rule | null = null;
  let exact = false;
  if (series.rrule !== null) {
    const { parts } = validateRrule(series.rrule);
    const untilText = parts.get("UNTIL");
    const until = untilText === undefined ? null : parseUntil(untilText, zone, allDay);
    const text = [...parts]
      .filter(([name]) => name !== "UNTIL")
      .map(([name, value]) => `${name}=${value}`)
      .join(";");
    let options: Partial<RRuleOptions>;
    try {
      options = RRule.parseString(text);
    } catch (e) {
      throw rruleError("Invalid RRULE: " + (e instanceof Error ? e.message : String(e)));
    }
    exact = isExactRule(parts);
    rule = new RRule({
      ...options,
      dtstart: toRuleClock(dtstart, exact),
      until: until === null ? null : toRuleClock(until, exact),
      tzid: null,
    });
  }
  const exKeys = new Set<string>();
  const exDays = new Set<string>();
  for (const entry of [...(series.exdates ?? []), ...(series.cancelled ?? [])]) {
    if (isDateOnly(entry)) {
      const date = (entry as { date: unknown }).date;
      if (allDay) exKeys.add(occurrenceKey(parseIsoDate(date, zone), true));
      else exDays.add(String(date));
    } else {
      const moment = parseEventTime(entry, zone);
      if (allDay) exDays.add(toIsoDate(moment) ?? "");
      else exKeys.add(occurrenceKey(moment, false));
    }
  }
  if (allDay) for (const day of exDays) exKeys.add(day.replace(/-/g, ""));
  const rdates = (series.rdates ?? []).map((entry) => parseEventTime(entry, zone));
  return { rule, exact, allDay, zone, dtstart, exKeys, exDays, rdates, includeDtstart: series.includeDtstart };
}

export function isExcluded(prepared: PreparedSeries, moment: DateTime): boolean {
  return (
    prepared.exKeys.has(occurrenceKey(moment, prepared.allDay)) || prepared.exDays.has(toIsoDate(moment) ?? "")
  );
}

function makeOccurrence(prepared: PreparedSeries, moment: DateTime): Occurrence {
  const key = occurrenceKey(moment, prepared.allDay);
  return {
    key,
    eventTimeKey: occurrenceKeyToEventTimeKey(key) ?? key,
    start: prepared.allDay ? { date: toIsoDate(moment) ?? "" } : { dateTime: toUtcIso(moment) ?? "" },
  };
}

// ---------------------------------------------------------------------------
// The walk.
//
// Walking a rule from its start, one library period at a time, costs about a
// microsecond per period: a daily rule that never occurs (the 30th of February)
// walks to the year 9999 for seconds, and a start years before the instant asked
// about walks all the years in between. The quick-add preview runs this on every
// keystroke, so the walk instead
//  - tests each day of the rule clock against the rule's day filters (month, day
//    of the month, day of the year, weekday) and skips every day that no filter
//    combination allows; a year's days depend only on its length and the weekday
//    of its first day, so each of the 14 year shapes is worked out once per call;
//  - hands the library only the stretches of days that may hold an occurrence,
//    with the rule restarted at the beginning of a period of the same phase
//    (same INTERVAL step, same values taken from the start), so the library's own
//    expansion, BYSETPOS and week numbering decide every occurrence;
//  - counts COUNT itself, since restarted rules cannot count from the start; when
//    each day that passes holds every time of the day, the days before the bound
//    are counted from the day filter alone, a whole year of one shape at once;
//  - stops after one full period of the rule's pattern without any occurrence:
//    the rule clock has no zone, so the pattern repeats after a whole number of
//    400-year Gregorian cycles and INTERVAL steps, and a gap that long never ends.
// Exact rules (a fixed step of hours, minutes or seconds) are arithmetic, and so
// are the other rules of hours, minutes or seconds (walkSubDaily).
// The day test follows the library's own day filters (around the turn of a year
// it admits every day whose week could carry a wanted number), so a day it
// refuses holds no occurrence. Each stretch's walk is capped at the periods the stretch spans.
// ---------------------------------------------------------------------------

const DAY_MS = 86_400_000;
const FREQ_SECONDS = [0, 0, 0, 86_400, 3600, 60, 1]; // indexed by the library's frequency number
const YEARLY = 0;
const MONTHLY = 1;
const WEEKLY = 2;
const DAILY = 3;
const HOURLY = 4;
const MINUTELY = 5;
const SECONDLY = 6;
// The first instant the library no longer walks to.
const END_OF_WALK_MS = utcMs(10000, 1, 1);
// Candidate days closer together than this are walked as one stretch.
const STRETCH_GAP_DAYS = 7;
// Years without candidate days after which the walk checks whether any year can have one.
const EMPTY_YEARS_BEFORE_CHECK = 8;

function utcMs(year: number, month: number, day: number): number {
  const d = new Date(0);
  d.setUTCFullYear(year, month - 1, day);
  return d.getTime();
}

function isLeap(year: number): boolean {
  return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
}

/** Monday 0 … Sunday 6, as the library numbers weekdays. */
function weekdayOfDay(dayNumber: number): number {
  return mod(dayNumber + 3, 7);
}

/** The remainder of a by b, never negative. */
function mod(a: number, b: number): number {
  return ((a % b) + b) % b;
}

/** The first day of the week (from `wkst`) that holds `day`. */
function weekStartOf(day: number, wkst: number): number {
  return day - mod(weekdayOfDay(day) - wkst, 7);
}

/** Day number (days since 1970-01-01) of a date of the proleptic Gregorian calendar; the month may run past 12. */
function dayNumber(year: number, month: number, day: number): number {
  year += Math.floor((month - 1) / 12);
  month = ((((month - 1) % 12) + 12) % 12) + 1;
  const y = month <= 2 ? year - 1 : year;
  const era = Math.floor(y / 400);
  const yearOfEra = y - era * 400;
  const dayOfYear = Math.floor((153 * (month + (month > 2 ? -3 : 9)) + 2) / 5) + day - 1;
  const dayOfEra = yearOfEra * 365 + Math.floor(yearOfEra / 4) - Math.floor(yearOfEra / 100) + dayOfYear;
  return era * 146_097 + dayOfEra - 719_468;
}

/** Year and month (1-12) of a day number. */
function yearMonthOf(dayNum: number): [number, number] {
  const z = dayNum + 719_468;
  const era = Math.floor(z / 146_097);
  const dayOfEra = z - era * 146_097;
  const yearOfEra = Math.floor((dayOfEra - Math.floor(dayOfEra / 1460) + Math.floor(dayOfEra / 36_524) - Math.floor(dayOfEra / 146_096)) / 365);
  const dayOfYear = dayOfEra - (365 * yearOfEra + Math.floor(yearOfEra / 4) - Math.floor(yearOfEra / 100));
  const mp = Math.floor((5 * dayOfYear + 2) / 153);
  const month = mp < 10 ? mp + 3 : mp - 9;
  return [yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month];
}

function gcd(a: number, b: number): number {
  while (b) [a, b] = [b, a % b];
  return a;
}

/** Length in ms of a stretch after which the rule's pattern on the rule clock repeats (an upper bound). */
function patternPeriodMs(freq: number, interval: number): number {
  // Steps of the frequency in one 400-year cycle, and a safe length of one step.
  const cycles: [number, number][] = [
    [400, 366 * DAY_MS],
    [4800, 31 * DAY_MS],
    [20_871, 7 * DAY_MS],
    [146_097, DAY_MS],
  ];
  const [steps, stepMs] = cycles[freq];
  const lcm = (interval / gcd(interval, steps)) * steps;
  return lcm * stepMs;
}

type Options = Rule["options"];

interface DayFilters {
  months: Set<number> | null;
  monthDays: Set<number> | null;
  yearDays: Set<number> | null;
  weekNumbers: Set<number> | null;
  plainWeekdays: Set<number> | null;
  nthWeekdays: number[][] | null;
  // Numbered weekdays count within the month, except in a yearly rule without BYMONTH.
  nthInYear: boolean;
}

function dayFilters(o: Options): DayFilters {
  const months = o.bymonth?.length ? new Set(o.bymonth) : null;
  return {
    months,
    monthDays:
      o.bymonthday?.length || o.bynmonthday?.length ? new Set([...(o.bymonthday ?? []), ...(o.bynmonthday ?? [])]) : null,
    yearDays: o.byyearday?.length ? new Set(o.byyearday) : null,
    weekNumbers: o.byweekno?.length ? new Set(o.byweekno) : null,
    plainWeekdays: o.byweekday?.length ? new Set(o.byweekday) : null,
    nthWeekdays: o.bynweekday?.length ? o.bynweekday : null,
    nthInYear: o.freq === YEARLY && months === null,
  };
}

/** Offsets (day of the year, from 0) and months of the days of one year that pass the day filters. */
function allowedInYear(
  f: DayFilters,
  first: number,
  leap: boolean,
  inWeeks: ((offset: number) => boolean) | null,
): { offset: number; month: number }[] {
  const allowed: { offset: number; month: number }[] = [];
  const yearLength = leap ? 366 : 365;
  const monthLengths = [31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];
  let offset = 0;
  for (let m = 1; m <= 12; m++) {
    const length = monthLengths[m - 1];
    for (let d = 1; d <= length; d++, offset++) {
      if (f.months && !f.months.has(m)) continue;
      if (inWeeks && !inWeeks(offset)) continue;
      if (f.monthDays && !f.monthDays.has(d) && !f.monthDays.has(d - length - 1)) continue;
      if (f.yearDays && !f.yearDays.has(offset + 1) && !f.yearDays.has(offset - yearLength)) continue;
      if (f.plainWeekdays || f.nthWeekdays) {
        const weekday = weekdayOfDay(first + offset);
        const [at, span] = f.nthInYear ? [offset + 1, yearLength] : [d, length];
        const nth = Math.ceil(at / 7);
        const nthFromEnd = -Math.ceil((span - at + 1) / 7);
        // The library keeps a day only when it passes both kinds present.
        if (f.plainWeekdays && !f.plainWeekdays.has(weekday)) continue;
        if (f.nthWeekdays && !f.nthWeekdays.some(([w, n]) => w === weekday && (n === nth || n === nthFromEnd))) continue;
      }
      allowed.push({ offset, month: m });
    }
  }
  return allowed;
}

/**
 * Day numbers (days since 1970-01-01 on the rule clock) of one year that may hold
 * an occurrence: they pass the rule's day filters and its INTERVAL phase.
 */
function makeDayFilter(o: Options): {
  daysOf: (year: number, beforeStart?: boolean) => number[];
  dayCountOf: (year: number) => number;
  mostDaysInPeriod: () => number;
  noDayInAnyYear: () => boolean;
} {
  const filters = dayFilters(o);
  const weekNumbers = filters.weekNumbers;
  const plainWeekdays = filters.plainWeekdays;
  // Shape of a year: leap or not, and the weekday of 1 January; the allowed
  // offsets (day of the year) are the same for every year of one shape.
  const shapes = new Map<number, { offset: number; month: number }[]>();
  const allowedInShape = (first: number, leap: boolean) => {
    const yearLength = leap ? 366 : 365;
    // Week 1 is the first week from WKST with at least four days in the year.
    const firstWeekday = weekdayOfDay(first);
    const firstWkst = (7 - firstWeekday + o.wkst) % 7;
    const weekOneStart = firstWkst >= 4 ? firstWkst - 7 : firstWkst;
    const weekYearLength = yearLength - weekOneStart;
    const weeksInYear = Math.floor(weekYearLength / 7) + Math.floor((weekYearLength % 7) / 4);
    const inWeeks =
      weekNumbers === null
        ? null
        : (offset: number): boolean => {
            // Days before week 1 belong to the last week of the year before: admitted for any
            // number that week can have. The library gives the days after the last week to
            // week 1 of the next year, and to no other number.
            if (offset < weekOneStart) return [52, 53, -1].some((w) => weekNumbers.has(w));
            const week = Math.floor((offset - weekOneStart) / 7) + 1;
            if (week > weeksInYear) return weekNumbers.has(1);
            return weekNumbers.has(week) || weekNumbers.has(week - weeksInYear - 1);
          };
    return allowedInYear(filters, first, leap, inWeeks);
  };
  const startDay = Math.floor(o.dtstart.getTime() / DAY_MS);
  const startYear = o.dtstart.getUTCFullYear();
  const startMonth = startYear * 12 + o.dtstart.getUTCMonth();
  const weekStart = weekStartOf(startDay, o.wkst);
  const n = o.interval;
  const inPhase = (year: number, month: number, day: number): boolean => {
    switch (o.freq) {
      case YEARLY:
        return (year - startYear) % n === 0;
      case MONTHLY:
        return (year * 12 + month - 1 - startMonth) % n === 0;
      case WEEKLY:
        return Math.floor((day - weekStart) / 7) % n === 0;
      default:
        return (day - startDay) % n === 0;
    }
  };
  const shapeOf = (year: number) => {
    const first = dayNumber(year, 1, 1);
    const shape = (isLeap(year) ? 7 : 0) + weekdayOfDay(first);
    let allowed = shapes.get(shape);
    if (allowed === undefined) shapes.set(shape, (allowed = allowedInShape(first, isLeap(year))));
    return allowed;
  };
  // The most days one period of the frequency can offer to BYSETPOS, over all year shapes.
  const mostDaysInPeriod = (): number => {
    if (o.freq === WEEKLY) return plainWeekdays ? Math.min(7, plainWeekdays.size) : 7;
    if (o.freq !== YEARLY && o.freq !== MONTHLY) return 1;
    let most = 0;
    for (let year = 2000; year < 2028; year++) {
      const allowed = shapeOf(year);
      if (o.freq === YEARLY) most = Math.max(most, allowed.length);
      else {
        const perMonth = new Array<number>(13).fill(0);
        for (const a of allowed) perMonth[a.month]++;
        most = Math.max(most, ...perMonth);
      }
    }
    return most;
  };
  const daysOf = (year: number, beforeStart = false) => {
    const first = dayNumber(year, 1, 1);
    const days: number[] = [];
    for (const { offset, month } of shapeOf(year)) {
      const day = first + offset;
      if ((beforeStart || day >= startDay - 7) && inPhase(year, month, day)) days.push(day);
    }
    return days;
  };
  // Years 2000 to 2027 have all 14 shapes (leap or not, times seven weekdays of 1 January).
  const noDayInAnyYear = (): boolean => {
    for (let year = 2000; year < 2028; year++) if (shapeOf(year).length > 0) return false;
    return true;
  };
  // How many of a year's days pass, for a year after the start's: it depends only on the
  // year's shape and where the INTERVAL phase stands at its first day.
  const counts = new Map<string, number>();
  const dayCountOf = (year: number): number => {
    const first = dayNumber(year, 1, 1);
    const phase = [mod(year - startYear, n), mod(year * 12 - startMonth, n), mod(first - weekStart, 7 * n), mod(first - startDay, n)][o.freq];
    const key = `${isLeap(year) ? 7 : 0}${weekdayOfDay(first)}:${phase}`;
    let count = counts.get(key);
    if (count === undefined) counts.set(key, (count = daysOf(year).length));
    return count;
  };
  return { daysOf, dayCountOf, mostDaysInPeriod, noDayInAnyYear };
}

/**
 * True when the rule can be seen to have no occurrence at all without walking:
 * every BYSETPOS lies beyond the largest possible set of one period, or the time
 * parts ask for times of day that the sub-daily step never reaches.
 */
function plainlyEmpty(o: Options): boolean {
  const times = (list: number[] | null | undefined, all: number) => (list && list.length ? list.length : all);
  if (o.bysetpos?.length) {
    const perDay = times(o.byhour, 24) * times(o.byminute, 60) * times(o.bysecond, 60);
    const largest = [366 * perDay, 31 * perDay, 7 * perDay, perDay, times(o.byminute, 60) * times(o.bysecond, 60), times(o.bysecond, 60), 1][
      o.freq
    ];
    if (o.bysetpos.every((p) => Math.abs(p) > largest)) return true;
  }
  if (o.freq >= HOURLY) {
    // The grid moves through the times of day only in multiples of gcd(step, one day).
    // BYHOUR (and for finer steps BYMINUTE, BYSECOND) filters grid points; the
    // finer parts expand within a point and cannot empty it.
    const unit = FREQ_SECONDS[o.freq];
    const perDay = 86_400 / unit;
    const step = gcd(o.interval, perDay);
    const s = o.dtstart;
    const startPoint = Math.floor((s.getUTCHours() * 3600 + s.getUTCMinutes() * 60 + s.getUTCSeconds()) / unit);
    const hours = o.byhour?.length ? o.byhour : [...Array(24).keys()];
    const minutes = o.freq >= MINUTELY && o.byminute?.length ? o.byminute : [...Array(o.freq >= MINUTELY ? 60 : 1).keys()];
    const seconds = o.freq >= SECONDLY && o.bysecond?.length ? o.bysecond : [...Array(o.freq >= SECONDLY ? 60 : 1).keys()];
    for (const h of hours)
      for (const m of minutes)
        for (const sec of seconds) {
          const point = o.freq === HOURLY ? h : o.freq === MINUTELY ? h * 60 + m : h * 3600 + m * 60 + sec;
          if ((((point - startPoint) % step) + step) % step === 0) return false;
        }
    return true;
  }
  return false;
}

/** Start (rule clock, ms) of the latest period of the rule's phase that begins at or before `dayStartMs`. */
function phaseStartBefore(o: Options, dayStartMs: number): number {
  const start = o.dtstart;
  const n = o.interval;
  const startMs = start.getTime();
  const startDay = Math.floor(startMs / DAY_MS);
  const day = Math.floor(dayStartMs / DAY_MS);
  switch (o.freq) {
    case YEARLY: {
      const y0 = start.getUTCFullYear();
      const y = new Date(dayStartMs).getUTCFullYear();
      return utcMs(y0 + Math.floor((y - y0) / n) * n, 1, 1);
    }
    case MONTHLY: {
      const m0 = start.getUTCFullYear() * 12 + start.getUTCMonth();
      const at = new Date(dayStartMs);
      const m = m0 + Math.floor((at.getUTCFullYear() * 12 + at.getUTCMonth() - m0) / n) * n;
      return utcMs(Math.floor(m / 12), (m % 12) + 1, 1);
    }
    case WEEKLY: {
      const weekStart = weekStartOf(startDay, o.wkst);
      return (weekStart + Math.floor((day - weekStart) / (7 * n)) * 7 * n) * DAY_MS;
    }
    default:
      return (startDay + Math.floor((day - startDay) / n) * n) * DAY_MS;
  }
}

/**
 * Indices (ascending, each once) into a set of `size` times that BYSETPOS picks; a
 * position beyond the set picks nothing, as the standard reads it.
 */
function pickedIndices(positions: number[], size: number): number[] {
  const indices = positions.map((p) => (p > 0 ? p - 1 : size + p)).filter((i) => i >= 0 && i < size);
  return [...new Set(indices)].sort((a, b) => a - b);
}

/**
 * BYSETPOS of a daily rule without the positions its one-day set cannot have: the
 * library reads a negative position beyond the set as the set's first time.
 */
function positionsWithinDay(o: Options): number[] | null | undefined {
  if (o.freq !== DAILY || !o.bysetpos?.length) return o.bysetpos;
  const kept = pickedIndices(o.bysetpos, o.byhour.length * o.byminute.length * o.bysecond.length).map((i) => i + 1);
  return kept.length ? kept : o.bysetpos;
}

/** The rule restarted at `dtstartMs`, with every value it took from its own start spelled out. */
function restartedRule(o: Options, dtstartMs: number): Rule {
  const orNull = <T,>(list: T[] | null | undefined) => (list && list.length ? list : null);
  const weekdays = [
    ...(o.byweekday ?? []).map((w) => new Weekday(w)),
    ...(o.bynweekday ?? []).map(([w, n]) => new Weekday(w, n)),
  ];
  return new RRule(
    {
      freq: o.freq,
      interval: o.interval,
      wkst: o.wkst,
      dtstart: new Date(dtstartMs),
      until: o.until,
      count: null,
      tzid: null,
      bysetpos: orNull(positionsWithinDay(o)),
      bymonth: orNull(o.bymonth),
      // An empty list (not null) keeps the library from filling the day in again from the new start.
      bymonthday: [...(o.bymonthday ?? []), ...(o.bynmonthday ?? [])],
      byyearday: orNull(o.byyearday),
      byweekno: orNull(o.byweekno),
      byweekday: weekdays.length ? weekdays : null,
      byhour: o.byhour,
      byminute: o.byminute,
      bysecond: o.bysecond,
    },
    true,
  );
}

const STOP_WALK = Symbol("stop walk");
// Shortest length of one period of each frequency, in ms.
const SHORTEST_PERIOD_MS = [365 * DAY_MS, 28 * DAY_MS, 7 * DAY_MS, DAY_MS];

/**
 * Feeds the library's walk of `rule` to `accept` without keeping the dates (its
 * own callback result keeps every one), for at most `maxPeriods` periods. The
 * library tests its end only against dates it yields, so a stretch whose days it
 * filters out entirely would otherwise run on to the year 9999; it reads the
 * rule's INTERVAL twice per period, which is where the count is kept.
 */
function walkRule(rule: Rule, accept: (date: Date) => boolean, maxPeriods: number): void {
  const options = { ...rule.options };
  const interval = options.interval;
  let reads = 0;
  Object.defineProperty(options, "interval", {
    get() {
      if (++reads > 2 * maxPeriods + 8) throw STOP_WALK;
      return interval;
    },
  });
  const walked = rule as unknown as { options: Options; _iter(r: unknown): unknown };
  walked.options = options;
  try {
    walked._iter({ accept, getValue: () => null });
  } catch (e) {
    if (e !== STOP_WALK) throw e;
  }
}

type Test = (date: Date) => DateTime | null;

function walkExact(o: Options, lowerMs: number, test: Test): DateTime | null {
  const startMs = o.dtstart.getTime();
  const stepMs = FREQ_SECONDS[o.freq] * 1000 * o.interval;
  const endMs = Math.min(END_OF_WALK_MS - 1, o.until ? o.until.getTime() : Infinity);
  let i = Math.max(0, Math.ceil((lowerMs - startMs) / stepMs));
  for (;; i++) {
    if (o.count && i >= o.count) return null;
    const t = startMs + i * stepMs;
    if (t > endMs) return null;
    const found = test(new Date(t));
    if (found !== null) return found;
  }
}

/**
 * The library's week-number filter for the days of one year, as it applies it to a
 * rule whose periods are single days: week 1 is the first week from WKST with at
 * least four days in the year; days before it count for the last week of the year
 * before, days after the last week for week 1 of the next year.
 */
function libraryWeekMask(year: number, weekNumbers: Set<number>, wkst: number): Uint8Array {
  const yearLength = isLeap(year) ? 366 : 365;
  const firstDay = dayNumber(year, 1, 1);
  const yearWeekday = weekdayOfDay(firstDay);
  const mask = new Uint8Array(yearLength + 7);
  const firstWkst = mod(7 - yearWeekday + wkst, 7);
  let weekOne = firstWkst;
  let weekYearLength: number;
  if (weekOne >= 4) {
    weekOne = 0;
    weekYearLength = yearLength + mod(yearWeekday - wkst, 7);
  } else {
    weekYearLength = yearLength - weekOne;
  }
  const weeks = Math.floor(weekYearLength / 7) + Math.floor(mod(weekYearLength, 7) / 4);
  const markWeek = (from: number) => {
    for (let i = from, k = 0; k < 7; k++) {
      mask[i] = 1;
      i++;
      if (weekdayOfDay(firstDay + i) === wkst) break;
    }
  };
  const weekStart = (week: number) => weekOne + (week - 1) * 7 - (week > 1 && weekOne !== firstWkst ? 7 - firstWkst : 0);
  for (const wanted of weekNumbers) {
    const week = wanted < 0 ? wanted + weeks + 1 : wanted;
    if (week > 0 && week <= weeks) markWeek(weekStart(week));
  }
  if (weekNumbers.has(1)) {
    const from = weekStart(weeks + 1);
    if (from < yearLength) markWeek(from);
  }
  if (weekOne) {
    let lastWeek = -1;
    if (!weekNumbers.has(-1)) {
      const lastWeekday = weekdayOfDay(dayNumber(year - 1, 1, 1));
      const lastFirstWkst = mod(7 - lastWeekday + wkst, 7);
      const span = lastFirstWkst >= 4 ? (isLeap(year - 1) ? 366 : 365) + mod(lastWeekday - wkst, 7) : yearLength - weekOne;
      lastWeek = 52 + Math.floor(mod(span, 7) / 4);
    }
    if (weekNumbers.has(lastWeek)) mask.fill(1, 0, weekOne);
  }
  return mask;
}

/** Day numbers of each year that pass the day filters of a rule whose periods are single days, exactly as the library filters them. */
function singleDayFilter(o: Options): (year: number) => { first: number; offsets: number[] } {
  const filters = dayFilters(o);
  const cache = new Map<string, number[]>();
  return (year) => {
    const first = dayNumber(year, 1, 1);
    const leap = isLeap(year);
    // The week numbers of a year's first days depend on the year before as well.
    const key = `${leap}${weekdayOfDay(first)}${filters.weekNumbers ? isLeap(year - 1) : ""}`;
    let offsets = cache.get(key);
    if (offsets === undefined) {
      const weeks = filters.weekNumbers ? libraryWeekMask(year, filters.weekNumbers, o.wkst) : null;
      offsets = allowedInYear(filters, first, leap, weeks && ((offset) => weeks[offset] === 1)).map((a) => a.offset);
      cache.set(key, offsets);
    }
    return { first, offsets };
  };
}

/**
 * A rule of hours, minutes or seconds on the wall clock, walked as the standard
 * defines it: its periods are every INTERVAL-th hour, minute or second from the
 * start; BYHOUR, BYMINUTE and BYSECOND keep those of its own size or larger, the
 * finer ones spell out the times within a period; BYSETPOS picks from those.
 * The library's own walk leaves that grid when it searches for the next wanted
 * hour or minute (it repeats the last carry instead of stepping), after a day it
 * filters out it can skip days that hold occurrences, and with BYSETPOS a start
 * that is no occurrence yields the day's midnight read on the machine's clock.
 * Here each day is worked
 * out from the grid: whole days before the bound are counted by the offset of
 * their first period (which repeats), and only the periods from the bound on are
 * visited one by one.
 */
function walkSubDaily(o: Options, lowerMs: number, test: Test): DateTime | null {
  const unit = FREQ_SECONDS[o.freq];
  const unitMs = unit * 1000;
  const perDay = 86_400 / unit;
  const n = o.interval;
  const startMs = o.dtstart.getTime();
  const endMs = Math.min(END_OF_WALK_MS - 1, o.until ? o.until.getTime() : Infinity);
  const first = Math.floor(startMs / unitMs); // the first period, in units since 1970
  const list = (values: number[] | null | undefined, all: number) => (values && values.length ? [...values].sort((a, b) => a - b) : [...Array(all).keys()]);
  // Seconds from the start of a period to each of its occurrences.
  let within =
    o.freq === HOURLY
      ? list(o.byminute, 60).flatMap((m) => list(o.bysecond, 60).map((sec) => m * 60 + sec))
      : o.freq === MINUTELY
        ? list(o.bysecond, 60)
        : [0];
  within = [...new Set(within)].sort((a, b) => a - b);
  if (o.bysetpos?.length) within = pickedIndices(o.bysetpos, within.length).map((i) => within[i]);
  if (within.length === 0) return null;
  // The parts of a period's own size or larger limit which periods of a day count: windows in units from midnight.
  const hours = list(o.byhour, 24);
  const windows: [number, number][] = [];
  const add = (from: number, length: number) => {
    const last = windows[windows.length - 1];
    if (last && last[1] === from) last[1] = from + length;
    else windows.push([from, from + length]);
  };
  for (const h of hours) {
    if (o.freq === HOURLY) add(h, 1);
    else if (o.freq === MINUTELY) {
      if (o.byminute?.length) for (const m of list(o.byminute, 60)) add(h * 60 + m, 1);
      else add(h * 60, 60);
    } else if (!o.byminute?.length && !o.bysecond?.length) add(h * 3600, 3600);
    else
      for (const m of list(o.byminute, 60)) {
        if (o.bysecond?.length) for (const sec of list(o.bysecond, 60)) add(h * 3600 + m * 60 + sec, 1);
        else add(h * 3600 + m * 60, 60);
      }
  }
  const daysOf = singleDayFilter(o);
  // Every kind of year (and of the year before it) comes up within one 400-year cycle.
  let anyDay = false;
  for (let year = 2000; year < 2400 && !anyDay; year++) anyDay = daysOf(year).offsets.length > 0;
  if (!anyDay) return null;
  // Periods on the grid within [from, to) units since 1970, never before the first.
  const firstIndex = (from: number) => Math.max(0, Math.ceil((from - first) / n));
  const countIn = (from: number, to: number) => Math.max(0, Math.floor((to - 1 - first) / n) - firstIndex(from) + 1);
  // Periods within the windows of a day after the start's day. It depends only on where
  // the day's first period falls, which repeats every `offsetCycle` days.
  const offsetCycle = n / gcd(n, perDay);
  const byResidue = offsetCycle <= 1 << 20 ? new Int32Array(offsetCycle).fill(-1) : null;
  const byResidueMap = new Map<number, number>();
  const periodsFor = (residue: number): number => {
    let count = byResidue ? byResidue[residue] : (byResidueMap.get(residue) ?? -1);
    if (count < 0) {
      // The day `residue` days after 1970-01-01 and every `offsetCycle`-th one from it.
      const base = residue * perDay;
      const offset = mod(first - base, n);
      count = 0;
      if (offset < perDay) for (const [a, b] of windows) count += Math.max(0, Math.ceil((b - offset) / n) - Math.max(0, Math.ceil((a - offset) / n)));
      if (byResidue) byResidue[residue] = count;
      else byResidueMap.set(residue, count);
    }
    return count;
  };
  const residueOf = (day: number) => mod(day, offsetCycle);
  // A grid that never meets a window on any day has no occurrence.
  if (offsetCycle <= 1 << 16) {
    let any = false;
    for (let r = 0; r < offsetCycle && !any; r++) any = periodsFor(r) > 0;
    if (!any) return null;
  }
  // The pattern of days and first-period offsets repeats after this many days.
  const cycleDays = (offsetCycle / gcd(offsetCycle, 146_097)) * 146_097;
  const counting = Boolean(o.count);
  let seen = 0;
  const startDay = Math.floor(startMs / DAY_MS);
  const lowerDay = Math.floor(Math.max(startMs, lowerMs) / DAY_MS);
  const fromDay = counting ? startDay : lowerDay;
  let lastSign = fromDay;
  const lowerUnit = Math.floor(Math.max(startMs, lowerMs) / unitMs);
  for (let year = new Date(fromDay * DAY_MS).getUTCFullYear(); year <= 9999; year++) {
    if (utcMs(year, 1, 1) > endMs) return null;
    const { first: firstOfYear, offsets } = daysOf(year);
    for (const offset of offsets) {
      const day = firstOfYear + offset;
      if (day < fromDay) continue;
      if (day * DAY_MS > endMs || day - lastSign > cycleDays) return null;
      const base = day * perDay;
      const periods = day > startDay ? periodsFor(residueOf(day)) : -1;
      if (periods === 0) continue;
      if (periods > 0 && day < lowerDay) {
        // A whole day before the bound: only counted.
        lastSign = day;
        seen += periods * within.length;
        if (counting && seen >= o.count!) return null;
        continue;
      }
      for (const [a, b] of windows) {
        // Periods before the bound are counted, not visited (the first one may lose times before the start).
        const visitFrom = Math.max(base + a, Math.min(base + b, lowerUnit));
        if (counting && visitFrom > base + a) {
          let periods = countIn(base + a, visitFrom);
          if (periods > 0 && first >= base + a && first < visitFrom) {
            periods--;
            seen += within.filter((sec) => first * unitMs + sec * 1000 >= startMs).length;
          }
          seen += periods * within.length;
          if (seen >= o.count!) return null;
        }
        for (let k = firstIndex(visitFrom), at = first + k * n; at < base + b; k++, at += n) {
          lastSign = day;
          for (const sec of within) {
            const ms = at * unitMs + sec * 1000;
            if (ms < startMs) continue;
            if (ms > endMs) return null;
            if (counting && ++seen > o.count!) return null;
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

/** Index of the first value at or above `value` in an ascending list. */
function firstAtOrAfter(list: number[], value: number): number {
  let low = 0;
  let high = list.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (list[middle] < value) low = middle + 1;
    else high = middle;
  }
  return low;
}

/**
 * The periods of a rule of days or longer: the days of each that pass (the start's own
 * week runs from the start's day, as the library walks it) and the times of each day.
 */
function makePeriods(o: Options, daysOf: (year: number, beforeStart?: boolean) => number[]) {
  const times = [...new Set(o.byhour)]
    .flatMap((h) => [...new Set(o.byminute)].flatMap((m) => [...new Set(o.bysecond)].map((sec) => h * 3600 + m * 60 + sec)))
    .sort((a, b) => a - b);
  const startDay = Math.floor(o.dtstart.getTime() / DAY_MS);
  const periods = new Map<number, number[]>();
  const years = new Map<number, number[]>();
  // The year of a day, remembering the last year's bounds (periods are walked in order).
  let known = [0, 0, 0];
  const yearOf = (day: number) => {
    if (day < known[1] || day >= known[2]) {
      const [year] = yearMonthOf(day);
      known = [year, dayNumber(year, 1, 1), dayNumber(year + 1, 1, 1)];
    }
    return known[0];
  };
  const daysOfYear = (year: number) => {
    let days = years.get(year);
    if (days === undefined) years.set(year, (days = daysOf(year, true)));
    return days;
  };
  const daysIn = (from: number, to: number): number[] => {
    if (to - from === 1) {
      const list = daysOfYear(yearOf(from));
      const i = firstAtOrAfter(list, from);
      return list[i] === from ? [from] : [];
    }
    let days = periods.get(from);
    if (days === undefined) {
      const spanned = [...new Set([yearOf(from), yearOf(to - 1)])].map((year) => daysOfYear(year));
      days = spanned.flatMap((list) => list.slice(firstAtOrAfter(list, from), firstAtOrAfter(list, to)));
      periods.set(from, days);
    }
    return days;
  };
  /** How many days of [from, to) pass; a period spans at most two years. */
  const countDays = (from: number, to: number): number => {
    const a = daysOfYear(yearOf(from));
    const lastYear = yearOf(to - 1);
    if (lastYear === yearOf(from)) return firstAtOrAfter(a, to) - firstAtOrAfter(a, from);
    return a.length - firstAtOrAfter(a, from) + firstAtOrAfter(daysOfYear(lastYear), to);
  };
  /** First and last-plus-one day of the period holding `day`. */
  const periodOf = (day: number): [number, number] => {
    switch (o.freq) {
      case YEARLY: {
        const [y] = yearMonthOf(day);
        return [dayNumber(y, 1, 1), dayNumber(y + 1, 1, 1)];
      }
      case MONTHLY: {
        const [y, m] = yearMonthOf(day);
        return [dayNumber(y, m, 1), dayNumber(y, m + 1, 1)];
      }
      case WEEKLY: {
        const weekStart = weekStartOf(day, o.wkst);
        return [Math.max(weekStart, startDay), weekStart + 7];
      }
      default:
        return [day, day + 1];
    }
  };
  /** The first day of the period INTERVAL periods after the one beginning at `from`. */
  const nextPeriod = (from: number): number => {
    const n = o.interval;
    const [y, m] = o.freq <= MONTHLY ? yearMonthOf(from) : [0, 0];
    switch (o.freq) {
      case YEARLY:
        return dayNumber(y + n, 1, 1);
      case MONTHLY:
        return dayNumber(y, m + n, 1);
      case WEEKLY:
        return weekStartOf(from, o.wkst) + 7 * n;
      default:
        return from + n;
    }
  };
  const picked = new Map<number, number[]>();
  const picks = (size: number): number[] => {
    let list = picked.get(size);
    if (list === undefined) picked.set(size, (list = pickedIndices(o.bysetpos ?? [], size)));
    return list;
  };
  return { times, daysIn, countDays, periodOf, nextPeriod, picks };
}

type Periods = ReturnType<typeof makePeriods>;

/**
 * For a weekly, monthly or yearly rule with a negative BYSETPOS (and an exact day
 * filter, without BYWEEKNO): whether the library's occurrence at `t` is one a
 * position picks. The library reads a negative position beyond a period's set as
 * the set's first day, so "the fifth Monday from the end" would give the first
 * Monday of a month with four.
 */
function positionCheck({ times, daysIn, periodOf, picks }: Periods): (t: number) => boolean {
  return (t) => {
    const day = Math.floor(t / DAY_MS);
    const days = daysIn(...periodOf(day));
    const index = days.indexOf(day) * times.length + times.indexOf((t - day * DAY_MS) / 1000);
    return picks(days.length * times.length).includes(index);
  };
}

/** What a count up to the bound leaves: occurrences counted, the last instant that held one, and the day the walk goes on from. */
interface CountedBefore {
  seen: number;
  lastSign: number;
  fromDay: number;
}

/**
 * The occurrences of a counted daily rule, or of one without BYSETPOS, on the days
 * before `lowerDay`: each day that passes holds the same times (a daily rule's
 * BYSETPOS picks the same ones every day), and a whole year counts at once.
 */
function countDaysBefore(
  o: Options,
  periods: Periods,
  daysOf: (year: number) => number[],
  dayCountOf: (year: number) => number,
  lowerDay: number,
): CountedBefore {
  const startMs = o.dtstart.getTime();
  const startDay = Math.floor(startMs / DAY_MS);
  const times = o.bysetpos?.length ? periods.picks(periods.times.length).map((i) => periods.times[i]) : periods.times;
  const startSecond = (startMs - startDay * DAY_MS) / 1000;
  const [lastYear] = yearMonthOf(lowerDay - 1);
  const startYear = o.dtstart.getUTCFullYear();
  let seen = 0;
  let lastSign = startMs;
  for (let year = startYear; year <= lastYear && seen < o.count!; year++) {
    if (year > startYear && year < lastYear) {
      const days = dayCountOf(year);
      seen += days * times.length;
      if (days > 0) lastSign = dayNumber(year + 1, 1, 1) * DAY_MS - 1;
      continue;
    }
    for (const day of daysOf(year)) {
      if (day < startDay) continue;
      if (day >= lowerDay) break;
      seen += day === startDay ? times.filter((sec) => sec >= startSecond).length : times.length;
      lastSign = (day + 1) * DAY_MS - 1;
    }
  }
  return { seen, lastSign, fromDay: lowerDay };
}

/**
 * The occurrences of a counted weekly, monthly or yearly rule with BYSETPOS in the
 * periods that end before `lowerDay`: each gives the times its positions pick, and
 * a year of months (or a year) picks the same count in every year of one shape and phase.
 */
function countPeriodsBefore(o: Options, periods: Periods, lowerDay: number): CountedBefore {
  const { times, daysIn, countDays, periodOf, nextPeriod, picks } = periods;
  const startMs = o.dtstart.getTime();
  const startYear = o.dtstart.getUTCFullYear();
  const [boundYear] = yearMonthOf(lowerDay);
  const yearCounts = new Map<string, number>();
  const yearCount = (year: number, firstPeriod: number): number => {
    const phase = o.freq === MONTHLY ? (year * 12 - (startYear * 12 + o.dtstart.getUTCMonth())) % o.interval : 0;
    const key = `${isLeap(year) ? 7 : 0}${weekdayOfDay(dayNumber(year, 1, 1))}:${phase}`;
    let count = yearCounts.get(key);
    if (count === undefined) {
      count = 0;
      const end = dayNumber(year + 1, 1, 1);
      for (let p = firstPeriod; p < end; p = nextPeriod(p)) count += picks(countDays(...periodOf(p)) * times.length).length;
      yearCounts.set(key, count);
    }
    return count;
  };
  let seen = 0;
  let lastSign = startMs;
  let [from, to] = periodOf(Math.floor(startMs / DAY_MS));
  for (let first = true; to <= lowerDay && seen < o.count!; first = false) {
    const [year] = yearMonthOf(from);
    if (o.freq <= MONTHLY && year > startYear && year < boundYear) {
      // A whole year of periods before the bound's year.
      const count = yearCount(year, from);
      seen += count;
      if (count > 0) lastSign = dayNumber(year + 1, 1, 1) * DAY_MS - 1;
      while (yearMonthOf(from)[0] === year) from = nextPeriod(from);
    } else {
      const chosen = picks(countDays(from, to) * times.length);
      if (first) {
        // The start's period: times before the start are no occurrences.
        const days = daysIn(from, to);
        seen += chosen.filter((i) => days[Math.floor(i / times.length)] * DAY_MS + times[i % times.length] * 1000 >= startMs).length;
      } else {
        seen += chosen.length;
      }
      if (chosen.length) lastSign = to * DAY_MS - 1;
      from = nextPeriod(from);
    }
    to = periodOf(from)[1];
  }
  return { seen, lastSign, fromDay: from };
}

/**
 * The first occurrence at or after `lowerMs` on the rule clock that `test`
 * turns into a moment, or null. Occurrences before it cost one comparison each.
 */
function walkOccurrences(rule: Rule, exact: boolean, lowerMs: number, test: Test): DateTime | null {
  const o = rule.options;
  if (exact) return walkExact(o, lowerMs, test);
  if (plainlyEmpty(o)) return null;
  if (o.freq >= HOURLY) return walkSubDaily(o, lowerMs, test);
  const startMs = o.dtstart.getTime();
  const endMs = Math.min(END_OF_WALK_MS - 1, o.until ? o.until.getTime() : Infinity);
  const period = patternPeriodMs(o.freq, o.interval);
  const { daysOf, dayCountOf, mostDaysInPeriod, noDayInAnyYear } = makeDayFilter(o);
  if (o.bysetpos?.length && o.freq <= DAILY) {
    // Every position lies beyond the most occurrences one period can have.
    const largest = mostDaysInPeriod() * o.byhour.length * o.byminute.length * o.bysecond.length;
    if (o.bysetpos.every((p) => Math.abs(p) > largest)) return null;
  }
  // The periods' days and times are worked out only when counting or a position check needs them.
  let periodsMade: ReturnType<typeof makePeriods> | undefined;
  const periods = () => (periodsMade ??= makePeriods(o, daysOf));
  const picked = o.freq <= WEEKLY && o.bysetpos?.some((p) => p < 0) && !o.byweekno?.length ? positionCheck(periods()) : null;
  const counting = Boolean(o.count);
  let seen = 0;
  let walkedTo = -Infinity; // occurrences at or before this instant were already handled
  let position = counting ? startMs : Math.max(startMs, lowerMs);
  let lastSign = position; // latest instant known to hold an occurrence, or where the search began
  let emptyYears = 0;
  // A counted rule is counted up to the bound without the library when the day filter
  // is exact (no BYWEEKNO).
  const lowerDay = Math.floor(lowerMs / DAY_MS);
  if (counting && !o.byweekno?.length && lowerDay > Math.floor(startMs / DAY_MS)) {
    const before =
      o.freq === DAILY || !o.bysetpos?.length
        ? noDayInAnyYear()
          ? null
          : countDaysBefore(o, periods(), daysOf, dayCountOf, lowerDay)
        : countPeriodsBefore(o, periods(), lowerDay);
    if (before === null || before.seen >= o.count!) return null;
    ({ seen, lastSign } = before);
    walkedTo = before.fromDay * DAY_MS - 1;
    position = before.fromDay * DAY_MS;
  }

  for (let year = new Date(position).getUTCFullYear(); year <= 9999; year++) {
    if (utcMs(year, 1, 1) > Math.min(endMs, lastSign + period)) return null;
    if (o.freq === YEARLY && (year - o.dtstart.getUTCFullYear()) % o.interval !== 0) continue;
    const fromDay = Math.floor(position / DAY_MS);
    const yearDays = daysOf(year);
    // Years without a single candidate day: when no shape of year has one, none ever will.
    if (yearDays.length === 0 && ++emptyYears === EMPTY_YEARS_BEFORE_CHECK && noDayInAnyYear()) return null;
    const days = yearDays.filter((d) => d >= fromDay);
    let i = 0;
    while (i < days.length) {
      // One stretch: candidate days with small gaps between them.
      let j = i;
      while (j + 1 < days.length && days[j + 1] - days[j] <= STRETCH_GAP_DAYS) j++;
      const firstMs = days[i] * DAY_MS;
      const lastMs = (days[j] + 1) * DAY_MS - 1;
      i = j + 1;
      if (firstMs > endMs) return null;
      if (firstMs > lastSign + period) return null;
      const phase = phaseStartBefore(o, firstMs);
      const rule = restartedRule(o, phase <= startMs ? startMs : phase);
      let found: DateTime | null = null;
      let done = false;
      const periods = Math.ceil((lastMs - phase) / (SHORTEST_PERIOD_MS[o.freq] * o.interval)) + 2;
      walkRule(rule, (date) => {
        const t = date.getTime();
        if (t > lastMs) return false;
        // Two positions that pick the same time make the library yield it twice; it is one occurrence.
        if (t <= walkedTo || t < startMs || (picked !== null && !picked(t))) return true;
        walkedTo = t;
        if (counting && ++seen > o.count!) {
          done = true;
          return false;
        }
        lastSign = t;
        if (t < lowerMs) return true;
        found = test(date);
        return found === null;
      }, periods);
      if (found !== null) return found;
      if (done) return null;
      walkedTo = lastMs;
      position = lastMs + 1;
    }
  }
  return null;
}

const LOWER_BOUND_MS = 3 * 3600 * 1000;
// No zone changes its offset twice within four days (the closest two changes of
// one zone in the zone database are 95 hours apart), so one offset at both ends
// of this span proves it holds throughout. It covers every lookup that reading a
// wall time between the lower bound and the instant makes, for any offset a zone
// has ever had (at most about 16 hours either way).
const STEADY_SPAN_MS = 40 * 3600 * 1000;

/**
 * The zone's offset in ms when it holds from well before the lower bound to well
 * after `after`, else null. Then a wall time earlier on the rule clock than
 * `after` plus that offset is read as an instant earlier than `after`.
 */
function steadyOffsetMs(after: DateTime): number | null {
  const at = after.toMillis();
  const before = after.zone.offset(at - STEADY_SPAN_MS);
  return before === after.offset && after.zone.offset(at + STEADY_SPAN_MS) === before ? before * 60_000 : null;
}

export function nextOccurrence(series: RecurrenceSeries, afterIso: string, inclusive = false): Occurrence | null {
  const prepared = prepareSeries(series);
  const after = parseInstant(afterIso, prepared.zone);
  const qualifies = (moment: DateTime) =>
    moment.isValid && (inclusive ? moment >= after : moment > after) && !isExcluded(prepared, moment);
  const candidates = prepared.rdates.filter(qualifies);
  if (prepared.rule !== null) {
    const { exact, zone } = prepared;
    const afterMs = after.toMillis();
    // From the instant itself: the library's subtraction resolves the offset twice more.
    let lower = toRuleClock(DateTime.fromMillis(afterMs - LOWER_BOUND_MS, { zone: after.zone }), exact).getTime();
    // The exact clock is UTC itself: nothing before the instant can qualify.
    if (exact) lower = Math.max(lower, afterMs);
    // Reading a wall time costs several offset lookups. A sub-daily rule has many
    // occurrences between the lower bound and the instant; once a few have been
    // read, a steady offset around the instant lets the rest go unread.
    let read = 0;
    let steady: number | null | undefined;
    if (!exact && prepared.rule.options.freq >= HOURLY) {
      // Hours to seconds of occurrences lie between the bound and the instant: start at the instant.
      steady = steadyOffsetMs(after);
      if (steady !== null) lower = Math.max(lower, afterMs + steady - 1000);
    }
    const found = walkOccurrences(prepared.rule, exact, lower, (date) => {
      if (!exact) {
        if (steady === undefined && ++read > 2) steady = steadyOffsetMs(after);
        // A second to spare for offsets of local mean time, which are not whole minutes.
        if (typeof steady === "number" && date.getTime() < afterMs + steady - 1000) return null;
      }
      const moment = fromRuleClock(date, exact, zone);
      return qualifies(moment) ? moment : null;
    });
    if (found !== null) candidates.push(found);
  }
  if (candidates.length === 0) return null;
  // A stable sort keeps an extra date ahead of a rule occurrence at the same instant.
  candidates.sort((a, b) => a.toMillis() - b.toMillis());
  return makeOccurrence(prepared, candidates[0]);
}
