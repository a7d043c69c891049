// Repeating phrases of a quick-add line: the rule table, the count of
// occurrences, and the final reading of due time, recurrence and RRULE
// through the recurrence engine.
import type { DateTime } from "luxon";
import type { EventTime } from "../data/types";
import { nextOccurrence } from "../time/recurrence-engine";
import { toIsoDate, toUtcIso, wallTime } from "../time/time-engine";
import { candidateEventTime, type AssignedDates } from "./date-phrases";
import { findFreeMatch, type TokenTape } from "./token-tape";
import {
  countPattern,
  dayOfMonthPattern,
  monthNumber,
  monthPattern,
  normaliseUnit,
  ordinalPattern,
  ordinalValue,
  parseNumberWord,
  pluralWeekdayPattern,
  warning,
  weekdayCode,
  weekdayCodes,
  weekdayListPattern,
  weekdayPattern,
} from "./vocabulary";

type RepeatUnit = "hours" | "days" | "weeks" | "months" | "years";

export type RecurrenceSpec =
  { kind: "rrule"; rrule: string } | { kind: "after-completion"; every: Partial<Record<RepeatUnit, number>> };

type RrulePartName = "FREQ" | "INTERVAL" | "BYMONTH" | "BYMONTHDAY" | "BYDAY" | "COUNT" | "UNTIL";
type RecurrenceParts = Partial<Record<RrulePartName, string>>;

export interface RecurrenceMatch {
  /** For an RRULE rule only a placeholder until the schedule is read. */
  recurrence: RecurrenceSpec;
  parts?: RecurrenceParts;
}

interface RecurrenceRule {
  re: RegExp;
  build: (match: RegExpExecArray) => RecurrenceMatch;
}

export function intervalPart(word?: string): string | undefined {
  if (word === undefined || word === "") return undefined;
  const n = word.toLowerCase() === "other" ? 2 : parseNumberWord(word);
  return n > 1 ? String(n) : undefined;
}

export function monthDayValue(text: string): string {
  return /last/i.test(text) ? "-1" : String(parseInt(text, 10));
}

const FREQUENCY: Record<RepeatUnit, string> = {
  hours: "HOURLY",
  days: "DAILY",
  weeks: "WEEKLY",
  months: "MONTHLY",
  years: "YEARLY",
};

export function unitFrequency(word: string): string {
  return FREQUENCY[normaliseUnit(word) as RepeatUnit];
}

const PART_ORDER: readonly RrulePartName[] = ["FREQ", "INTERVAL", "BYMONTH", "BYMONTHDAY", "BYDAY", "COUNT", "UNTIL"];

export function buildRrule(parts: RecurrenceParts): string {
  return PART_ORDER.filter((name) => parts[name] !== undefined && parts[name] !== "")
    .map((name) => `${name}=${parts[name]}`)
    .join(";");
}

const rule = (source: string, build: RecurrenceRule["build"]): RecurrenceRule => ({
  re: new RegExp(source, "gi"),
  build,
});

const rrule = (parts: RecurrenceParts): RecurrenceMatch => ({ recurrence: { kind: "rrule", rrule: "" }, parts });

const afterCompletion = (match: RegExpExecArray): RecurrenceMatch => ({
  recurrence: {
    kind: "after-completion",
    every: { [normaliseUnit(match[2]) as RepeatUnit]: match[1] === undefined ? 1 : parseNumberWord(match[1]) },
  },
});

const UNITS = "(hours?|days?|weeks?|months?|years?)";

