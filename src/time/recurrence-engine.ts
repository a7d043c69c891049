// Validation of RRULE texts, preparation of a recurring series in its zone,
// and the next occurrence of a series after an instant. Pure; the zone and
// the reference instant always come from the caller.
//
// validateRrule checks more than the form of each part: it also refuses values
// out of their range (BYMONTH=13, BYHOUR=24, BYSETPOS=0, a 54th weekday) and
// the combinations RFC 5545 forbids, on purpose. Walked anyway, some would throw
// from the library and others would quietly move occurrences into other days.
//
// A series' time of day is its start's as written: a floating start that its
// zone skips (02:30 on the night clocks go forward) keeps 02:30 on the other
// days, and only the skipped day moves on. An all-day series runs on dates, one
// occurrence a date, and compares dates by the start of their day.
import { DateTime } from "luxon";
import type { Options as RRuleOptions } from "rrule";
import type { EventTime } from "../data/types";
import {
  EngineError,
  assertZone,
  floatingWallClock,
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

import { HOURLY, RRule, type OccurrenceTest, type Rule } from "./rule-options";
import { walkPeriods } from "./periods";
import { walkExact, walkSubDaily } from "./sub-daily-walk";

export { EngineError } from "./time-engine";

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
  /** A UTC UNTIL of a timed series on the wall clock: the instant that bounds it (the rule clock bounds it only loosely). */
  untilInstant: DateTime | null;
}

export interface Occurrence {
  key: string;
  eventTimeKey: string;
  start: EventTime;
}

