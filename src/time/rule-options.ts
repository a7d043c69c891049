// The recurrence library as the walk uses it. The library reads the RRULE text
// (RRule.parseString) and fills in, in `rule.options`, what the rule leaves to
// its start; everything after that is this module's siblings' own walk. What is
// relied on from `rule.options` (rule-options.test.ts fails when an upgrade
// changes any of it):
//  - `freq` numbered YEARLY 0 … SECONDLY 6; `interval`; `count` or null; `wkst`
//    and weekdays numbered Monday 0 … Sunday 6; `dtstart` as given;
//  - `bymonthday` holding the positive days of the month, `bynmonthday` the
//    negative ones; `byweekday` the plain weekdays, `bynweekday` the numbered
//    ones as [weekday, n] pairs; `bymonth`, `byyearday`, `byweekno`, `bysetpos`
//    as lists or null, in the order written;
//  - `byhour`, `byminute` and `bysecond` filled in from the start when absent
//    (for frequencies coarser than the part), in the order written, not sorted;
//  - with no day part at all: `byweekday` the start's weekday for WEEKLY,
//    `bymonthday` the start's day for MONTHLY, and for YEARLY `bymonthday` the
//    start's day and `bymonth` the start's month unless given.
// The library's own walk (`_iter`) is not used: it builds a day's times in list
// order, intersects plain and numbered weekdays, counts a weekly rule's first
// week from its start's day and reads a position beyond a period's set as its
// first member.
import * as rruleModule from "rrule";
import type { DateTime } from "luxon";
import { DAY_MS, utcMs } from "./calendar";

// rrule ships CommonJS for Node and ES modules for bundlers; take the class from either shape.
// Only the class is read, member by member, so that a bundle keeps none of the rest.
export const RRule: typeof rruleModule.RRule =
  (rruleModule as { RRule?: typeof rruleModule.RRule }).RRule ??
  (rruleModule as unknown as { default: typeof rruleModule }).default.RRule;

export type Rule = InstanceType<typeof RRule>;
export type Options = Rule["options"];

export const YEARLY = 0;
export const MONTHLY = 1;
export const WEEKLY = 2;
export const DAILY = 3;
export const HOURLY = 4;
export const MINUTELY = 5;
export const SECONDLY = 6;

/** Seconds in one step of each frequency finer than a week, indexed by frequency. */
export const FREQ_SECONDS = [0, 0, 0, 86_400, 3600, 60, 1];

/** The first instant on the rule clock after the last one walked to (the year 9999 ends the walk). */
const END_OF_WALK_MS = utcMs(10000, 1, 1);

/** Turns an occurrence on the rule clock into the moment it stands for when that qualifies, else null. */
export type OccurrenceTest = (date: Date) => DateTime | null;

/** The last instant on the rule clock that may hold an occurrence. */
export function endOfWalkMs(options: Options): number {
  return Math.min(END_OF_WALK_MS - 1, options.until ? options.until.getTime() : Infinity);
}

export function startDayOf(options: Options): number {
  return Math.floor(options.dtstart.getTime() / DAY_MS);
}

/** A list in ascending order without repeats, or every value below `all` when the list is empty or absent. */
export function ascending(values: number[] | null | undefined, all: number): number[] {
  if (!values || values.length === 0) return [...Array(all).keys()];
  return [...new Set(values)].sort((a, b) => a - b);
}
