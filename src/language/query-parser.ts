// The query grammar: one search line to a free-time question, an agenda of a
// period or calendars, or a plain text search. Recognised phrases are blanked
// out of a working copy of the line (so positions never shift); what remains
// decides the kind. Pure: the instant and the zone come from the caller, and
// typed text never makes it fail.
import type { DateTime } from "luxon";
import { assertZone, parseInstant, toUtcIso, wallTime } from "../time/time-engine";
import { resolveCalendarNames, splitCalendarGroup, type CalendarChoice, type CalendarRefs } from "./calendar-names";
import { calendarGroupPattern, findDates, warning } from "./vocabulary";

export interface QueryOptions {
  /** The current instant, ISO-8601 with an offset or "Z". */
  now: string;
  /** The user's IANA zone; days, weeks and times of day are counted in it. */
  timeZone: string;
  calendars?: CalendarChoice[];
  /** First day of the week, 1 = Monday … 7 = Sunday (0 is Sunday too). Default 1. */
  weekStartsOn?: number;
}

export interface DateRange {
  /** Local midnight in the user's zone, as UTC ISO-8601; included. */
  from: string;
  /** Local midnight in the user's zone, as UTC ISO-8601; excluded. */
  to: string;
  label: string;
}

export interface TimeWindow {
  /** HH:MM wall time of every day. */
  start: string;
  /** HH:MM, or "24:00" for the end of the day. */
  end: string;
}

export type SearchQuery =
  | {
      kind: "free-slots";
      calendars: CalendarRefs | null;
      durationMinutes: number;
      range: DateRange;
      window: TimeWindow | null;
    }
  | { kind: "agenda"; calendars: CalendarRefs | null; range: DateRange; text: string | null }
  | { kind: "text"; text: string; calendars: CalendarRefs | null; range: DateRange | null };

interface QueryParse {
  query: SearchQuery;
  warnings: string[];
}

// ---- vocabulary ----

export const queryWeekdays = ["monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"] as const;
export const queryWeekdayPattern =
  "(?:mon(?:day)?|tue(?:s|sday)?|wed(?:s|nesday)?|thu(?:r|rs|rsday|rday)?|fri(?:day)?|sat(?:urday)?|sun(?:day)?)";
