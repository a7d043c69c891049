// What a date-and-time input holds, to and from an instant, in the zone the form is filled in.
import { DateTime } from "luxon";
import { earliestWallTime } from "../time/time-engine";

const INPUT_FORMAT = "yyyy-LL-dd'T'HH:mm";

/** The wall time of an instant in a zone, as a date-and-time input holds it. */
export function toLocalInputValue(instant: string | null | undefined, zone: string): string {
  const dt = typeof instant === "string" ? DateTime.fromISO(instant, { zone }) : DateTime.invalid("no instant");
  return dt.toFormat(INPUT_FORMAT);
}

// An offset (or Z) after the time part fixes the instant; anything else is a wall time.
const HAS_OFFSET = /T.*(?:[zZ]|[+-]\d{2}(?::?\d{2})?)$/;

/**
 * A date-and-time input's value read in a zone, as a UTC instant text; null when unreadable.
 * A wall time that the clock shows twice is its first instant, whatever today's offset is.
 */
export function localInputToUtc(value: string | null | undefined, zone: string): string | null {
  if (typeof value !== "string" || value === "") return null;
  let dt: DateTime = DateTime.fromISO(value, { zone });
  if (!dt.isValid) return null;
  if (!HAS_OFFSET.test(value)) dt = earliestWallTime(dt);
  if (!dt.isValid) return null;
  return dt.toUTC().toISO();
}