export const recurrenceRules: readonly RecurrenceRule[] = [
  rule(`\\bevery!\\s*(?:(${countPattern})\\s*)?${UNITS}\\b`, afterCompletion),
  rule(
    `\\bevery\\s+(?:(${countPattern})\\s+)?${UNITS}\\s+(?:after|from)\\s+(?:(?:it'?s|it\\s+is|i|i'?m|last|being)\\s+)?(?:completion|completed|complete|done|finished|finish|finishing|completing|do\\s+it)(?:\\s+it)?\\b`,
    afterCompletion,
  ),
  rule(
    `\\b(?:every\\s+(?:month\\s+on\\s+the\\s+)?|monthly\\s+on\\s+the\\s+|(?:on\\s+)?the\\s+)(${ordinalPattern})\\s+(${weekdayPattern})(?:\\s+of\\s+(?:the|each|every)\\s+month)?\\b`,
    (m) => rrule({ FREQ: "MONTHLY", BYDAY: `${ordinalValue(m[1])}${weekdayCode(m[2])}` }),
  ),
  rule(
    `\\b(?:every\\s+(?:(${countPattern}|other)\\s+)?months?|monthly|each\\s+month)\\s+on\\s+the\\s+(${dayOfMonthPattern}|last\\s+day)\\b`,
    (m) => rrule({ FREQ: "MONTHLY", INTERVAL: intervalPart(m[1]), BYMONTHDAY: monthDayValue(m[2]) }),
  ),
  rule(`\\b(?:on\\s+)?the\\s+(${dayOfMonthPattern}|last\\s+day)\\s+(?:of\\s+)?(?:every|each)\\s+month\\b`, (m) =>
    rrule({ FREQ: "MONTHLY", BYMONTHDAY: monthDayValue(m[1]) }),
  ),
  rule(
    `\\b(?:every\\s+year|yearly|annually|each\\s+year)\\s+on\\s+(${monthPattern})\\.?\\s+(\\d{1,2})(?:st|nd|rd|th)?\\b`,
    (m) => rrule({ FREQ: "YEARLY", BYMONTH: String(monthNumber(m[1])), BYMONTHDAY: String(parseInt(m[2], 10)) }),
  ),
  rule(`\\bevery\\s+(${monthPattern})\\.?\\s+(\\d{1,2})(?:st|nd|rd|th)?\\b`, (m) =>
    rrule({ FREQ: "YEARLY", BYMONTH: String(monthNumber(m[1])), BYMONTHDAY: String(parseInt(m[2], 10)) }),
  ),
  rule(`\\bevery\\s+(\\d{1,2})(?:st|nd|rd|th)?\\s+(?:of\\s+)?(${monthPattern})\\b`, (m) =>
    rrule({ FREQ: "YEARLY", BYMONTH: String(monthNumber(m[2])), BYMONTHDAY: String(parseInt(m[1], 10)) }),
  ),
  rule(`\\bevery\\s+(${dayOfMonthPattern}|last\\s+day)(?:\\s+of\\s+(?:the|each|every)\\s+month)?\\b`, (m) =>
    rrule({ FREQ: "MONTHLY", BYMONTHDAY: monthDayValue(m[1]) }),
  ),
  rule(`\\b(?:every|each)\\s+(?:week\\s*day|weekday)s?\\b`, () => rrule({ FREQ: "WEEKLY", BYDAY: "MO,TU,WE,TH,FR" })),
  rule(`\\b(?:every|each)\\s+weekends?\\b`, () => rrule({ FREQ: "WEEKLY", BYDAY: "SA,SU" })),
  rule(
    `\\b(?:every\\s+(?:(${countPattern}|other)\\s+)?weeks?|weekly|biweekly|fortnightly)\\s+on\\s+(${weekdayListPattern})\\b`,
    (m) =>
      rrule({
        FREQ: "WEEKLY",
        INTERVAL: /biweekly|fortnightly/i.test(m[0]) ? "2" : intervalPart(m[1]),
        BYDAY: weekdayCodes(m[2]).join(","),
      }),
  ),
  rule(`\\b(?:every|each)\\s+(other\\s+)?(${weekdayListPattern})\\b`, (m) =>
    rrule({ FREQ: "WEEKLY", INTERVAL: m[1] !== undefined ? "2" : undefined, BYDAY: weekdayCodes(m[2]).join(",") }),
  ),
  rule(`\\bevery\\s+(?:(${countPattern}|other)\\s+)?${UNITS}\\b`, (m) =>
    rrule({ FREQ: unitFrequency(m[2]), INTERVAL: intervalPart(m[1]) }),
  ),
  rule(
    `\\b(?:on\\s+)?(${pluralWeekdayPattern}(?:\\s*(?:,|&|\\band\\b)\\s*(?:and\\s+)?${pluralWeekdayPattern})*)\\b`,
    (m) => rrule({ FREQ: "WEEKLY", BYDAY: weekdayCodes(m[1]).join(",") }),
  ),
  rule(`\\b(?:on\\s+)?week\\s*days\\b`, () => rrule({ FREQ: "WEEKLY", BYDAY: "MO,TU,WE,TH,FR" })),
  rule(`\\b(?:on\\s+)?weekends\\b`, () => rrule({ FREQ: "WEEKLY", BYDAY: "SA,SU" })),
  rule(`\\b(hourly|daily|weekly|bi-?weekly|fortnightly|monthly|quarterly|yearly|annually)\\b`, (m) => {
    const word = m[1].toLowerCase().replace("-", "");
    if (word === "biweekly" || word === "fortnightly") return rrule({ FREQ: "WEEKLY", INTERVAL: "2" });
    if (word === "quarterly") return rrule({ FREQ: "MONTHLY", INTERVAL: "3" });
    if (word === "annually") return rrule({ FREQ: "YEARLY" });
    return rrule({ FREQ: word.toUpperCase() });
  }),
];

