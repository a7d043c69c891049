// The quick-add grammar: one typed line to a previewable reading. Each step
// claims its spans on the tape, so the order of the steps decides which
// reading wins. Typed text never makes it fail; doubts become warnings.
import { DateTime } from "luxon";
import type { EventTime } from "../data/types";
import { assertZone, parseInstant, toIsoDate } from "../time/time-engine";
import {
  matchCalendarName,
  resolveCalendarNames,
  splitCalendarGroup,
  type CalendarChoice,
  type CalendarRefs,
} from "./calendar-names";
import { assignCandidates, dateCandidates, dayOfMonthCandidate, endOfPeriodCandidate } from "./date-phrases";
import { extractCount, extractRecurrence, readSchedule, type RecurrenceSpec } from "./recurrence-phrases";
import { connectorStart, findFreeMatch, TokenTape, type ParseToken } from "./token-tape";
import {
  anchorPattern,
  calendarGroupPattern,
  leadListPattern,
  sumLeadUnits,
  warning,
  type LeadOffset,
} from "./vocabulary";

// The types a caller of the parser reads, from the modules that define them.
export type { CalendarChoice, CalendarRefs } from "./calendar-names";
export type { RecurrenceSpec } from "./recurrence-phrases";
export type { ParseToken } from "./token-tape";
export type { LeadOffset } from "./vocabulary";

export interface QuickAddOptions {
  /** The current instant, ISO-8601 with an offset or "Z". */
  now: string;
  /** The user's IANA zone. */
  timeZone: string;
  calendars?: CalendarChoice[];
}

export type DependencyAnchor = { kind: "id"; type: "task" | "event"; id: string } | { kind: "title"; text: string };

export interface DependencySpec {
  anchor: DependencyAnchor;
  lead: LeadOffset;
  relation: "before" | "after";
}

export interface PlacementPhrase {
  relation: "after" | "before";
  which: "last" | "first";
  names: string[] | null;
}

export interface PlacementSpec {
  relation: "after" | "before";
  which: "last" | "first";
  calendars: CalendarRefs | null;
  /** YYYY-MM-DD in the user's zone. */
  day: string;
}

type NagChoice = "daily-until-done" | "off";

export interface QuickAddParse {
  title: string;
  due: EventTime | null;
  recurrence: RecurrenceSpec | null;
  rrule: string | null;
  project: string | null;
  calendar: string | null;
  priority: number | null;
  dependency: DependencySpec | null;
  dependencies: DependencySpec[];
  lead: LeadOffset | null;
  nag: NagChoice | null;
  calendarRefs: CalendarRefs | null;
  calendarId: string | null;
  placement: PlacementSpec | null;
  tokens: ParseToken[];
  warnings: string[];
}

const DEPENDENCY = new RegExp(
  `(?:\\bdue\\s+)?(?:(${leadListPattern})\\s+|\\bthe\\s+(day|week|month)\\s+)?\\b(before|after|ahead\\s+of|prior\\s+to)\\s+${anchorPattern}`,
  "gi",
);
// Every dependency phrase holds this; without it the full pattern need not run, which on a long
// run of amounts ("1d 1d 1d …") reads the whole run again from each of its positions.
const DEPENDENCY_TAIL = new RegExp(`\\b(?:before|after|ahead\\s+of|prior\\s+to)\\s+${anchorPattern}`, "i");
const MAX_DEPENDENCIES = 8;

export function extractDependencies(tape: TokenTape): DependencySpec[] {
  const found: DependencySpec[] = [];
  while (found.length < MAX_DEPENDENCIES) {
    if (!DEPENDENCY_TAIL.test(tape.view())) break;
    const m = findFreeMatch(tape, DEPENDENCY);
    if (m === null) break;
    const lead: LeadOffset =
      m[1] !== undefined ? sumLeadUnits(m[1]) : m[2] !== undefined ? { [`${m[2].toLowerCase()}s`]: 1 } : {};
    const anchor: DependencyAnchor =
      m[8] !== undefined
        ? { kind: "id", type: m[8].toLowerCase() === "task" ? "task" : "event", id: m[9] }
        : { kind: "title", text: (m[4] ?? m[5] ?? m[6] ?? m[7] ?? "").trim() };
    const start = found.length === 0 ? m.index : connectorStart(tape, m.index, "and|&|then");
    tape.consume("dependency", start, m.index + m[0].length);
    found.push({ anchor, lead, relation: m[3].toLowerCase() === "after" ? "after" : "before" });
  }
  return found;
}

const QUOTED = /"[^"]*"|“[^”]*”/g;

/** Hides quoted text from every later step; quotes right after "#" or "@" name a project or calendar. */
export function protectQuotes(tape: TokenTape): void {
  for (const m of tape.view().matchAll(QUOTED)) {
    const before = tape.src[m.index - 1];
    if (before === "#" || before === "@") continue;
    tape.protect(m.index, m.index + m[0].length);
  }
}

