// Dates and times as the locale writes them in numbers, without seconds, for the views that list them.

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
