// Dates, times and durations as the views write them: the locale's numeric forms for lists, an
// EventTime in words for the preview, and a lead time in words.
import { DateTime } from "luxon";

// Formatters are costly to build; one each for the page's default locale and zone.
let numericDateTimeFormat: Intl.DateTimeFormat | undefined;
let numericDateFormat: Intl.DateTimeFormat | undefined;

/** An instant as the locale's numeric date and its hour and minute, without seconds; unreadable text comes back as sent. */
export function dateTimeText(instant: unknown): string {
  if (typeof instant !== "string") return "";
  const d = new Date(instant);
  if (Number.isNaN(d.getTime())) return instant;
  numericDateTimeFormat ??= new Intl.DateTimeFormat(undefined, {
    year: "numeric",
    month: "numeric",
    day: "numeric",
    hour: "numeric",
    minute: "2-digit",
  });
  return numericDateTimeFormat.format(d);
}

/** A calendar date (YYYY-MM-DD, read at local noon) or an instant's local date, in the locale's numeric form. */
export function dateText(value: unknown): string {
  if (typeof value !== "string") return "";
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
  const d = m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12, 0, 0, 0) : new Date(value);
  if (Number.isNaN(d.getTime())) return value;
  numericDateFormat ??= new Intl.DateTimeFormat(undefined, { year: "numeric", month: "numeric", day: "numeric" });
  return numericDateFormat.format(d);
}

const DURATION = /^P(?:(\d+)Y)?(?:(\d+)M)?(?:(\d+)W)?(?:(\d+)D)?(?:T(?:(\d+)H)?(?:(\d+)M)?)?$/;
const DURATION_UNITS = ["year", "month", "week", "day", "hour", "minute"];

/** A lead time in words ("1 week", "1 hour 30 minutes"); a text that is no such duration comes back unchanged. */
export function durationLabel(text: string): string {
  if (typeof text !== "string") return typeof text === "number" ? String(text) : "";
  const m = DURATION.exec(text);
  if (!m) return text;
  const parts: string[] = [];
  for (let i = 0; i < DURATION_UNITS.length; i++) {
    const digits = m[i + 1];
    if (digits === undefined) continue;
    const n = Number(digits);
    if (!(n > 0)) continue;
    parts.push(`${digits} ${DURATION_UNITS[i]}${n === 1 ? "" : "s"}`);
  }
  return parts.length > 0 ? parts.join(" ") : "at the time";
}

let dateTimeLabelFormat: Intl.DateTimeFormat | undefined;
let dateLabelFormat: Intl.DateTimeFormat | undefined;

function jsonText(value: unknown): string {
  try {
    return JSON.stringify(value) ?? "—";
  } catch {
    return "—";
  }
}

// A year that four digits can't hold is written out, so a far date doesn't pass for this year's.
const EXTENDED_DATE = /^([+-]\d{6}|\d{4})-(\d{2})-(\d{2})$/;

function showsYear(d: Date, thisYear: number | undefined): boolean {
  const y = d.getFullYear();
  return y < 1 || y > 9999 || (thisYear !== undefined && y !== thisYear);
}

function withYear(options: Intl.DateTimeFormatOptions, d: Date): string {
  return new Intl.DateTimeFormat(undefined, { ...options, year: "numeric" }).format(d);
}

const DATE_TIME_OPTIONS: Intl.DateTimeFormatOptions = {
  weekday: "short",
  month: "short",
  day: "numeric",
  hour: "numeric",
  minute: "2-digit",
};
const DATE_OPTIONS: Intl.DateTimeFormatOptions = { weekday: "short", month: "short", day: "numeric" };

/**
 * An EventTime as a short local weekday, month, day and (for a dateTime) time. Given `thisYear`,
 * a date in any other local year also shows its year.
 */
export function eventTimeLabel(value: unknown, thisYear?: number): string {
  if (value === null || typeof value !== "object") return "—";
  const v = value as { dateTime?: unknown; date?: unknown };
  if (typeof v.dateTime === "string" && v.dateTime !== "") {
    // No offset in the text: a wall time of the machine's zone. The record's timeZone is not consulted.
    const dt = DateTime.fromISO(v.dateTime);
    const d = dt.isValid ? dt.toJSDate() : null;
    if (d && !Number.isNaN(d.getTime())) {
      if (showsYear(d, thisYear)) return withYear(DATE_TIME_OPTIONS, d);
      dateTimeLabelFormat ??= new Intl.DateTimeFormat(undefined, DATE_TIME_OPTIONS);
      return dateTimeLabelFormat.format(d);
    }
    // Beyond what a date can hold: the text itself reads better than the record's JSON.
    return v.dateTime;
  } else if (typeof v.date === "string" && v.date !== "") {
    const m = EXTENDED_DATE.exec(v.date);
    let d: Date | null = null;
    if (m) {
      d = new Date(2000, Number(m[2]) - 1, Number(m[3]), 12, 0, 0, 0);
      d.setFullYear(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
    }
    if (d && !Number.isNaN(d.getTime())) {
      if (showsYear(d, thisYear)) return withYear(DATE_OPTIONS, d);
      dateLabelFormat ??= new Intl.DateTimeFormat(undefined, DATE_OPTIONS);
      return dateLabelFormat.format(d);
    }
    return v.date;
  }
  return jsonText(value);
}
