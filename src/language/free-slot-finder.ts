// Free gaps of a range, from the events the server returned for it. Days and
// the daily window are counted in the user's zone, so a clock change keeps
// wall-clock hours; a slot never runs across a local midnight. Reads no clock.
import { DateTime, Info } from "luxon";
import { assertZone, wallTime } from "../time/time-engine";
import type { TimeWindow } from "./query-parser";

export interface FreeSlot {
  /** UTC ISO-8601 with milliseconds and "Z". */
  start: string;
  end: string;
}

/** What the finder reads of an event. */
export interface BusyEvent {
  status?: string | null;
  start_at?: string | null;
  end_at?: string | null;
}

const defaultWindow: TimeWindow = { start: "08:00", end: "20:00" };

const DAY_MS = 86_400_000;

const HH_MM = /^(\d{2}):(\d{2})$/;

function wallMinutes(text: string): number | null {
  const m = HH_MM.exec(text);
  if (m === null) return null;
  const minutes = Number(m[1]) * 60 + Number(m[2]);
  return minutes <= 1440 ? minutes : null;
}

function instantText(ms: number): string {
  return new Date(ms).toISOString();
}

function at(day: DateTime, minutes: number, zone: string): number {
  // 24:00 is the next day's midnight, not a wall time of this day.
  if (minutes >= 1440) return day.plus({ days: 1 }).startOf("day").toMillis();
  return wallTime(
    { year: day.year, month: day.month, day: day.day, hour: Math.floor(minutes / 60), minute: minutes % 60 },
    zone,
  ).toMillis();
}

export function findFreeSlots(
  events: readonly BusyEvent[],
  from: string,
  to: string,
  minutes: number,
  zone: string,
  window: TimeWindow | null = null,
): FreeSlot[] {
  assertZone(zone);
  const fromMs = Date.parse(from);
  const toMs = Date.parse(to);
  const daily = window ?? defaultWindow;
  const startMinutes = wallMinutes(daily.start);
  const endMinutes = wallMinutes(daily.end);
  if (Number.isNaN(fromMs) || Number.isNaN(toMs) || startMinutes === null || endMinutes === null) return [];
  const need = Math.max(0, minutes) * 60_000;

  // Events without readable times cannot be placed; they block nothing rather than everything.
  const busy: Array<[number, number]> = [];
  for (const event of Array.isArray(events) ? events : []) {
    if (event === null || typeof event !== "object" || event.status === "cancelled") continue;
    const s = Date.parse(String(event.start_at));
    const e = Date.parse(String(event.end_at));
    if (Number.isNaN(s) || Number.isNaN(e)) continue;
    busy.push([s, e]);
  }
  busy.sort((a, b) => a[0] - b[0]);
  // The latest end among the first i + 1 events: lets each day start past events that ended before it.
  const reach: number[] = [];
  for (let i = 0; i < busy.length; i++) reach.push(Math.max(busy[i][1], i > 0 ? reach[i - 1] : -Infinity));

  const slots: FreeSlot[] = [];
  const push = (s: number, e: number) => {
    // A stretch of no length is no free time, whatever length was asked for.
    if (e - s >= need && e > s) slots.push({ start: instantText(s), end: instantText(e) });
  };
  // A day whose offset is the same at both of its midnights, after another such day, has no
  // clock change near it: its window is plain arithmetic. Only days around a change ask the engine,
  // so a range of years costs one offset reading a day.
  const zoneRule = Info.normalizeZone(zone);
  const offsetAt = (ms: number) => zoneRule.offset(ms);
  const first0 = DateTime.fromMillis(fromMs, { zone }).startOf("day");
  if (!first0.isValid) return slots;
  let dayStart = first0.toMillis();
  let dayOffset = offsetAt(dayStart);
  let previousSteady = false;
  let first = 0;
  while (dayStart < toMs) {
    const plainNext = dayStart + DAY_MS;
    const nextOffset = offsetAt(plainNext);
    // Where a clock change skips midnight, the day starts at another hour: no arithmetic then.
    const wallMs = dayStart + dayOffset * 60_000;
    const steady = nextOffset === dayOffset && ((wallMs % DAY_MS) + DAY_MS) % DAY_MS === 0;
    let windowStart: number;
    let windowEnd: number;
    let nextStart = plainNext;
    if (steady && previousSteady) {
      windowStart = Math.max(dayStart + startMinutes * 60_000, fromMs);
      windowEnd = Math.min(dayStart + endMinutes * 60_000, toMs);
    } else {
      const day = DateTime.fromMillis(dayStart, { zone });
      windowStart = Math.max(at(day, startMinutes, zone), fromMs);
      windowEnd = Math.min(at(day, endMinutes, zone), toMs);
      if (!steady) {
        const next = day.plus({ days: 1 }).startOf("day");
        if (!next.isValid) break;
        nextStart = next.toMillis();
      }
    }
    let cursor = windowStart;
    while (first < busy.length && reach[first] <= cursor) first++;
    for (let i = first; i < busy.length; i++) {
      const [s, e] = busy[i];
      if (e <= cursor) continue;
      if (s >= windowEnd) break;
      if (s - cursor >= need) push(cursor, s);
      if (e > cursor) cursor = e;
    }
    push(cursor, windowEnd);
    previousSteady = steady;
    dayOffset = steady ? nextOffset : offsetAt(nextStart);
    dayStart = nextStart;
  }
  return slots;
}
