// Arithmetic of the proleptic Gregorian calendar on day numbers (days since
// 1970-01-01), as the recurrence walk needs it: no zones, no library values.

export const DAY_MS = 86_400_000;

/** The remainder of a by b, never negative. */
export function mod(a: number, b: number): number {
  return ((a % b) + b) % b;
}

export function gcd(a: number, b: number): number {
  while (b) [a, b] = [b, a % b];
  return a;
}

export function isLeap(year: number): boolean {
  return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
}

export function yearLength(year: number): number {
  return isLeap(year) ? 366 : 365;
}

/** Day number of a date; the month may run past 12 or below 1. */
export function dayNumber(year: number, month: number, day: number): number {
  year += Math.floor((month - 1) / 12);
  month = mod(month - 1, 12) + 1;
  const y = month <= 2 ? year - 1 : year;
  const era = Math.floor(y / 400);
  const yearOfEra = y - era * 400;
  const dayOfYear = Math.floor((153 * (month + (month > 2 ? -3 : 9)) + 2) / 5) + day - 1;
  const dayOfEra = yearOfEra * 365 + Math.floor(yearOfEra / 4) - Math.floor(yearOfEra / 100) + dayOfYear;
  return era * 146_097 + dayOfEra - 719_468;
}

/** Year and month (1-12) of a day number. */
export function yearMonthOf(day: number): [number, number] {
  const shifted = day + 719_468;
  const era = Math.floor(shifted / 146_097);
  const dayOfEra = shifted - era * 146_097;
  const yearOfEra = Math.floor(
    (dayOfEra - Math.floor(dayOfEra / 1460) + Math.floor(dayOfEra / 36_524) - Math.floor(dayOfEra / 146_096)) / 365,
  );
  const dayOfYear = dayOfEra - (365 * yearOfEra + Math.floor(yearOfEra / 4) - Math.floor(yearOfEra / 100));
  const monthFromMarch = Math.floor((5 * dayOfYear + 2) / 153);
  const month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
  return [yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month];
}

/** Milliseconds since 1970 of the start of a date, read as UTC. */
export function utcMs(year: number, month: number, day: number): number {
  return dayNumber(year, month, day) * DAY_MS;
}

/** Monday 0 … Sunday 6, as the recurrence library numbers weekdays. */
export function weekdayOf(day: number): number {
  return mod(day + 3, 7);
}

/** The first day of the week (starting on weekday `wkst`) that holds `day`. */
export function weekStartOf(day: number, wkst: number): number {
  return day - mod(weekdayOf(day) - wkst, 7);
}

/** First day of week 1 of a year: the first week (from `wkst`) with at least four days in that year. */
export function weekOneStart(year: number, wkst: number): number {
  const newYear = dayNumber(year, 1, 1);
  const weekStart = weekStartOf(newYear, wkst);
  return newYear - weekStart <= 3 ? weekStart : weekStart + 7;
}

export function weeksInYear(year: number, wkst: number): number {
  return (weekOneStart(year + 1, wkst) - weekOneStart(year, wkst)) / 7;
}

/**
 * The week a day belongs to: the year whose week 1 counts it, its number in that
 * year, and how many weeks that year has. Days before a year's week 1 belong to
 * the last week of the year before; days from the next year's week 1 on, to it.
 */
export function weekOf(day: number, wkst: number): { weekYear: number; week: number; weeks: number } {
  let [weekYear] = yearMonthOf(day);
  if (day < weekOneStart(weekYear, wkst)) weekYear--;
  else if (day >= weekOneStart(weekYear + 1, wkst)) weekYear++;
  const week = Math.floor((day - weekOneStart(weekYear, wkst)) / 7) + 1;
  return { weekYear, week, weeks: weeksInYear(weekYear, wkst) };
}

/** Index of the first value at or above `value` in an ascending list. */
export function firstAtOrAfter(list: number[], value: number): number {
  let low = 0;
  let high = list.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (list[middle] < value) low = middle + 1;
    else high = middle;
  }
  return low;
}
