// Shared by the recurrence engine's test files.
import type { EventTime } from "../data/types";
import { EngineError, nextOccurrence, type RecurrenceSeries } from "./recurrence-engine";

export const NY = "America/New_York";

/** The engine error that a call raises; fails when it raises none or another error. */
export function failure(run: () => unknown): { code: string; message: string } {
  try {
    run();
  } catch (e) {
    if (e instanceof EngineError) return { code: e.code, message: e.message };
    throw e;
  }
  throw new Error("expected an EngineError");
}

/** The UTC start of the next occurrence, or null. */
export function next(series: Partial<RecurrenceSeries> & { rrule: string | null }, after: string, inclusive = false) {
  const occurrence = nextOccurrence(
    { timeZone: "UTC", dtstart: { dateTime: "2025-01-01T09:00:00Z" }, ...series },
    after,
    inclusive,
  );
  if (occurrence === null) return null;
  const start = occurrence.start as { date?: string; dateTime?: string };
  return start.date ?? start.dateTime;
}

export const floating = (dateTime: string, timeZone: string): EventTime => ({ dateTime, timeZone });