type RruleParts = Map<string, string>;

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
const NUMBER_LIST_PARTS = [
  "BYMONTHDAY",
  "BYYEARDAY",
  "BYWEEKNO",
  "BYMONTH",
  "BYSETPOS",
  "BYHOUR",
  "BYMINUTE",
  "BYSECOND",
];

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
  // Combinations the standard forbids; walked anyway they have no agreed reading, and
  // some (BYMONTHDAY in a weekly rule) make the walk search for a long time.
  const refuse = (name: string) => rruleError("Invalid " + name + ": " + parts.get(name));
  const numberedDay = byday !== undefined && byday.split(",").some((day) => day.length > 2);
  if (numberedDay && (!["MONTHLY", "YEARLY"].includes(freq) || parts.has("BYWEEKNO"))) throw refuse("BYDAY");
  if (parts.has("BYMONTHDAY") && freq === "WEEKLY") throw refuse("BYMONTHDAY");
  if (parts.has("BYYEARDAY") && ["DAILY", "WEEKLY", "MONTHLY"].includes(freq)) throw refuse("BYYEARDAY");
  if (parts.has("BYWEEKNO") && freq !== "YEARLY") throw refuse("BYWEEKNO");
  if (parts.has("BYSETPOS") && ![...parts.keys()].some((name) => name.startsWith("BY") && name !== "BYSETPOS")) {
    throw refuse("BYSETPOS");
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

interface ClockFields {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
  second: number;
}

/** A library date whose UTC fields carry the given clock values, in whole seconds. */
function clockDate(value: ClockFields): Date {
  const d = new Date(0);
  d.setUTCFullYear(value.year, value.month - 1, value.day);
  d.setUTCHours(value.hour, value.minute, value.second, 0);
  return d;
}

/**
 * The start on the rule clock. An all-day start is its date's midnight. A floating
 * start keeps the wall time as written when that is how the series zone reads it
 * too, so a start the zone skips keeps its own time of day; any other start is
 * its instant's wall clock in the zone.
 */
function startOnRuleClock(series: RecurrenceSeries, start: DateTime, allDay: boolean, exact: boolean): Date {
  if (exact) return clockDate(start.toUTC());
  if (allDay) return clockDate({ year: start.year, month: start.month, day: start.day, hour: 0, minute: 0, second: 0 });
  const written = floatingWallClock(series.dtstart);
  if (written === null) return clockDate(start);
  // Written in the series zone, the start was read from these very fields.
  const sameReading =
    written.zone === series.timeZone || wallTime(written.fields, series.timeZone).toMillis() === start.toMillis();
  return clockDate(sameReading ? written.fields : start);
}

// No zone's offset changes twice within this span, and offsets differ by less.
const ONE_CHANGE_SPAN_MS = 36 * 3600 * 1000;

/**
 * The latest rule clock value that can stand for an instant at or before `until`:
 * the highest wall clock reading up to it, which after a clock goes back is higher
 * than its own reading (a skipped wall time stands for a later instant still).
 */
function latestClockUpTo(until: DateTime): Date {
  const at = until.toMillis();
  const offset = Math.max(until.offset, until.zone.offset(at - ONE_CHANGE_SPAN_MS));
  return new Date(Math.floor((at + offset * 60_000) / 1000) * 1000);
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

/** The start of a date in the zone, or null when the zone has no such day (it skipped it whole). */
function startOfDate(year: number, month: number, day: number, zone: string): DateTime | null {
  const start = wallTime({ year, month, day }, zone);
  return start.isValid && start.year === year && start.month === month && start.day === day ? start : null;
}

/** The moment an occurrence on the rule clock stands for; for an all-day series, the start of its date. */
function fromRuleClock(date: Date, prepared: PreparedSeries): DateTime | null {
  if (prepared.exact) return inZone(DateTime.fromMillis(date.getTime(), { zone: "UTC" }), prepared.zone);
  if (prepared.allDay)
    return startOfDate(date.getUTCFullYear(), date.getUTCMonth() + 1, date.getUTCDate(), prepared.zone);
  return fromRuleDate(date, prepared.zone);
}

/** The clock values of a moment's wall clock, as ms since 1970 read as UTC. */
function wallClockMs(moment: DateTime): number {
  return Date.UTC(moment.year, moment.month - 1, moment.day, moment.hour, moment.minute, moment.second);
}

// Parts that give a time of day, and frequencies finer than a day: an all-day series has neither.
const TIME_PARTS = ["BYHOUR", "BYMINUTE", "BYSECOND"];

export function prepareSeries(series: RecurrenceSeries): PreparedSeries {
  const zone = series.timeZone;
  assertZone(zone);
  const allDay = isDateOnly(series.dtstart);
  const dtstart = parseEventTime(series.dtstart, zone);
  let rule: Rule | null = null;
  let exact = false;
  let untilInstant: DateTime | null = null;
  if (series.rrule !== null) {
    const { parts } = validateRrule(series.rrule);
    if (allDay) {
      // RFC 5545 forbids time parts with a DATE start; walked, they would repeat each date.
      const freq = parts.get("FREQ")!;
      if (EXACT_FREQS.includes(freq)) throw rruleError("Invalid FREQ: " + freq);
      for (const name of TIME_PARTS) if (parts.has(name)) throw rruleError("Invalid " + name + ": " + parts.get(name));
    }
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
    // A UTC UNTIL is an instant: on the wall clock it bounds only loosely, and each
    // occurrence is held against the instant itself.
    if (until !== null && !exact && !allDay && untilText!.endsWith("Z")) untilInstant = until;
    rule = new RRule({
      ...options,
      dtstart: startOnRuleClock(series, dtstart, allDay, exact),
      until: until === null ? null : untilInstant !== null ? latestClockUpTo(until) : toRuleClock(until, exact),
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
  return {
    rule,
    exact,
    allDay,
    zone,
    dtstart,
    exKeys,
    exDays,
    rdates,
    includeDtstart: series.includeDtstart,
    untilInstant,
  };
}

export function isExcluded(prepared: PreparedSeries, moment: DateTime): boolean {
  return prepared.exKeys.has(occurrenceKey(moment, prepared.allDay)) || prepared.exDays.has(toIsoDate(moment) ?? "");
}

function makeOccurrence(prepared: PreparedSeries, moment: DateTime): Occurrence {
  const key = occurrenceKey(moment, prepared.allDay);
  return {
    key,
    eventTimeKey: occurrenceKeyToEventTimeKey(key) ?? key,
    start: prepared.allDay ? { date: toIsoDate(moment) ?? "" } : { dateTime: toUtcIso(moment) ?? "" },
  };
}

/**
 * The first occurrence at or after `lowerMs` on the rule clock that `test`
 * turns into a moment, or null. Occurrences before it cost a comparison each.
 */
function walkOccurrences(rule: Rule, exact: boolean, lowerMs: number, test: OccurrenceTest): DateTime | null {
  const options = rule.options;
  if (exact) return walkExact(options, lowerMs, test);
  if (options.freq >= HOURLY) return walkSubDaily(options, lowerMs, test);
  return walkPeriods(options, lowerMs, test);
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
  const { untilInstant } = prepared;
  const qualifies = (moment: DateTime) =>
    moment.isValid && (inclusive ? moment >= after : moment > after) && !isExcluded(prepared, moment);
  // An all-day occurrence is a date: an extra date at some time of a day stands for that day.
  const extra = prepared.allDay
    ? prepared.rdates.map((moment) => startOfDate(moment.year, moment.month, moment.day, prepared.zone) ?? moment)
    : prepared.rdates;
  const candidates = extra.filter(qualifies);
  if (prepared.rule !== null) {
    const { exact } = prepared;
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
    // On the wall clock a skipped time moves forward past later real ones, so the
    // first occurrence that qualifies may not be the earliest. Any earlier one lies
    // before the wall clock reading of the best so far: the walk goes on to there.
    const ordered = exact || prepared.allDay;
    let best: DateTime | null = null;
    let bestClockMs = Infinity;
    const found = walkOccurrences(prepared.rule, exact, lower, (date) => {
      const ms = date.getTime();
      if (ms >= bestClockMs) return best;
      if (!exact) {
        if (steady === undefined && ++read > 2) steady = steadyOffsetMs(after);
        // A second to spare for offsets of local mean time, which are not whole minutes.
        if (typeof steady === "number" && ms < afterMs + steady - 1000) return null;
      }
      const moment = fromRuleClock(date, prepared);
      if (moment === null || !qualifies(moment) || (untilInstant !== null && moment > untilInstant)) return null;
      if (ordered) return moment;
      if (best === null || moment < best) [best, bestClockMs] = [moment, wallClockMs(moment)];
      return ms >= bestClockMs ? best : null;
    });
    const earliest = found ?? best;
    if (earliest !== null) candidates.push(earliest);
  }
  if (candidates.length === 0) return null;
  // A stable sort keeps an extra date ahead of a rule occurrence at the same instant.
  candidates.sort((a, b) => a.toMillis() - b.toMillis());
  return makeOccurrence(prepared, candidates[0]);
}