/** The first rule, in table order, with a free match anywhere in the line; its words are consumed. */
export function extractRecurrence(tape: TokenTape): RecurrenceMatch | null {
  for (const { re, build } of recurrenceRules) {
    const match = findFreeMatch(tape, re);
    if (match === null) continue;
    tape.consume("recurrence", match.index, match.index + match[0].length);
    return build(match);
  }
  return null;
}

const COUNT_PHRASE = /\b(?:for\s+)?(\d{1,4})\s+times\b/gi;

/** The number of occurrences ("for 10 times"); only digits count. */
export function extractCount(tape: TokenTape): number | null {
  const match = findFreeMatch(tape, COUNT_PHRASE);
  if (match === null) return null;
  tape.consume("recurrence-modifier", match.index, match.index + match[0].length);
  return parseInt(match[1], 10);
}

export interface Schedule {
  due: EventTime | null;
  recurrence: RecurrenceSpec | null;
  rrule: string | null;
}

function utcIso(value: DateTime): string {
  return toUtcIso(value) ?? "";
}

/** Due time, recurrence and RRULE from the recurrence found and the dates assigned to it. */
export function readSchedule(
  match: RecurrenceMatch | null,
  count: number | null,
  dates: AssignedDates,
  now: DateTime,
  zone: string,
  warnings: string[],
): Schedule {
  const due = dates.due === null ? null : candidateEventTime(dates.due, zone);
  if (match === null) return { due, recurrence: null, rrule: null };

  if (match.recurrence.kind === "after-completion") {
    const start = dates.start === null ? { date: toIsoDate(now) ?? "" } : candidateEventTime(dates.start, zone);
    return { due: due ?? start, recurrence: match.recurrence, rrule: null };
  }

  const parts: RecurrenceParts = { ...match.parts };
  if (count !== null && count > 0) parts.COUNT = String(count);
  const timed = dates.due !== null && dates.due.hasTime ? dates.due : null;
  const startDay =
    dates.start === null
      ? now.startOf("day")
      : wallTime({ year: dates.start.y, month: dates.start.mo, day: dates.start.d }, zone);
  const hourly = parts.FREQ === "HOURLY";
  const timedRule = timed !== null && !hourly;
  if (dates.until !== null) {
    const end = wallTime({ year: dates.until.y, month: dates.until.mo, day: dates.until.d }, zone).endOf("day");
    parts.UNTIL = timedRule || hourly ? end.toUTC().toFormat("yyyyLLdd'T'HHmmss'Z'") : end.toFormat("yyyyLLdd");
  }
  const text = buildRrule(parts);

  let dtstart: EventTime;
  let searchFrom: DateTime;
  if (hourly) {
    searchFrom = dates.start !== null ? startDay : now.startOf("minute");
    dtstart = { dateTime: utcIso(searchFrom) };
  } else if (timed !== null) {
    const t = wallTime(
      { year: startDay.year, month: startDay.month, day: startDay.day, hour: timed.h, minute: timed.mi },
      zone,
    );
    dtstart = { dateTime: utcIso(t) };
    searchFrom = t < now && dates.start === null ? now : t;
  } else {
    dtstart = { date: toIsoDate(startDay) ?? "" };
    searchFrom = startDay;
  }

  try {
    const occurrence = nextOccurrence(
      { rrule: text, dtstart, timeZone: zone, includeDtstart: false },
      utcIso(searchFrom),
      true,
    );
    if (occurrence === null) warnings.push(warning("recurrence-has-no-occurrences"));
    return { due: occurrence?.start ?? null, recurrence: { kind: "rrule", rrule: text }, rrule: text };
  } catch (error) {
    warnings.push(warning("invalid-recurrence", error instanceof Error ? error.message : String(error)));
    return { due, recurrence: null, rrule: null };
  }
}
