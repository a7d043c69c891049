// Date and time phrases of a quick-add line: end of day, week or month; the
// date library's phrases with exact relative times and "until" ranges; a bare
// day of the month; and which phrase is due, start, until or left over.
import type { DateTime } from "luxon";
import type { ParsedComponents } from "chrono-node";
import type { EventTime } from "../data/types";
import { toIsoDate, toUtcIso, wallTime } from "../time/time-engine";
import { connectorStart, findFreeMatch, type TokenTape } from "./token-tape";
import { dayOfMonthPattern, findDates, monthPattern, normaliseUnit, parseNumberWord, warning } from "./vocabulary";

export interface DateCandidate {
  start: number;
  end: number;
  y: number;
  mo: number;
  d: number;
  /** Read only when `hasTime`. */
  h: number;
  mi: number;
  hasTime: boolean;
  /** Always true when `hasTime` is false. */
  hasDate: boolean;
  /** Only for an exact relative time ("in 30 minutes"). */
  exact?: DateTime;
}

export const dateSkipPattern = new RegExp(
  `^(?:${monthPattern}|sun|mon|tue|tues|wed|thu|thur|thurs|fri|sat|now|second|sec|today's|weekends?)$`,
  "i",
);
export const timeWordPattern = /\b(tonight|morning|afternoon|evening|noon|midnight)\b/i;

const END_OF_PERIOD =
  /\b(?:(?:due|by|before)\s+)?(?:(?:the\s+)?end\s+of\s+(?:the\s+|this\s+)?(day|week|month)|e(od|ow|om))\b/gi;

export function endOfPeriodCandidate(tape: TokenTape, now: DateTime): DateCandidate | null {
  const match = findFreeMatch(tape, END_OF_PERIOD);
  if (match === null) return null;
  const short = match[2]?.toLowerCase();
  const unit = match[1]?.toLowerCase() ?? (short === "od" ? "day" : short === "ow" ? "week" : "month");
  const today = now.startOf("day");
  let day = today;
  // ISO weekdays: Monday 1 to Sunday 7; a Friday is its own end of week.
  if (unit === "week") day = today.plus({ days: (5 - today.weekday + 7) % 7 });
  else if (unit === "month") day = today.endOf("month").startOf("day");
  const zone = now.zoneName ?? "UTC";
  const fivePm = wallTime({ year: today.year, month: today.month, day: today.day, hour: 17 }, zone);
  const late = day.hasSame(today, "day") && now >= fivePm;
  return {
    start: match.index,
    end: match.index + match[0].length,
    y: day.year,
    mo: day.month,
    d: day.day,
    h: late ? 23 : 17,
    mi: late ? 59 : 0,
    hasTime: true,
    hasDate: true,
  };
}

export function makeCandidate(
  start: number,
  end: number,
  components: ParsedComponents,
  hasTime: boolean,
  hasDate: boolean,
  exact?: DateTime,
): DateCandidate {
  const candidate: DateCandidate = {
    start,
    end,
    y: components.get("year") ?? 0,
    mo: components.get("month") ?? 0,
    d: components.get("day") ?? 0,
    h: components.get("hour") ?? 0,
    mi: components.get("minute") ?? 0,
    hasTime,
    hasDate: hasDate || !hasTime,
  };
  if (exact !== undefined) candidate.exact = exact;
  return candidate;
}

const certainDate = (c: ParsedComponents) => c.isCertain("day") || c.isCertain("weekday") || c.isCertain("month");

const EXACT_RELATIVE = /^in\s+(\S+(?:\s+of)?)\s+(minutes?|mins?|hours?|hrs?)$/i;
const UNTIL_WORD = /\buntil\b/i;
const POSSESSIVE = /^['’]s(?![\w'’])/;

/** Now plus a whole number of minutes or hours, or nothing when the amount is no number. */
function exactRelative(phrase: string, now: DateTime): DateTime | undefined {
  const match = EXACT_RELATIVE.exec(phrase);
  if (match === null) return undefined;
  try {
    const exact = now.plus({ [normaliseUnit(match[2])]: parseNumberWord(match[1]) });
    return exact.isValid ? exact : undefined;
  } catch {
    return undefined;
  }
}

function isSkipped(phrase: string, following: string): boolean {
  if (dateSkipPattern.test(phrase)) return true;
  // The library reads "today's" as "today"; the skip list means the whole word.
  return POSSESSIVE.test(following) && dateSkipPattern.test(phrase + "'s");
}

const DIGIT = /^[0-9]$/;

/**
 * The library reads "1 January 10000" as the year 1000 and leaves the last
 * digit over; a phrase that starts or stops inside a run of digits read only
 * part of a number, so no date is read from it.
 */
function cutsNumber(text: string, start: number, end: number): boolean {
  const inside = (i: number) => DIGIT.test(text.charAt(i - 1)) && DIGIT.test(text.charAt(i));
  return inside(start) || inside(end);
}

