// The words of the plain-language grammars: pattern sources to splice into
// larger patterns, the small converters from matched words to values, the one
// shared date-library instance with its reference time, and the warning form.
import type { ParsedResult } from "chrono-node";
import type { DateTime } from "luxon";
import { dateLibrary } from "./date-library";

export const numberWords: Readonly<Record<string, number>> = Object.freeze({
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
  eleven: 11,
  twelve: 12,
  couple: 2,
  "a couple": 2,
  "a couple of": 2,
  "couple of": 2,
});

// Pattern sources. Each is spliced unchanged into larger patterns, so none of
// them holds a capturing group.
export const countPattern =
  "(?:\\d{1,4}|a\\s+couple(?:\\s+of)?|couple(?:\\s+of)?|an?|one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve)";
export const leadUnitPattern = "(?:minutes?|mins?|m|hours?|hrs?|h|days?|d|weeks?|wks?|w|months?|mos?)";
// The count's own digit branch is shut off by "(?!\\d)": digits are already
// read by the first branch, and reading "1 day" two ways made every failing
// scan over a list of such amounts take time exponential in their number.
export const leadAmountPattern = `\\b(?:\\d{1,4}\\s*|(?!\\d)${countPattern}\\s+)${leadUnitPattern}\\b`;
// The separator is either a real joiner or plain blanks. An optional joiner
// between two blank runs matches the same texts (the word boundaries rule out
// an empty separator) but splits every run of blanks two ways, with the same
// exponential cost.
export const leadListPattern = `${leadAmountPattern}(?:(?:\\s*(?:,|and|\\+)\\s*|\\s+)${leadAmountPattern})*`;
export const anchorPattern = "(?:\"([^\"]+)\"|“([^”]+)”|'([^']+)'|‘([^’]+)’|\\b(event|evt|task):([A-Za-z0-9_.@\\-]+))";
export const weekdayPattern =
  "(?:monday|tuesday|wednesday|thursday|friday|saturday|sunday|mon|tues|tue|weds|wed|thurs|thur|thu|fri|sat|sun)s?";
export const pluralWeekdayPattern = "(?:mondays|tuesdays|tues|wednesdays|thursdays|thurs|fridays|saturdays|sundays)";
export const weekdayListPattern = `${weekdayPattern}(?:\\s*(?:,|&|/|\\band\\b)\\s*(?:and\\s+)?${weekdayPattern})*`;
export const ordinalPattern = "(?:first|second|third|fourth|fifth|last|[1-5](?:st|nd|rd|th))";
export const dayOfMonthPattern = "(?:[1-9]|[12]\\d|3[01])(?:st|nd|rd|th)";
export const monthPattern =
  "(?:january|february|march|april|may|june|july|august|september|october|november|december|jan|feb|mar|apr|jun|jul|aug|sept|sep|oct|nov|dec)";
export const calendarNamePattern = '(?:"[^"]+"|“[^”]+”|[\\p{L}\\p{N}_][\\p{L}\\p{N}_\\-./\']*)';
export const calendarGroupPattern = `@${calendarNamePattern}(?:\\+${calendarNamePattern})*`;

type WeekdayCode = "MO" | "TU" | "WE" | "TH" | "FR" | "SA" | "SU";

export const weekdayPrefixes: ReadonlyArray<readonly [string, WeekdayCode]> = [
  ["mon", "MO"],
  ["tue", "TU"],
  ["wed", "WE"],
  ["thu", "TH"],
  ["fri", "FR"],
  ["sat", "SA"],
  ["sun", "SU"],
];

export const ordinalWords: Readonly<Record<string, number>> = Object.freeze({
  first: 1,
  second: 2,
  third: 3,
  fourth: 4,
  fifth: 5,
  last: -1,
});

export const monthPrefixes: ReadonlyArray<readonly [string, number]> = [
  ["jan", 1],
  ["feb", 2],
  ["mar", 3],
  ["apr", 4],
  ["may", 5],
  ["jun", 6],
  ["jul", 7],
  ["aug", 8],
  ["sep", 9],
  ["oct", 10],
  ["nov", 11],
  ["dec", 12],
];

