// Strict parsing of instants, dates, zones and event times, and resolution of
// wall-clock times across clock changes. Pure: the zone and any reference
// instant always come from the caller, never from the machine.
import { DateTime, IANAZone, Info, type Zone } from "luxon";
import type { EventTime } from "../data/types";

type EngineErrorCode = "invalid-zone" | "invalid-instant" | "invalid-date" | "invalid-rrule";

export class EngineError extends Error {
  readonly code: EngineErrorCode;
  constructor(code: EngineErrorCode, message: string) {
    super(message);
    this.name = "EngineError";
    this.code = code;
  }
}

/** Wall-clock fields read in a zone; absent time fields count as 0. */
interface WallFields {
  year: number;
  month: number;
  day: number;
  hour?: number;
  minute?: number;
  second?: number;
}

const INSTANT_RE = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2}(\.\d{1,9})?)?(Z|[+-]\d{2}:?\d{2})$/i;
const FLOATING_RE = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2})?$/;
const DATE_RE = /^\d{4}-\d{2}-\d{2}$/;
const OFFSET_RE = /[+-](\d{2}):?(\d{2})$/;
const MOST_OFFSET_MINUTES = 14 * 60;

// Names the date-time library reads as the machine's own zone; accepting them
// would make results depend on where the program runs.
const MACHINE_ZONE_NAMES = new Set(["local", "system", "default"]);

/** The zone name as the library may see it, or null when it must not be used. */
function usableZoneName(zone: unknown): string | null {
  if (typeof zone !== "string" || zone === "") return null;
  if (MACHINE_ZONE_NAMES.has(zone.trim().toLowerCase())) return null;
  return zone;
}

// The library reads a named zone's offset at an instant from the platform's date formatter, several
// microseconds each time, and does so again for every value it builds. The offset at an instant
// never changes, so each zone keeps the ones it was asked. Both stores are bounded over all zones
// together: names come from records too, and every spelling of a zone in another letter case is
// a zone of its own to the library.
const OFFSETS_KEPT = 16_384;
const ZONES_KEPT = 256;
const offsetsByZone = new Map<string, Map<number, number>>();
let offsetsKept = 0;

class RememberingZone extends IANAZone {
  override offset(ts: number): number {
    let offsets = offsetsByZone.get(this.name);
    let offset = offsets?.get(ts);
    if (offset !== undefined) return offset;
    offset = super.offset(ts);
    if (offsetsKept >= OFFSETS_KEPT) {
      offsetsByZone.clear();
      offsetsKept = 0;
      offsets = undefined;
    }
    if (offsets === undefined) offsetsByZone.set(this.name, (offsets = new Map()));
    offsets.set(ts, offset);
    offsetsKept++;
    return offset;
  }
}

const zones = new Map<string, RememberingZone>();

/** The library's zone for the name; a named (IANA) zone that remembers its offsets. */
function zoneObject(name: string): Zone {
  const kept = zones.get(name);
  if (kept !== undefined) return kept;
  const zone = Info.normalizeZone(name);
  if (zone.type !== "iana" || !zone.isValid) return zone;
  const remembering = new RememberingZone(zone.name);
  if (zones.size >= ZONES_KEPT) zones.clear();
  zones.set(name, remembering);
  return remembering;
}

/** How much the engine keeps between calls: zones and offsets (for its tests). */
export function rememberedCounts(): { zones: number; offsets: number } {
  return { zones: zones.size, offsets: offsetsKept };
}

function invalid(reason: string): DateTime {
  return DateTime.invalid(reason);
}

/** Views a value in a zone, refusing names that mean the machine's zone. */
export function inZone(value: DateTime, zone: unknown): DateTime {
  const name = usableZoneName(zone);
  if (name === null) return invalid("unsupported zone");
  return value.setZone(zoneObject(name));
}

export function assertZone(zone: unknown): void {
  const name = usableZoneName(zone);
  // The library's zone object alone: a value in the zone would be valid exactly
  // when the zone is, and building one costs an offset lookup; no clock is read.
  if (name === null || !zoneObject(name).isValid) {
    throw new EngineError("invalid-zone", "Unknown IANA time zone: " + String(zone));
  }
}

export function parseInstant(text: unknown, zone: string = "UTC"): DateTime {
  if (typeof text !== "string" || !INSTANT_RE.test(text)) {
    throw new EngineError("invalid-instant", "Instant must be ISO-8601 with offset or Z: " + String(text));
  }
  // The library reads offsets such as +99:99 as given; no zone has ever been beyond ±14:00.
  const offset = OFFSET_RE.exec(text);
  if (offset !== null) {
    const [hours, minutes] = [Number(offset[1]), Number(offset[2])];
    if (minutes > 59 || hours * 60 + minutes > MOST_OFFSET_MINUTES) {
      throw new EngineError("invalid-instant", "Invalid instant: " + text);
    }
  }
  const ms = instantMs(text);
  if (ms === null) throw new EngineError("invalid-instant", "Invalid instant: " + text);
  const name = usableZoneName(zone);
  if (name === null) return invalid("unsupported zone");
  return DateTime.fromMillis(ms, { zone: zoneObject(name) });
}

const INSTANT_PARTS = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(?:\.(\d+))?)?(?:Z|([+-])(\d{2}):?(\d{2}))$/i;

