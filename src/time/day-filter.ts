// Which days of a year may hold an occurrence of a rule: those that pass its
// day parts (BYMONTH, BYMONTHDAY, BYYEARDAY, BYWEEKNO, BYDAY) and, for rules of
// days or longer, its INTERVAL phase. A year's days depend only on its shape
// (its length, the weekday of its first day and, for week numbers, the lengths
// of the years beside it), so each shape is worked out once per rule.
import { dayNumber, isLeap, mod, weekdayOf, weekOneStart, weekStartOf, weeksInYear, yearLength } from "./calendar";
import { DAILY, MONTHLY, WEEKLY, YEARLY, startDayOf, type Options } from "./rule-options";

interface DayParts {
  months: Set<number> | null;
  monthDays: Set<number> | null;
  yearDays: Set<number> | null;
  weekNumbers: Set<number> | null;
  plainWeekdays: Set<number> | null;
  /** [weekday, n] pairs: the n-th such weekday of the month or year (from its end when negative). */
  numberedWeekdays: number[][] | null;
  /** Numbered weekdays count within the month, except in a yearly rule without BYMONTH. */
  numberedInYear: boolean;
  wkst: number;
}

export function dayParts(options: Options): DayParts {
  const months = options.bymonth?.length ? new Set(options.bymonth) : null;
  const monthDays = [...(options.bymonthday ?? []), ...(options.bynmonthday ?? [])];
  return {
    months,
    monthDays: monthDays.length ? new Set(monthDays) : null,
    yearDays: options.byyearday?.length ? new Set(options.byyearday) : null,
    weekNumbers: options.byweekno?.length ? new Set(options.byweekno) : null,
    plainWeekdays: options.byweekday?.length ? new Set(options.byweekday) : null,
    numberedWeekdays: options.bynweekday?.length ? options.bynweekday : null,
    numberedInYear: options.freq === YEARLY && months === null,
    wkst: options.wkst,
  };
}

interface AllowedDay {
  /** Day of the year, from 0. */
  offset: number;
  month: number;
}