/** A lead time; only the units that occur are present. */
export interface LeadOffset {
  minutes?: number;
  hours?: number;
  days?: number;
  weeks?: number;
  months?: number;
  years?: number;
}

type LeadUnit = keyof LeadOffset;

function own<T>(table: Readonly<Record<string, T>>, key: string): T | undefined {
  return Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
}

export function parseNumberWord(text: string): number {
  const word = text.trim().toLowerCase().replace(/\s+/g, " ");
  if (/^\d+$/.test(word)) return parseInt(word, 10);
  const value = own(numberWords, word);
  if (value === undefined) throw new Error("bad number " + text);
  return value;
}

const UNIT_WORDS: Readonly<Record<string, LeadUnit>> = Object.freeze({
  m: "minutes",
  min: "minutes",
  mins: "minutes",
  minute: "minutes",
  minutes: "minutes",
  h: "hours",
  hr: "hours",
  hrs: "hours",
  hour: "hours",
  hours: "hours",
  d: "days",
  day: "days",
  days: "days",
  w: "weeks",
  wk: "weeks",
  wks: "weeks",
  week: "weeks",
  weeks: "weeks",
  mo: "months",
  mos: "months",
  month: "months",
  months: "months",
  year: "years",
  years: "years",
  y: "years",
  yr: "years",
  yrs: "years",
});

export function normaliseUnit(word: string): LeadUnit {
  const unit = own(UNIT_WORDS, word.toLowerCase());
  if (unit === undefined) throw new Error("bad unit " + word);
  return unit;
}

const LEAD_AMOUNT = new RegExp(`\\b(\\d{1,4}\\s*|${countPattern}\\s+)(${leadUnitPattern})\\b`, "gi");

export function sumLeadUnits(text: string): LeadOffset {
  const lead: LeadOffset = {};
  for (const match of text.matchAll(LEAD_AMOUNT)) {
    const unit = normaliseUnit(match[2]);
    lead[unit] = (lead[unit] ?? 0) + parseNumberWord(match[1]);
  }
  return lead;
}

export function weekdayCode(word: string): WeekdayCode {
  const lower = word.toLowerCase();
  for (const [prefix, code] of weekdayPrefixes) if (lower.startsWith(prefix)) return code;
  throw new Error("bad weekday " + word);
}

const WEEKDAY_ORDER: readonly WeekdayCode[] = ["MO", "TU", "WE", "TH", "FR", "SA", "SU"];
const WEEKDAY_WORD = new RegExp(weekdayPattern, "gi");

export function weekdayCodes(text: string): WeekdayCode[] {
  const seen = new Set<WeekdayCode>();
  for (const match of text.matchAll(WEEKDAY_WORD)) seen.add(weekdayCode(match[0]));
  return WEEKDAY_ORDER.filter((code) => seen.has(code));
}

export function ordinalValue(word: string): number {
  const lower = word.toLowerCase();
  const value = own(ordinalWords, lower);
  return value !== undefined ? value : parseInt(lower, 10);
}

export function monthNumber(word: string): number {
  const lower = word.toLowerCase();
  for (const [prefix, month] of monthPrefixes) if (lower.startsWith(prefix)) return month;
  throw new Error("bad month " + word);
}

export { dateLibrary };

type DateResult = ParsedResult;

/**
 * The library works on machine-local dates, so it is handed a local date whose
 * calendar fields are the user's wall clock now; milliseconds are dropped.
 */
export function dateReference(now: DateTime): Date {
  const reference = new Date(2000, 0, 1);
  // setFullYear keeps years below 100 as typed; the Date constructor would shift them to 19xx.
  reference.setFullYear(now.year, now.month - 1, now.day);
  reference.setHours(now.hour, now.minute, now.second, 0);
  return reference;
}

/** Every date phrase the library finds in the text, in text order. */
export function findDates(text: string, now: DateTime): DateResult[] {
  return dateLibrary.parse(text, dateReference(now), { forwardDate: true });
}

/** A grammar warning: its kebab-case code, then ": " and the detail when there is one. */
export function warning(code: string, detail?: string): string {
  return detail === undefined ? code : `${code}: ${detail}`;
}
