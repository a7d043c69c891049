// Strict parsing of instants, dates, zones and event times, and resolution of
// wall-clock times across clock changes. Pure: the zone and any reference
// instant always come from the caller, never from the machine.
import { DateTime, Info } from "luxon";
import type { EventTime } from "../data/types";

export type EngineErrorCode = "invalid-zone" | "invalid-instant" | "invalid-date" | "invalid-rrule";

export class EngineError extends Error {
  readonly code: EngineErrorCode;
  constructor(code: EngineErrorCode, message: string) {
    super(message);
    this.name = "EngineError";
    this.code = code;
  }
}

/** Wall-clock fields read in a zone; absent time fields count as 0. */
export interface WallFields {
  year: number;
  month: number;
  day: number;
  hour?: number;
  minute?: number;
  second?: number;
}

const INSTANT_RE = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d{1,9})?)?(Z|[+-]\d{2}:?\d{2})$/i;
export const FLOATING_RE = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2})?$/;
const DATE_RE = /^\d{4}-\d{2}-\d{2}$/;

// Names the date-time library reads as the machine's own zone; accepting them
// would make results depend on where the program runs.
const MACHINE_ZONE_NAMES = new Set(["local", "system", "default"]);

/** The zone name as the library may see it, or null when it must not be used. */
function usableZoneName(zone: unknown): string | null {
  if (typeof zone !== "string" || zone === "") return null;
  if (MACHINE_ZONE_NAMES.has(zone.trim().toLowerCase())) return null;
  return zone;
}

function invalid(reason: string): DateTime {
  return DateTime.invalid(reason);
}

/** Views a value in a zone, refusing names that mean the machine's zone. */
export function inZone(value: DateTime, zone: unknown): DateTime {
  const name = usableZoneName(zone);
  if (name === null) return invalid("unsupported zone");
  return value.setZone(name);
}

export function assertZone(zone: unknown): void {
  const name = usableZoneName(zone);
  // The library's zone object alone: a value in the zone would be valid exactly
  // when the zone is, and building one costs an offset lookup; no clock is read.
  if (name === null || !Info.normalizeZone(name).isValid) {
    throw new EngineError("invalid-zone", "Unknown IANA time zone: " + String(zone));
  }
}

export function parseInstant(text: unknown, zone: string = "UTC"): DateTime {
  if (typeof text !== "string" || !INSTANT_RE.test(text)) {
    throw new EngineError("invalid-instant", "Instant must be ISO-8601 with offset or Z: " + String(text));
  }
  // The pattern ignores letter case; the library wants an upper-case T and Z.
  const read = DateTime.fromISO(text.toUpperCase(), { setZone: true });
  if (!read.isValid) throw new EngineError("invalid-instant", "Invalid instant: " + text);
  return inZone(read, zone);
}

export function parseIsoDate(text: unknown, zone: string): DateTime {
  if (typeof text !== "string" || !DATE_RE.test(text)) {
    throw new EngineError("invalid-date", "Date must be YYYY-MM-DD: " + String(text));
  }
  const [year, month, day] = text.split("-").map(Number);
  const start = wallTime({ year, month, day }, zone);
  // A day whose midnight is skipped starts later; reject only a day that is not there at all.
  if (!start.isValid || start.year !== year || start.month !== month || start.day !== day) {
    throw new EngineError("invalid-date", "Invalid date: " + text);
  }
  return start;
}

export function toUtcIso(value: DateTime): string | null {
  return value.toUTC().toISO({ suppressMilliseconds: false, includeOffset: true });
}

export function toIsoDate(value: DateTime): string | null {
  return value.toISODate();
}

export function isDateOnly(eventTime: EventTime | null | undefined): boolean {
  return typeof eventTime === "object" && eventTime !== null && "date" in eventTime;
}

export function parseEventTime(eventTime: EventTime, zone: string): DateTime {
  const record = (typeof eventTime === "object" && eventTime !== null ? eventTime : {}) as {
    date?: unknown;
    dateTime?: unknown;
    timeZone?: unknown;
  };
  if ("date" in record) return parseIsoDate(record.date, zone);
  const { dateTime, timeZone } = record;
  if (typeof timeZone === "string" && timeZone !== "" && typeof dateTime === "string" && FLOATING_RE.test(dateTime)) {
    assertZone(timeZone);
    const read = DateTime.fromISO(dateTime, { zone: timeZone });
    if (!read.isValid) throw new EngineError("invalid-instant", "Invalid dateTime: " + dateTime);
    return inZone(earliestWallTime(read), zone);
  }
  return parseInstant(dateTime, zone);
}

const LOOK_BACK_MINUTES = [30, 60, 120];

// The longest look-back. No zone changes its offset twice within this span
// (in the zone database the closest two changes of one zone are four days
// apart), so when the offset this long before equals the value's own, none of
// the earlier instants can show the same wall time and the look-back is moot.
const LONGEST_LOOK_BACK_MS = 120 * 60_000;

export function earliestWallTime(value: DateTime): DateTime {
  if (!value.isValid) return value;
  // One offset lookup in place of three offset-resolving subtractions: this
  // runs for every occurrence a recurrence walk converts.
  if (value.zone.offset(value.toMillis() - LONGEST_LOOK_BACK_MS) === value.offset) return value;
  let earliest = value;
  for (const minutes of LOOK_BACK_MINUTES) {
    // minus() on minutes is elapsed time, not wall-clock arithmetic.
    const w = value.minus({ minutes });
    if (w.day === value.day && w.hour === value.hour && w.minute === value.minute && w < earliest) earliest = w;
  }
  return earliest;
}

export function wallTime(fields: WallFields, zone: string): DateTime {
  const name = usableZoneName(zone);
  if (name === null) return invalid("unsupported zone");
  try {
    const built = DateTime.fromObject(
      {
        year: fields.year,
        month: fields.month,
        day: fields.day,
        hour: fields.hour ?? 0,
        minute: fields.minute ?? 0,
        second: fields.second ?? 0,
        millisecond: 0,
      },
      { zone: name },
    );
    return earliestWallTime(built);
  } catch {
    // The library throws on non-numeric field values; the contract here is an invalid value.
    return invalid("unparsable fields");
  }
}