/** The days of one year that pass every day part; each BYxxx limits, BYDAY values add up. */
export function allowedInYear(parts: DayParts, year: number): AllowedDay[] {
  const allowed: AllowedDay[] = [];
  const first = dayNumber(year, 1, 1);
  const daysInYear = yearLength(year);
  const monthLengths = [31, isLeap(year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];
  // The weeks of the year, of the one before (its last week) and of the one after (its week 1).
  let weekNumberOf: ((day: number) => boolean) | null = null;
  if (parts.weekNumbers) {
    const wanted = parts.weekNumbers;
    const [thisWeekOne, nextWeekOne] = [weekOneStart(year, parts.wkst), weekOneStart(year + 1, parts.wkst)];
    const weeksBefore = weeksInYear(year - 1, parts.wkst);
    const weeksHere = (nextWeekOne - thisWeekOne) / 7;
    const weeksAfter = weeksInYear(year + 1, parts.wkst);
    const counts = (week: number, weeks: number) => wanted.has(week) || wanted.has(week - weeks - 1);
    const lastBefore = counts(weeksBefore, weeksBefore);
    const firstAfter = counts(1, weeksAfter);
    weekNumberOf = (day) => {
      if (day < thisWeekOne) return lastBefore;
      if (day >= nextWeekOne) return firstAfter;
      return counts(Math.floor((day - thisWeekOne) / 7) + 1, weeksHere);
    };
  }
  let offset = 0;
  for (let month = 1; month <= 12; month++) {
    const daysInMonth = monthLengths[month - 1];
    for (let dayOfMonth = 1; dayOfMonth <= daysInMonth; dayOfMonth++, offset++) {
      if (parts.months && !parts.months.has(month)) continue;
      if (parts.monthDays && !parts.monthDays.has(dayOfMonth) && !parts.monthDays.has(dayOfMonth - daysInMonth - 1))
        continue;
      if (parts.yearDays && !parts.yearDays.has(offset + 1) && !parts.yearDays.has(offset - daysInYear)) continue;
      if (weekNumberOf && !weekNumberOf(first + offset)) continue;
      if (parts.plainWeekdays || parts.numberedWeekdays) {
        const weekday = weekdayOf(first + offset);
        const [at, span] = parts.numberedInYear ? [offset + 1, daysInYear] : [dayOfMonth, daysInMonth];
        const fromStart = Math.ceil(at / 7);
        const fromEnd = -Math.ceil((span - at + 1) / 7);
        const plain = parts.plainWeekdays?.has(weekday) ?? false;
        const numbered =
          parts.numberedWeekdays?.some(([w, n]) => w === weekday && (n === fromStart || n === fromEnd)) ?? false;
        if (!plain && !numbered) continue;
      }
      allowed.push({ offset, month });
    }
  }
  return allowed;
}

/** What decides a year's allowed days: its length, its first weekday, and with week numbers its neighbours' lengths. */
function yearShapeKey(year: number, withNeighbours: boolean): string {
  const own = `${isLeap(year) ? "L" : "C"}${weekdayOf(dayNumber(year, 1, 1))}`;
  return withNeighbours ? `${own}${isLeap(year - 1) ? "L" : "C"}${isLeap(year + 1) ? "L" : "C"}` : own;
}

// Years 2000 to 2399 hold every shape of year, neighbours included.
const SHAPE_SAMPLE_FIRST = 2000;
const SHAPE_SAMPLE_END = 2400;

/** One year of each shape within the sample span (the first that has it), with and without neighbours. */
const sampleYears = new Map<boolean, number[]>();
function shapeSamples(withNeighbours: boolean): number[] {
  let years = sampleYears.get(withNeighbours);
  if (years === undefined) {
    const seen = new Set<string>();
    years = [];
    for (let year = SHAPE_SAMPLE_FIRST; year < SHAPE_SAMPLE_END; year++) {
      const key = yearShapeKey(year, withNeighbours);
      if (!seen.has(key)) {
        seen.add(key);
        years.push(year);
      }
    }
    sampleYears.set(withNeighbours, years);
  }
  return years;
}

/** Day numbers of each year that pass the day parts, without any phase (for sub-daily rules). */
export function makePlainDayFilter(options: Options): (year: number) => number[] {
  const parts = dayParts(options);
  const byShape = new Map<string, number[]>();
  const byYear = new Map<number, number[]>();
  return (year) => {
    let days = byYear.get(year);
    if (days !== undefined) return days;
    const key = yearShapeKey(year, parts.weekNumbers !== null);
    let offsets = byShape.get(key);
    if (offsets === undefined) byShape.set(key, (offsets = allowedInYear(parts, year).map((a) => a.offset)));
    const first = dayNumber(year, 1, 1);
    byYear.set(year, (days = offsets.map((offset) => first + offset)));
    return days;
  };
}

export interface DayFilter {
  /** Day numbers of a year that pass the day parts and lie in phase (from a week before the start, unless `beforeStart`). */
  daysOf(year: number, beforeStart?: boolean): number[];
  /** How many days of a year after the start's pass: it depends on the year's shape and phase alone. */
  dayCountOf(year: number): number;
  /** The most days one period can offer to BYSETPOS, over every shape of year. */
  mostDaysInPeriod(): number;
  /** True when no year of any shape has a single allowed day. */
  noDayInAnyYear(): boolean;
}

/** The day filter of a rule of days or longer. */
export function makeDayFilter(options: Options): DayFilter {
  const parts = dayParts(options);
  const withNeighbours = parts.weekNumbers !== null;
  const shapes = new Map<string, AllowedDay[]>();
  const shapeOf = (year: number) => {
    const key = yearShapeKey(year, withNeighbours);
    let allowed = shapes.get(key);
    if (allowed === undefined) shapes.set(key, (allowed = allowedInYear(parts, year)));
    return allowed;
  };
  const startDay = startDayOf(options);
  const startYear = options.dtstart.getUTCFullYear();
  const startMonthIndex = startYear * 12 + options.dtstart.getUTCMonth();
  const startWeek = weekStartOf(startDay, options.wkst);
  const interval = options.interval;
  const inPhase = (year: number, month: number, day: number): boolean => {
    switch (options.freq) {
      case YEARLY:
        return mod(year - startYear, interval) === 0;
      case MONTHLY:
        return mod(year * 12 + month - 1 - startMonthIndex, interval) === 0;
      case WEEKLY:
        return mod(Math.floor((day - startWeek) / 7), interval) === 0;
      default:
        return mod(day - startDay, interval) === 0;
    }
  };
  const daysOf = (year: number, beforeStart = false) => {
    const first = dayNumber(year, 1, 1);
    const days: number[] = [];
    for (const { offset, month } of shapeOf(year)) {
      const day = first + offset;
      if ((beforeStart || day >= startDay - 7) && inPhase(year, month, day)) days.push(day);
    }
    return days;
  };
  const noDayInAnyYear = (): boolean => {
    for (const year of shapeSamples(withNeighbours)) if (shapeOf(year).length > 0) return false;
    return true;
  };
  let mostDays: number | undefined;
  const mostDaysInPeriod = (): number => {
    if (options.freq === WEEKLY) return parts.plainWeekdays ? parts.plainWeekdays.size : 7;
    if (options.freq === DAILY) return 1;
    if (mostDays !== undefined) return mostDays;
    let most = 0;
    // A year's days depend on its shape alone: each shape is looked at once.
    for (const year of shapeSamples(withNeighbours)) {
      const allowed = shapeOf(year);
      if (options.freq === YEARLY) most = Math.max(most, allowed.length);
      else {
        const perMonth = new Array<number>(13).fill(0);
        for (const a of allowed) perMonth[a.month]++;
        most = Math.max(most, ...perMonth);
      }
    }
    return (mostDays = most);
  };
  const counts = new Map<string, number>();
  const dayCountOf = (year: number): number => {
    const first = dayNumber(year, 1, 1);
    const phase = [
      mod(year - startYear, interval),
      mod(year * 12 - startMonthIndex, interval),
      mod(first - startWeek, 7 * interval),
      mod(first - startDay, interval),
    ][options.freq];
    const key = `${yearShapeKey(year, withNeighbours)}:${phase}`;
    let count = counts.get(key);
    if (count === undefined) counts.set(key, (count = daysOf(year).length));
    return count;
  };
  return { daysOf, dayCountOf, mostDaysInPeriod, noDayInAnyYear };
}