/**
 * The instant a text of INSTANT_RE's shape names, read as the library's ISO reader reads it (an
 * hour 24 only as the next midnight, a fraction cut to whole milliseconds), or null when its
 * fields name no time. Asking the library would build a value in the written offset first and
 * then another in the zone, which costs a third of a quick-add preview.
 */
function instantMs(text: string): number | null {
  const m = INSTANT_PARTS.exec(text);
  if (m === null) return null;
  const [year, month, day, hour, minute] = [m[1], m[2], m[3], m[4], m[5]].map(Number);
  const second = m[6] === undefined ? 0 : Number(m[6]);
  const millisecond = m[7] === undefined ? 0 : Math.floor(parseFloat("0." + m[7]) * 1000);
  const hourValid = hour <= 23 || (hour === 24 && minute === 0 && second === 0 && millisecond === 0);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return null;
  if (!hourValid || minute > 59 || second > 59) return null;
  let local = Date.UTC(year, month - 1, day, hour, minute, second, millisecond);
  // Date.UTC reads years below 100 as 19xx; the library then sets the written date again.
  if (year < 100) local = new Date(local).setUTCFullYear(year, month - 1, day);
  const offsetMinutes = m[8] === undefined ? 0 : (m[8] === "-" ? -1 : 1) * (Number(m[9]) * 60 + Number(m[10]));
  return local - offsetMinutes * 60_000;
}

function daysInMonth(year: number, month: number): number {
  if (month === 2) return year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0) ? 29 : 28;
  return [4, 6, 9, 11].includes(month) ? 30 : 31;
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

interface EventTimeRecord {
  date?: unknown;
  dateTime?: unknown;
  timeZone?: unknown;
}

const recordOf = (eventTime: EventTime): EventTimeRecord =>
  typeof eventTime === "object" && eventTime !== null ? eventTime : {};

/**
 * The wall clock of a floating event time as written, with its zone, or null for
 * any other form. The fields may name a time its zone skips.
 */
export function floatingWallClock(eventTime: EventTime): { fields: Required<WallFields>; zone: string } | null {
  const record = recordOf(eventTime);
  if ("date" in record) return null;
  const { dateTime, timeZone } = record;
  if (typeof timeZone !== "string" || timeZone === "" || typeof dateTime !== "string" || !FLOATING_RE.test(dateTime)) {
    return null;
  }
  const [day, time] = dateTime.split("T");
  const [year, month, dayOfMonth] = day.split("-").map(Number);
  const [hour, minute, second = 0] = time.split(":").map(Number);
  return { fields: { year, month, day: dayOfMonth, hour, minute, second }, zone: timeZone };
}

export function parseEventTime(eventTime: EventTime, zone: string): DateTime {
  const record = recordOf(eventTime);
  if ("date" in record) return parseIsoDate(record.date, zone);
  const floating = floatingWallClock(eventTime);
  if (floating !== null) {
    assertZone(floating.zone);
    const read = wallTime(floating.fields, floating.zone);
    if (!read.isValid) throw new EngineError("invalid-instant", "Invalid dateTime: " + String(record.dateTime));
    return inZone(read, zone);
  }
  return parseInstant(record.dateTime, zone);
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

/**
 * The instant at which the zone's clock shows the fields, or the library's invalid
 * value. The library starts its own resolution from the zone's offset at the
 * current instant, which in a zone that has since changed its standard offset
 * gives some historical wall times the wrong instant, depending on the day the
 * program runs. Here the offset comes from the asked time itself: the offset at
 * the fields read as UTC, then at the instant that offset gives, once more if the
 * two differ. A wall time that no offset reproduces lies in a skipped stretch and
 * is read with the offset before the jump (the smaller one), so it lands after it.
 * A repeated wall time may come out as either instant; see earliestWallTime.
 */
export function resolveWallClock(fields: WallFields, zone: string): DateTime {
  const name = usableZoneName(zone);
  if (name === null) return invalid("unsupported zone");
  const zoneRule = zoneObject(name);
  if (!zoneRule.isValid) return invalid("unsupported zone");
  let clock: DateTime;
  try {
    clock = DateTime.fromObject(
      {
        year: fields.year,
        month: fields.month,
        day: fields.day,
        hour: fields.hour ?? 0,
        minute: fields.minute ?? 0,
        second: fields.second ?? 0,
        millisecond: 0,
      },
      { zone: "UTC" },
    );
  } catch {
    // The library throws on non-numeric field values; the contract here is an invalid value.
    return invalid("unparsable fields");
  }
  if (!clock.isValid) return clock;
  const clockMs = clock.toMillis();
  const firstOffset = zoneRule.offset(clockMs);
  let instantMs = clockMs - firstOffset * 60_000;
  const secondOffset = zoneRule.offset(instantMs);
  if (secondOffset !== firstOffset) {
    instantMs = clockMs - secondOffset * 60_000;
    const thirdOffset = zoneRule.offset(instantMs);
    if (thirdOffset !== secondOffset) instantMs = clockMs - Math.min(secondOffset, thirdOffset) * 60_000;
  }
  return DateTime.fromMillis(instantMs, { zone: zoneRule });
}

export function wallTime(fields: WallFields, zone: string): DateTime {
  return earliestWallTime(resolveWallClock(fields, zone));
}