export const queryNumberWords: Readonly<Record<string, number>> = Object.freeze({
  a: 1,
  an: 1,
  one: 1,
  two: 2,
  three: 3,
  four: 4,
  five: 5,
  six: 6,
  seven: 7,
  eight: 8,
  nine: 9,
  ten: 10,
  fourteen: 14,
  thirty: 30,
});
export const timeOfDayPattern = "(?:noon|midnight|\\d{1,2}(?::\\d{2})?\\s*(?:am|pm|a|p)?)";
export const questionPattern =
  /^\s*(?:what(?:'|’)?s|what\s+is|what\s+do\s+(?:i|we)\s+have|what\s+have\s+(?:i|we)\s+got|do\s+(?:i|we)\s+have\s+anything|anything|show(?:\s+me)?|list|agenda|events?|schedule|calendar)\b/i;
export const stopWordPattern =
  /\b(?:what(?:'|’)?s|what|is|do|i|we|have|got|show|me|list|agenda|events?|schedule|calendar|anything|find|get|any|free|available|availability|open|time|slots?|window|space|when|am|are|on|in|for|my|our|the|of|at|during|please|from|to|and|can|you|a|an)\b|[?.,!;:]/giu;
const FREE_WORD = /\b(?:free|available|availability)\b/i;
const OPEN_TIME = /\bopen\s+(?:time|slots?|window)/i;

/** Lower-cased digits (with an optional fraction) or a number word; NaN otherwise. */
export function parseQueryNumber(text: string): number {
  const lower = text.toLowerCase();
  if (/^\d+(?:\.\d+)?$/.test(lower)) return Number(lower);
  return Object.prototype.hasOwnProperty.call(queryNumberWords, lower) ? queryNumberWords[lower] : Number.NaN;
}

/** The Monday-first number (1–7) of a typed weekday word. */
function weekdayNumber(word: string): number {
  const prefix = word.slice(0, 3).toLowerCase();
  return queryWeekdays.findIndex((day) => day.startsWith(prefix)) + 1;
}

// ---- the working copy ----

export class QueryTape {
  text: string;
  constructor(text: string) {
    this.text = text;
  }
  /** Matches from the start of the current text; a match is blanked in place and returned. */
  take(pattern: RegExp): RegExpExecArray | null {
    pattern.lastIndex = 0;
    const m = pattern.exec(this.text);
    if (m === null) return null;
    this.blank(m.index, m.index + m[0].length);
    return m;
  }
  blank(start: number, end: number): void {
    if (end <= start) return;
    this.text = this.text.slice(0, start) + " ".repeat(end - start) + this.text.slice(end);
  }
}

// ---- calendars ----

const AT_CALENDAR = new RegExp(`(?<![\\w.])${calendarGroupPattern}`, "iu");

/** Every "@" group of the line, from the left; null when none gave a name. */
export function takeAtCalendars(tape: QueryTape): string[] | null {
  const names: string[] = [];
  for (let m = tape.take(AT_CALENDAR); m !== null; m = tape.take(AT_CALENDAR)) names.push(...splitCalendarGroup(m[0]));
  return names.length > 0 ? names : null;
}

// A regular-expression literal, so that "$" and the braces are plain characters of the class.
const NAME_SPECIALS = /[.*+?^${}()|[\]\\]/g;

function nameAlternation(calendars: readonly CalendarChoice[]): string | null {
  const seen = new Set<string>();
  const names: string[] = [];
  for (const calendar of calendars) {
    const all = [calendar.name, ...(Array.isArray(calendar.aliases) ? calendar.aliases : [])];
    for (const name of all) {
      if (typeof name !== "string" || name.trim() === "" || seen.has(name)) continue;
      seen.add(name);
      names.push(name);
    }
  }
  if (names.length === 0) return null;
  // Longest first, so that "Work Travel" wins over "Work".
  names.sort((a, b) => b.length - a.length);
  return names.map((n) => n.trim().replace(NAME_SPECIALS, "\\$&").replace(/\s+/g, "\\s+")).join("|");
}

/** Calendars named without "@": the first list of known names, joined by "+", "&", "," or "and". */
export function takeCalendarNames(tape: QueryTape, calendars: readonly CalendarChoice[]): string[] | null {
  const alternation = nameAlternation(calendars);
  if (alternation === null) return null;
  const list = new RegExp(
    `(?<![\\p{L}\\p{N}@])(?:${alternation})(?:\\s*(?:\\+|&|,|\\band\\b)\\s*(?:${alternation}))*(?![\\p{L}\\p{N}])`,
    "iu",
  );
  const m = tape.take(list);
  if (m === null) return null;
  const one = new RegExp(`(?<![\\p{L}\\p{N}])(?:${alternation})(?![\\p{L}\\p{N}])`, "giu");
  const names = [...m[0].matchAll(one)].map((n) => n[0].replace(/\s+/g, " "));
  return names.length > 0 ? names : null;
}

function calendarWarnings(refs: CalendarRefs, warnings: string[]): void {
  for (const name of refs.unresolved) warnings.push(warning("unknown-calendar", `"${name}"`));
  for (const { name, candidates } of refs.ambiguous) {
    warnings.push(warning("ambiguous-calendar", `"${name}" matches ${candidates.length} calendars`));
  }
}

// ---- durations ----

const DURATIONS: ReadonlyArray<readonly [RegExp, (m: RegExpExecArray) => number]> = [
  [/\b(?:an?\s+)?hour\s+and\s+a\s+half\b/i, () => 90],
  [/\bhalf\s+(?:an?\s+)?hour\b/i, () => 30],
  [
    /\b(\d+(?:\.\d+)?|an?|one|two|three|four|five|six)\s*(?:h|hrs?|hours?)(?:\s*(?:and\s+)?(\d{1,2})\s*(?:m|mins?|minutes?))?\b/i,
    (m) => roundHalfUp(parseQueryNumber(m[1]) * 60 + (m[2] === undefined ? 0 : Number(m[2]))),
  ],
  [/\b(\d{1,3})\s*(?:m|mins?|minutes?)\b/i, (m) => Number(m[1])],
];

function roundHalfUp(x: number): number {
  // Settle float noise first (2.675 h is 160.5 min, not 160.4999…).
  return Math.floor(Math.round(x * 1e6) / 1e6 + 0.5);
}

export function takeDuration(tape: QueryTape): number | null {
  for (const [pattern, minutes] of DURATIONS) {
    const m = tape.take(pattern);
    if (m !== null) return minutes(m);
  }
  return null;
}

// ---- times of day and windows ----

const TIME_OF_DAY = /^(\d{1,2})(?::(\d{2}))?\s*(am|pm|a|p)?$/;

/** Minutes after midnight; a bare hour not later than `start` is read in the afternoon. */
export function parseTimeOfDay(text: string, start?: number): number | null {
  const t = text.trim().toLowerCase();
  if (t === "noon") return 720;
  if (t === "midnight") return 1440;
  const m = TIME_OF_DAY.exec(t);
  if (m === null) return null;
  let hour = Number(m[1]);
  const minute = m[2] === undefined ? 0 : Number(m[2]);
  if (hour > 24 || minute > 59) return null;
  const suffix = m[3];
  if (suffix !== undefined) {
    if (suffix.startsWith("p") && hour < 12) hour += 12;
    if (suffix.startsWith("a") && hour === 12) hour = 0;
  } else if (start !== undefined && hour < 12 && hour * 60 + minute <= start) {
    hour += 12;
  }
  return hour * 60 + minute;
}

export function formatMinutes(minutes: number): string {
  if (minutes >= 1440) return "24:00";
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(Math.floor(minutes / 60))}:${two(minutes % 60)}`;
}

const BETWEEN = new RegExp(
  `\\b(?:between|from)\\s+(${timeOfDayPattern})\\s+(?:and|to|-)\\s+(${timeOfDayPattern})\\b`,
  "i",
);
const AFTER = new RegExp(`\\bafter\\s+(${timeOfDayPattern})\\b`, "i");
const BEFORE = new RegExp(`\\b(?:before|until|by)\\s+(${timeOfDayPattern})\\b`, "i");
const PART_OF_DAY = /\b(mornings?|afternoons?|evenings?)\b/i;
const PARTS_OF_DAY: Readonly<Record<string, TimeWindow>> = {
  morning: { start: "06:00", end: "12:00" },
  afternoon: { start: "12:00", end: "17:00" },
  evening: { start: "17:00", end: "22:00" },
};

export function takeWindow(tape: QueryTape): TimeWindow | null {
  const between = tape.take(BETWEEN);
  if (between !== null) {
    const first = parseTimeOfDay(between[1]);
    const second = first === null ? null : parseTimeOfDay(between[2], first);
    if (first !== null && second !== null && second > first) {
      return { start: formatMinutes(first), end: formatMinutes(second) };
    }
    // A window never crosses midnight, and a broken phrase ends the search.
    return null;
  }
  const after = tape.take(AFTER);
  if (after !== null) {
    const t = parseTimeOfDay(after[1]);
    if (t !== null) return { start: formatMinutes(t), end: "24:00" };
  }
  const before = tape.take(BEFORE);
  if (before !== null) {
    const t = parseTimeOfDay(before[1]);
    if (t !== null) return { start: "00:00", end: formatMinutes(t) };
  }
  const part = tape.take(PART_OF_DAY);
  if (part !== null) return PARTS_OF_DAY[part[1].toLowerCase().replace(/s$/, "")];
  return null;
}

// ---- ranges ----

/** Calendar arithmetic, then back to that day's local midnight (clock changes never shift a range). */
function dayOf(value: DateTime): DateTime {
  return value.startOf("day");
}

export function makeRange(from: DateTime, to: DateTime, label: string): DateRange {
  return { from: toUtcIso(from) as string, to: toUtcIso(to) as string, label };
}

export function weekStartOf(day: DateTime, weekStartsOn: number): DateTime {
  const first = weekStartsOn === 0 ? 7 : weekStartsOn;
  return dayOf(day.minus({ days: (day.weekday - first + 7) % 7 }));
}

const NEXT_N =
  /\b(?:(?:in|over|within|during)\s+)?(?:the\s+)?next\s+(\d{1,3}|a|an|one|two|three|four|five|six|seven|ten|fourteen|thirty)\s+(days?|weeks?|months?)\b/i;
const DAY_WORD = /\b(today|tonight|tomorrow|yesterday)\b/i;
const PERIOD = /\b(this|next|last)\s+(week|month|weekend|year)\b/i;
const WEEKDAY = new RegExp(`\\b(?:(next|this)\\s+)?(${queryWeekdayPattern})\\b`, "i");
const DAY_SHIFT: Readonly<Record<string, number>> = { today: 0, tonight: 0, tomorrow: 1, yesterday: -1 };
const PERIOD_SHIFT: Readonly<Record<string, number>> = { this: 0, next: 1, last: -1 };

export function takeRange(tape: QueryTape, now: DateTime, weekStartsOn: number, zone: string): DateRange | null {
  const today = dayOf(now);

  const next = tape.take(NEXT_N);
  if (next !== null) {
    const n = parseQueryNumber(next[1]);
    const unit = next[2].toLowerCase().replace(/s$/, "") as "day" | "week" | "month";
    const to = dayOf(today.plus(unit === "day" ? { days: n } : unit === "week" ? { weeks: n } : { months: n }));
    return makeRange(today, to, `next ${n} ${unit}${n === 1 ? "" : "s"}`);
  }

  const word = tape.take(DAY_WORD);
  if (word !== null) {
    const w = word[1].toLowerCase();
    const from = dayOf(today.plus({ days: DAY_SHIFT[w] }));
    return makeRange(from, dayOf(from.plus({ days: 1 })), w === "tonight" ? "today" : w);
  }

  const period = tape.take(PERIOD);
  if (period !== null) {
    const shift = PERIOD_SHIFT[period[1].toLowerCase()];
    const unit = period[2].toLowerCase();
    const label = `${period[1].toLowerCase()} ${unit}`;
    let from: DateTime;
    let to: DateTime;
    if (unit === "week") {
      from = dayOf(weekStartOf(today, weekStartsOn).plus({ weeks: shift }));
      to = dayOf(from.plus({ weeks: 1 }));
    } else if (unit === "month") {
      from = dayOf(today.startOf("month").plus({ months: shift }));
      to = dayOf(from.plus({ months: 1 }));
    } else if (unit === "year") {
      from = dayOf(today.startOf("year").plus({ years: shift }));
      to = dayOf(from.plus({ years: 1 }));
    } else {
      const w = today.weekday;
      const ahead = w === 6 ? 0 : w === 7 ? -1 : (6 - w + 7) % 7;
      from = dayOf(today.plus({ days: ahead }).plus({ weeks: shift }));
      to = dayOf(from.plus({ days: 2 }));
    }
    return makeRange(from, to, label);
  }

  const weekday = tape.take(WEEKDAY);
  if (weekday !== null) {
    let ahead = (weekdayNumber(weekday[2]) - today.weekday + 7) % 7;
    if (ahead === 0 && weekday[1]?.toLowerCase() === "next") ahead = 7;
    const from = dayOf(today.plus({ days: ahead }));
    return makeRange(from, dayOf(from.plus({ days: 1 })), from.toISODate() as string);
  }

  for (const result of findDates(tape.text, now)) {
    const start = result.start;
    if (!start.isCertain("day") && !start.isCertain("month")) continue;
    const from = wallTime({ year: start.get("year")!, month: start.get("month")!, day: start.get("day")! }, zone);
    if (!from.isValid) continue;
    const at = result.index + (result.text.length - result.text.trimStart().length);
    tape.blank(at, at + result.text.trim().length);
    return makeRange(from, dayOf(from.plus({ days: 1 })), from.toISODate() as string);
  }
  return null;
}

// ---- the whole line ----

const LEFTOVER_EDGES = /^[\s,;:\-–—]+|[\s,;:\-–—]+$/g;

function leftoverOf(text: string): string {
  return text.replace(stopWordPattern, " ").replace(/\s+/g, " ").trim().replace(LEFTOVER_EDGES, "");
}

export function parseQuery(text: string, options: QueryOptions): QueryParse {
  assertZone(options.timeZone);
  const zone = options.timeZone;
  const now = parseInstant(options.now, zone);
  const wanted = options.weekStartsOn;
  const weekStartsOn = Number.isInteger(wanted) && wanted! >= 0 && wanted! <= 7 ? wanted! : 1;
  const calendars = Array.isArray(options.calendars) ? options.calendars : null;
  const warnings: string[] = [];

  const line = String(text ?? "").normalize("NFC");
  const tape = new QueryTape(line);
  const freeTime = FREE_WORD.test(line) || OPEN_TIME.test(line);
  const question = questionPattern.test(line);

  // A group that names nothing (quotes holding only blanks) still rules out bare names.
  const hasGroup = AT_CALENDAR.test(line);
  let names = takeAtCalendars(tape);
  if (!hasGroup && calendars !== null && (freeTime || question)) names = takeCalendarNames(tape, calendars);

  let refs: CalendarRefs | null = null;
  if (names !== null) {
    if (calendars !== null) {
      refs = resolveCalendarNames(names, calendars);
      calendarWarnings(refs, warnings);
    } else {
      refs = { names: [...names], ids: [], unresolved: [], ambiguous: [] };
    }
  }

  let duration: number | null = null;
  let window: TimeWindow | null = null;
  if (freeTime) {
    duration = takeDuration(tape);
    window = takeWindow(tape);
  }
  const range = takeRange(tape, now, weekStartsOn, zone);
  const leftover = leftoverOf(tape.text);
  const today = dayOf(now);

  if (freeTime) {
    let minutes = duration;
    if (minutes === null) {
      minutes = 60;
      warnings.push(warning("assumed-duration", "no duration given, using 60 minutes"));
    } else if (minutes === 0) {
      minutes = 60;
      warnings.push(warning("invalid-duration", "using 60 minutes"));
    }
    const slotsRange = range ?? makeRange(today, dayOf(today.plus({ days: 7 })), "next 7 days");
    if (leftover !== "") warnings.push(warning("ignored-text", `"${leftover}"`));
    return {
      query: { kind: "free-slots", calendars: refs, durationMinutes: minutes, range: slotsRange, window },
      warnings,
    };
  }

  if (question || (leftover === "" && (names !== null || range !== null))) {
    const agendaRange = range ?? makeRange(today, dayOf(today.plus({ days: 1 })), "today");
    return {
      query: { kind: "agenda", calendars: refs, range: agendaRange, text: leftover === "" ? null : leftover },
      warnings,
    };
  }

  const searchText = tape.text.replace(/\s+/g, " ").trim();
  if (searchText === "") warnings.push(warning("empty-query"));
  return { query: { kind: "text", text: searchText, calendars: refs, range }, warnings };
}
