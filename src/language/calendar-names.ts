// Typed calendar names: normalising, matching against the user's calendars,
// resolving a list of names, and splitting an "@" group into names.
// Shared by the quick-add and the query grammars; never fails on typed text.

export interface CalendarChoice {
  id: string;
  name: string;
  /** Further names, compared exactly like `name`. */
  aliases?: string[];
}

export interface NameMatch {
  /** Matching calendar ids, in calendar-list order. */
  ids: string[];
  how: "exact" | "prefix" | "none";
}

interface AmbiguousName {
  name: string;
  candidates: string[];
}

export interface CalendarRefs {
  names: string[];
  ids: string[];
  unresolved: string[];
  ambiguous: AmbiguousName[];
}

const BLANK_RUNS = /\s+/gu;

export function normaliseName(text: string): string {
  return String(text ?? "")
    .normalize("NFC")
    .replace(BLANK_RUNS, " ")
    .trim()
    .toLowerCase();
}

function namesOf(calendar: CalendarChoice): string[] {
  const names = [normaliseName(calendar.name)];
  if (Array.isArray(calendar.aliases)) for (const alias of calendar.aliases) names.push(normaliseName(alias));
  return names;
}

export function matchCalendarName(name: string, calendars: readonly CalendarChoice[]): NameMatch {
  const wanted = normaliseName(name);
  if (wanted === "") return { ids: [], how: "none" };
  const all = calendars.map((calendar) => ({ id: calendar.id, names: namesOf(calendar) }));
  const exact = all.filter((c) => c.names.includes(wanted)).map((c) => c.id);
  // An exact name hides calendars that would only match as a prefix.
  if (exact.length > 0) return { ids: exact, how: "exact" };
  const prefix = all.filter((c) => c.names.some((n) => n.startsWith(wanted))).map((c) => c.id);
  if (prefix.length > 0) return { ids: prefix, how: "prefix" };
  return { ids: [], how: "none" };
}

export function resolveCalendarNames(names: readonly string[], calendars: readonly CalendarChoice[]): CalendarRefs {
  const refs: CalendarRefs = { names: [...names], ids: [], unresolved: [], ambiguous: [] };
  for (const name of names) {
    const match = matchCalendarName(name, calendars);
    if (match.how === "none") refs.unresolved.push(name);
    else if (match.ids.length > 1) refs.ambiguous.push({ name, candidates: match.ids });
    else if (!refs.ids.includes(match.ids[0])) refs.ids.push(match.ids[0]);
  }
  return refs;
}

const CLOSING_QUOTE = new Map([
  ['"', '"'],
  ["“", "”"],
]);

/** Splits on "+" outside double quotes; quote marks are dropped, empty pieces skipped. */
export function splitCalendarNames(text: string): string[] {
  const result: string[] = [];
  let piece = "";
  let closing: string | null = null;
  const flush = () => {
    const trimmed = piece.trim();
    if (trimmed !== "") result.push(trimmed);
    piece = "";
  };
  for (const ch of text) {
    if (closing !== null) {
      if (ch === closing) closing = null;
      else piece += ch;
    } else if (CLOSING_QUOTE.has(ch)) {
      closing = CLOSING_QUOTE.get(ch)!;
    } else if (ch === "+") {
      flush();
    } else {
      piece += ch;
    }
  }
  flush();
  return result;
}

/** The names of an "@" group; trailing sentence punctuation is not part of a name. */
export function splitCalendarGroup(group: string): string[] {
  const body = group.startsWith("@") ? group.slice(1) : group;
  return splitCalendarNames(body.replace(/[.\-/']+$/, ""));
}
