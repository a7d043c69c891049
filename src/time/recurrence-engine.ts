// Validation of RRULE texts, preparation of a recurring series in its zone,
// and the next occurrence of a series after an instant. Pure; the zone and
// the reference instant always come from the caller.
import { DateTime } from "luxon";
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

import { HOURLY, rrule, type OccurrenceTest, type Rule } from "./rule-options";
import { walkPeriods } from "./periods";
import { walkExact, walkSubDaily } from "./sub-daily-walk";

export { EngineError } from "./time-engine";

const { RRule } = rrule;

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
