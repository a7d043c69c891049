// Reading what a view shows from records that the server sent, whatever their shape. The replica
// keeps records exactly as received, so a view meets nulls, numbers where lists belong and objects
// where texts belong; these guards turn each into something that renders, never into a throw.

export type Fields = Record<string, unknown>;

/** Shown for a task, rule or hit whose title is not a text. */
export const UNTITLED = "(untitled)";
/** Shown for an event whose title is not a text, as the undelivered-change line already does. */
export const AN_EVENT = "an event";

/** A record is a plain object: not null, not a list, not a text or a number. */
export function isRecord(value: unknown): value is Fields {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

/** The records of a list; anything else in it is skipped, and a value that is no list gives none. */
export function recordsOf<T>(list: unknown): T[] {
  if (!Array.isArray(list)) return [];
  return list.filter(isRecord) as unknown as T[];
}

/** The records among a map's values, in the map's order. */
export function recordValues<T>(map: ReadonlyMap<unknown, unknown>): T[] {
  const out: T[] = [];
  for (const value of map.values()) if (isRecord(value)) out.push(value as T);
  return out;
}

/** A text field: itself when it is a text, otherwise the fallback. */
export function textOf(value: unknown, fallback = ""): string {
  return typeof value === "string" ? value : fallback;
}

/** A text field that may also be a plain number or flag, shown as written; anything else is the fallback. */
export function scalarText(value: unknown, fallback = ""): string {
  if (typeof value === "string") return value;
  if ((typeof value === "number" && Number.isFinite(value)) || typeof value === "boolean") return String(value);
  return fallback;
}

/** The texts of a list field, other items skipped; a field that is no list gives none. */
export function textsOf(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

/** A row's key: its id when that is a text, otherwise its position (never a coercion of an odd value). */
export function keyOf(id: unknown, index: number): string {
  return typeof id === "string" ? id : `#${index}`;
}

/** The calendars as the grammars take them: only those whose id and name are texts. */
export function calendarChoices(calendars: unknown): Array<{ id: string; name: string }> {
  const out: Array<{ id: string; name: string }> = [];
  for (const c of recordsOf<Fields>(calendars)) {
    if (typeof c.id === "string" && typeof c.name === "string") out.push({ id: c.id, name: c.name });
  }
  return out;
}