const PRIORITY = /(?<![\w!])(?:!([1-4])|p([1-4]))(?![\w!])/gi;

export function extractPriority(tape: TokenTape, warnings: string[]): number | null {
  const m = findFreeMatch(tape, PRIORITY);
  if (m === null) return null;
  tape.consume("priority", m.index, m.index + m[0].length);
  if (findFreeMatch(tape, PRIORITY) !== null) {
    warnings.push(warning("multiple-priorities", "only the first priority was used"));
  }
  return Number(m[1] ?? m[2]);
}

const TRAILING_PUNCTUATION = /[.\-/']+$/;

function escapeForPattern(text: string): string {
  return text.replace(/[\\^$.*+?()[\]{}|/]/g, "\\$&");
}

const SIGIL_PATTERNS = new Map<string, RegExp>();

function sigilPattern(sigil: string): RegExp {
  let pattern = SIGIL_PATTERNS.get(sigil);
  if (pattern === undefined) {
    pattern = new RegExp(
      `(?<![\\w.])${escapeForPattern(sigil)}(?:"([^"]+)"|“([^”]+)”|([\\p{L}\\p{N}_][\\p{L}\\p{N}_\\-./']*))`,
      "gu",
    );
    SIGIL_PATTERNS.set(sigil, pattern);
  }
  return pattern;
}

export function extractSigilName(tape: TokenTape, sigil: string, kind: string, warnings: string[]): string | null {
  const candidates: Array<{ name: string; start: number; end: number }> = [];
  for (const m of tape.view().matchAll(sigilPattern(sigil))) {
    const start = m.index;
    let end = start + m[0].length;
    let name: string;
    if (m[3] !== undefined) {
      const stripped = m[3].replace(TRAILING_PUNCTUATION, "");
      end -= m[3].length - stripped.length;
      name = stripped.trim();
      if (/^\d+$/.test(name)) continue;
    } else {
      name = (m[1] ?? m[2]).trim();
    }
    if (name === "" || !tape.free(start, end)) continue;
    candidates.push({ name, start, end });
  }
  if (candidates.length === 0) return null;
  const [first] = candidates;
  tape.consume(kind, first.start, first.end);
  if (candidates.length > 1) warnings.push(warning(`multiple-${kind}s`, `only the first ${sigil} was used`));
  return first.name;
}

const PLACEMENT = new RegExp(
  `\\b(after|before)\\s+(?:my|the|our)\\s+(last|final|latest|first|earliest)\\s+(?:((?:meeting|event|appointment|call|class|thing)s?)\\s*)?(?:(?:on|in|of|from)\\s+(${calendarGroupPattern}))?`,
  "giu",
);

export function extractPlacement(tape: TokenTape): PlacementPhrase | null {
  for (const m of tape.view().matchAll(PLACEMENT)) {
    if (m[3] === undefined && m[4] === undefined) continue;
    const start = m.index;
    const end = start + m[0].trimEnd().length;
    if (!tape.free(start, end)) continue;
    tape.consume("placement", start, end);
    return {
      relation: m[1].toLowerCase() === "after" ? "after" : "before",
      which: ["last", "final", "latest"].includes(m[2].toLowerCase()) ? "last" : "first",
      names: m[4] === undefined ? null : splitCalendarGroup(m[4]),
    };
  }
  return null;
}

const CALENDAR_GROUP = new RegExp(`(?<![\\w.])${calendarGroupPattern}`, "gu");

export function extractCalendars(tape: TokenTape, warnings: string[]): string[] | null {
  const groups: Array<{ names: string[]; start: number; end: number }> = [];
  for (const m of tape.view().matchAll(CALENDAR_GROUP)) {
    const text = m[0].replace(TRAILING_PUNCTUATION, "");
    const start = m.index;
    const end = start + text.length;
    // "@3pm" is a time; a calendar whose name begins with a digit is quoted.
    if (/^\d/.test(text.slice(1)) || !tape.free(start, end)) continue;
    const names = splitCalendarGroup(text);
    if (names.length === 0) continue;
    groups.push({ names, start, end });
  }
  if (groups.length === 0) return null;
  const [first] = groups;
  tape.consume("calendar", first.start, first.end);
  if (groups.length > 1) warnings.push(warning("multiple-calendars", "only the first @ was used"));
  return first.names;
}

const NAG_ON =
  /\b(?:daily\s+nag(?:ging)?|nag\s+(?:me\s+)?(?:daily|every\s*day)(?:\s+until\s+(?:it'?s\s+)?done)?|daily\s+until\s+done|nag\s+(?:me\s+)?until\s+done|until\s+done|keep\s+nagging(?:\s+me)?)\b/gi;
const NAG_OFF = /\b(?:no\s+nag(?:s|ging)?|don'?t\s+nag(?:\s+me)?|without\s+nag(?:s|ging)?|nag\s+off|silent(?:ly)?)\b/gi;

export function extractNag(tape: TokenTape): NagChoice | null {
  let nag: NagChoice | null = null;
  const on = findFreeMatch(tape, NAG_ON);
  if (on !== null) {
    tape.consume("nag", on.index, on.index + on[0].length);
    nag = "daily-until-done";
  }
  const off = findFreeMatch(tape, NAG_OFF);
  if (off !== null) {
    tape.consume("nag", off.index, off.index + off[0].length);
    if (nag === null) nag = "off";
  }
  // "asap" asks for nagging but stays part of the title.
  if (on === null && off === null && /\basap\b/i.test(tape.view())) nag = "daily-until-done";
  return nag;
}

function calendarWarnings(refs: CalendarRefs, warnings: string[]): void {
  for (const name of refs.unresolved) warnings.push(warning("unknown-calendar", `"${name}"`));
  for (const { name, candidates } of refs.ambiguous) {
    warnings.push(warning("ambiguous-calendar", `"${name}" matches ${candidates.length} calendars`));
  }
}

function localDate(due: EventTime, zone: string): string {
  if ("date" in due) return due.date;
  // Not parseInstant: a due time far in the future has an expanded year.
  return DateTime.fromISO(due.dateTime, { zone }).toISODate() ?? "";
}

export function parseQuickAdd(text: string, options: QuickAddOptions): QuickAddParse {
  const zone = options.timeZone;
  assertZone(zone);
  const now: DateTime = parseInstant(options.now, zone);
  const calendars = Array.isArray(options.calendars) ? options.calendars : null;

  const tape = new TokenTape(typeof text === "string" ? text.normalize("NFC") : "");
  const warnings: string[] = [];

  const dependencies = extractDependencies(tape);
  protectQuotes(tape);
  const priority = extractPriority(tape, warnings);
  const project = extractSigilName(tape, "#", "project", warnings);
  const placementPhrase = extractPlacement(tape);
  const calendarNames = extractCalendars(tape, warnings);
  const nag = extractNag(tape);

  const recurrenceMatch = extractRecurrence(tape);
  const count = recurrenceMatch?.recurrence.kind === "rrule" ? extractCount(tape) : null;
  const endOfPeriod = endOfPeriodCandidate(tape, now);
  if (endOfPeriod !== null) tape.protect(endOfPeriod.start, endOfPeriod.end);

  const candidates = dateCandidates(tape, now);
  const dayOfMonth = dayOfMonthCandidate(tape, now);
  if (dayOfMonth !== null && !candidates.some((c) => c.start < dayOfMonth.end && dayOfMonth.start < c.end)) {
    candidates.push(dayOfMonth);
  }
  if (endOfPeriod !== null) candidates.push(endOfPeriod);
  candidates.sort((a, b) => a.start - b.start);

  const dates = assignCandidates(tape, candidates, recurrenceMatch !== null, warnings);
  const schedule = readSchedule(recurrenceMatch, count, dates, now, zone, warnings);

  let calendarRefs: CalendarRefs | null = null;
  let calendarId: string | null = null;
  if (calendarNames !== null && calendars !== null) {
    calendarRefs = resolveCalendarNames(calendarNames, calendars);
    calendarWarnings(calendarRefs, warnings);
    if (calendarNames.length > 1) {
      warnings.push(
        warning("multiple-calendars", "an item goes on one calendar; only the first was used as the target"),
      );
    }
    const first = matchCalendarName(calendarNames[0], calendars);
    calendarId = first.ids.length === 1 ? first.ids[0] : null;
  }

  let placement: PlacementSpec | null = null;
  if (placementPhrase !== null) {
    let refs: CalendarRefs | null = null;
    if (placementPhrase.names !== null && calendars !== null) {
      refs = resolveCalendarNames(placementPhrase.names, calendars);
      calendarWarnings(refs, warnings);
    } else if (placementPhrase.names !== null) {
      refs = { names: [...placementPhrase.names], ids: [], unresolved: [], ambiguous: [] };
    }
    placement = {
      relation: placementPhrase.relation,
      which: placementPhrase.which,
      calendars: refs,
      day: schedule.due !== null ? localDate(schedule.due, zone) : (toIsoDate(now) ?? ""),
    };
  }

  const title = tape.title();
  if (title === "") warnings.push(warning("empty-title"));

  const dependency = dependencies[0] ?? null;
  return {
    title,
    due: schedule.due,
    recurrence: schedule.recurrence,
    rrule: schedule.rrule,
    project,
    calendar: calendarNames?.[0] ?? null,
    priority,
    dependency,
    dependencies,
    lead: dependency?.lead ?? null,
    nag,
    calendarRefs,
    calendarId,
    placement,
    tokens: [...tape.tokens].sort((a, b) => a.start - b.start),
    warnings,
  };
}