export function dateCandidates(tape: TokenTape, now: DateTime): DateCandidate[] {
  const view = tape.view();
  // "@3pm" is a time, not a calendar; blanking keeps every offset.
  const text = view.replace(/@(?=\d)/g, " ");
  const candidates: DateCandidate[] = [];
  for (const result of findDates(text, now)) {
    const phrase = result.text.trim();
    if (phrase === "") continue;
    const start = result.index + (result.text.length - result.text.trimStart().length);
    const end = start + phrase.length;
    if (isSkipped(phrase, view.slice(end, end + 3)) || cutsNumber(text, start, end) || !tape.free(start, end)) continue;

    const until = result.end ? UNTIL_WORD.exec(phrase) : null;
    if (until !== null && result.end) {
      const left = phrase.slice(0, until.index).trimEnd();
      const right = phrase.slice(until.index + until[0].length).trimStart();
      const rightStart = end - right.length;
      if (left !== "" && right.trim() !== "" && tape.free(rightStart, end)) {
        const leftStart = findDates(left, now)[0]?.start ?? result.start;
        candidates.push(
          makeCandidate(
            start,
            start + left.length,
            leftStart,
            timeWordPattern.test(left) || leftStart.isCertain("hour"),
            certainDate(leftStart),
          ),
        );
        candidates.push(makeCandidate(rightStart, end, result.end, result.end.isCertain("hour"), true));
        continue;
      }
    }

    const exact = exactRelative(phrase, now);
    const hasTime = result.start.isCertain("hour") || timeWordPattern.test(phrase) || exact !== undefined;
    candidates.push(makeCandidate(start, end, result.start, hasTime, certainDate(result.start), exact));
  }
  return candidates;
}

const DAY_OF_MONTH = new RegExp(
  `\\b(?:on\\s+|by\\s+|due\\s+)?the\\s+(${dayOfMonthPattern})(?!\\s*(?:of|every|each))\\b`,
  "gi",
);

/** "the 15th": the next such day, today included, within 14 months. */
export function dayOfMonthCandidate(tape: TokenTape, now: DateTime): DateCandidate | null {
  const match = findFreeMatch(tape, DAY_OF_MONTH);
  if (match === null) return null;
  const n = parseInt(match[1], 10);
  const today = now.startOf("day");
  const first = now.startOf("month");
  for (let i = 0; i < 14; i++) {
    const month = first.plus({ months: i });
    if (n > (month.daysInMonth ?? 0)) continue;
    const day = month.set({ day: n });
    if (day.startOf("day") < today) continue;
    return {
      start: match.index,
      end: match.index + match[0].length,
      y: day.year,
      mo: day.month,
      d: day.day,
      h: 0,
      mi: 0,
      hasTime: false,
      hasDate: true,
    };
  }
  return null;
}

export interface AssignedDates {
  due: DateCandidate | null;
  start: DateCandidate | null;
  until: DateCandidate | null;
}

const BEFORE_UNTIL = /\buntil\s+$/i;
const BEFORE_START = /\b(?:starting|beginning|from|starts?)\s+(?:on\s+)?$/i;

/** Walks the candidates in text order and claims each as until, start, due or an extra date. */
export function assignCandidates(
  tape: TokenTape,
  candidates: readonly DateCandidate[],
  hasRecurrence: boolean,
  warnings: string[],
): AssignedDates {
  const dates: AssignedDates = { due: null, start: null, until: null };
  for (const candidate of [...candidates].sort((a, b) => a.start - b.start)) {
    const before = tape.view().slice(0, candidate.start);
    if (hasRecurrence && dates.until === null && BEFORE_UNTIL.test(before)) {
      dates.until = candidate;
      tape.consume("recurrence-modifier", connectorStart(tape, candidate.start, "until"), candidate.end);
    } else if (hasRecurrence && dates.start === null && BEFORE_START.test(before)) {
      dates.start = candidate;
      const from = connectorStart(
        tape,
        candidate.start,
        "starting on|starting|beginning on|beginning|from|starts on|starts|start",
      );
      tape.consume("recurrence-modifier", from, candidate.end);
    } else if (dates.due !== null) {
      warnings.push(warning("extra-date", `"${tape.src.slice(candidate.start, candidate.end)}" left in title`));
    } else {
      dates.due = candidate;
      let from = connectorStart(tape, candidate.start, "due on|due by|due|on|by|at|before");
      while (from > 0 && tape.src[from - 1] === "@") from--;
      tape.consume("date", from, candidate.end);
    }
  }
  if (hasRecurrence && dates.start === null && dates.due !== null && dates.due.hasDate) dates.start = dates.due;
  return dates;
}

export function candidateEventTime(candidate: DateCandidate, zone: string): EventTime {
  if (candidate.exact !== undefined) return { dateTime: toUtcIso(candidate.exact) ?? "" };
  const t = wallTime(
    {
      year: candidate.y,
      month: candidate.mo,
      day: candidate.d,
      hour: candidate.hasTime ? candidate.h : 0,
      minute: candidate.hasTime ? candidate.mi : 0,
    },
    zone,
  );
  return candidate.hasTime ? { dateTime: toUtcIso(t) ?? "" } : { date: toIsoDate(t) ?? "" };
}
