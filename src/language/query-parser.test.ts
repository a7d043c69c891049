import { DateTime } from "luxon";
import { describe, expect, test } from "vitest";
import { EngineError } from "../time/time-engine";
import type { CalendarChoice } from "./calendar-names";
import {
  formatMinutes,
  parseQuery,
  parseQueryNumber,
  parseTimeOfDay,
  QueryTape,
  takeAtCalendars,
  type QueryOptions,
  type SearchQuery,
  type TimeWindow,
} from "./query-parser";

const ZONE = "Europe/Berlin";
// Wednesday 4 March 2026, 10:00 in Berlin (UTC+1 until the end of March).
const WEDNESDAY = "2026-03-04T09:00:00Z";

/** Local midnight of a date in a zone, as the grammar writes it. */
const midnight = (date: string, zone = ZONE) => DateTime.fromISO(date, { zone }).toUTC().toISO()!;

function parse(text: string, opts: Partial<QueryOptions> = {}) {
  return parseQuery(text, { now: WEDNESDAY, timeZone: ZONE, ...opts });
}

const calendars: CalendarChoice[] = [
  { id: "fam", name: "Family" },
  { id: "work", name: "Work" },
  { id: "kids", name: "Kids" },
  { id: "travel", name: "Work Travel" },
  { id: "home", name: "Home", aliases: ["House"] },
  { id: "famous", name: "Famous" },
  { id: "cost", name: "C++ ${x} (|)" },
];

describe("numbers and times of day", () => {
  test.each<[string, number]>([
    ["3", 3],
    ["1.5", 1.5],
    ["An", 1],
    ["thirty", 30],
    ["FOURTEEN", 14],
    ["eleven", NaN],
    ["1.", NaN],
    ["", NaN],
    ["constructor", NaN],
  ])("parseQueryNumber(%j) is %d", (text, value) => {
    expect(parseQueryNumber(text)).toBe(value);
  });

  test.each<[string, number | undefined, number | null]>([
    ["noon", undefined, 720],
    [" Midnight ", undefined, 1440],
    ["12am", undefined, 0],
    ["12pm", undefined, 720],
    ["12a", undefined, 0],
    ["24", undefined, 1440],
    ["0", undefined, 0],
    ["5p", undefined, 1020],
    ["5 pm", undefined, 1020],
    [" 7:05AM ", undefined, 425],
    ["11pm", undefined, 1380],
    ["7:60", undefined, null],
    ["25", undefined, null],
    ["9:5", undefined, null],
    ["abc", undefined, null],
    // the afternoon shift of a second bare hour
    ["5", 540, 1020],
    ["1", 720, 780],
    ["9", 540, 1260],
    ["11", 600, 660],
    ["12", 700, 720],
    ["5pm", 1200, 1020],
    ["3am", 600, 180],
  ])("parseTimeOfDay(%j, %j) is %j", (text, start, minutes) => {
    expect(parseTimeOfDay(text, start)).toBe(minutes);
  });

  test.each<[number, string]>([
    [0, "00:00"],
    [65, "01:05"],
    [1439, "23:59"],
    [1440, "24:00"],
    [1470, "24:00"],
  ])("formatMinutes(%d) is %s", (minutes, text) => {
    expect(formatMinutes(minutes)).toBe(text);
  });
});

describe("durations of free-time lines", () => {
  test.each<[string, number, string[]]>([
    ["an hour and a half", 90, []],
    ["hour and a half", 90, []],
    ["half an hour", 30, []],
    ["half hour", 30, []],
    ["1.5h", 90, []],
    ["1.5 hours", 90, []],
    ["2h 15m", 135, []],
    ["2 hrs and 15 mins", 135, []],
    ["an hour", 60, []],
    ["two hours", 120, []],
    ["90 min", 90, []],
    ["45m", 45, []],
    ["0.75h", 45, []],
    ["0.01h", 1, []],
    // 2.675 h is 160.5 minutes; the half goes up despite float noise.
    ["2.675h", 161, []],
    ["0 minutes", 60, ["invalid-duration: using 60 minutes"]],
    ["0h", 60, ["invalid-duration: using 60 minutes"]],
    ["1h30", 60, ["assumed-duration: no duration given, using 60 minutes", 'ignored-text: "1h30"']],
  ])("free %s → %d minutes", (phrase, minutes, warnings) => {
    const { query, warnings: got } = parse(`free ${phrase}`);
    expect(query.kind).toBe("free-slots");
    expect((query as Extract<SearchQuery, { kind: "free-slots" }>).durationMinutes).toBe(minutes);
    expect(got).toEqual(warnings);
  });

  // Pinned: a length the duration phrases do not take is read by the date library as "now plus
  // that long", so the free time of the day it ends on is searched instead of the next seven days.
  test.each<[string, string]>([
    ["1000 minutes", "2026-03-05"],
    ["seven hours", "2026-03-04"],
  ])("free %s is no duration but the range of %s", (phrase, day) => {
    expect(parse(`free ${phrase}`)).toEqual({
      query: {
        kind: "free-slots",
        calendars: null,
        durationMinutes: 60,
        range: { from: midnight(day), to: expect.any(String), label: day },
        window: null,
      },
      warnings: ["assumed-duration: no duration given, using 60 minutes"],
    });
  });

  test("no duration and no window are read outside free-time lines", () => {
    expect(parse("dentist after 5")).toEqual({
      query: { kind: "text", text: "dentist after 5", calendars: null, range: null },
      warnings: [],
    });
    for (const text of ["dentist between 9 and 5", "dentist morning", "dentist before noon"]) {
      expect(parse(text).query).toEqual({ kind: "text", text, calendars: null, range: null });
    }
  });
});

describe("windows of free-time lines", () => {
  test.each<[string, TimeWindow | null, string?]>([
    ["between 9 and 5", { start: "09:00", end: "17:00" }],
    ["between 5 and 3", { start: "05:00", end: "15:00" }],
    ["between 9 and 9", { start: "09:00", end: "21:00" }],
    ["between 12 and 1", { start: "12:00", end: "13:00" }],
    ["between 9:30am and 11", { start: "09:30", end: "11:00" }],
    ["between 12am and 12pm", { start: "00:00", end: "12:00" }],
    ["between noon and midnight", { start: "12:00", end: "24:00" }],
    ["from 9 to 5", { start: "09:00", end: "17:00" }],
    ["from 9 - 5", { start: "09:00", end: "17:00" }],
    ["between 5pm and 3", null],
    ["between 8pm and 2am", null],
    ["between 25 and 3", null],
    // The invalid phrase ends the search: the later "morning" is not a window.
    ["between 5pm and 3 morning", null, "morning"],
    ["from 9-5", null, "9-5"],
    ["after 5", { start: "05:00", end: "24:00" }],
    ["after 5pm", { start: "17:00", end: "24:00" }],
    ["after midnight", { start: "24:00", end: "24:00" }],
    ["by midnight", { start: "00:00", end: "24:00" }],
    ["before noon", { start: "00:00", end: "12:00" }],
    ["until 3:30pm", { start: "00:00", end: "15:30" }],
    ["after 25", null],
    // An invalid "after" stays blanked and the next phrase is still tried.
    ["after 25 before 3pm", { start: "00:00", end: "15:00" }],
    ["after 7:60 mornings", { start: "06:00", end: "12:00" }],
    ["mornings", { start: "06:00", end: "12:00" }],
    ["Afternoon", { start: "12:00", end: "17:00" }],
    ["evening", { start: "17:00", end: "22:00" }],
  ])("free %s", (phrase, window, ignored) => {
    const { query, warnings } = parse(`free ${phrase}`);
    expect(query).toMatchObject({ kind: "free-slots", window });
    const ignoredWarning = warnings.find((w) => w.startsWith("ignored-text"));
    expect(ignoredWarning).toBe(ignored === undefined ? undefined : `ignored-text: "${ignored}"`);
  });
});

describe("ranges", () => {
  type Row = [string, string, string, string];
  test.each<Row>([
    ["next 2 weeks", "2026-03-04", "2026-03-18", "next 2 weeks"],
    ["in the next 3 days", "2026-03-04", "2026-03-07", "next 3 days"],
    ["next a week", "2026-03-04", "2026-03-11", "next 1 week"],
    ["over the next thirty days", "2026-03-04", "2026-04-03", "next 30 days"],
    ["within next one month", "2026-03-04", "2026-04-04", "next 1 month"],
    ["today", "2026-03-04", "2026-03-05", "today"],
    ["Tonight", "2026-03-04", "2026-03-05", "today"],
    ["tomorrow", "2026-03-05", "2026-03-06", "tomorrow"],
    ["YESTERDAY", "2026-03-03", "2026-03-04", "yesterday"],
    ["this week", "2026-03-02", "2026-03-09", "this week"],
    ["next week", "2026-03-09", "2026-03-16", "next week"],
    ["last week", "2026-02-23", "2026-03-02", "last week"],
    ["this month", "2026-03-01", "2026-04-01", "this month"],
    ["last month", "2026-02-01", "2026-03-01", "last month"],
    ["This Year", "2026-01-01", "2027-01-01", "this year"],
    ["next year", "2027-01-01", "2028-01-01", "next year"],
    ["this weekend", "2026-03-07", "2026-03-09", "this weekend"],
    ["next weekend", "2026-03-14", "2026-03-16", "next weekend"],
    ["last weekend", "2026-02-28", "2026-03-02", "last weekend"],
    ["march 15", "2026-03-15", "2026-03-16", "2026-03-15"],
    ["3/7", "2026-03-07", "2026-03-08", "2026-03-07"],
  ])("%s on a Wednesday", (phrase, from, to, label) => {
    const { query } = parse(phrase);
    expect(query).toMatchObject({ kind: "agenda", range: { from: midnight(from), to: midnight(to), label } });
  });

  test("next eight days is not a counted phrase", () => {
    const { query } = parse("next eight days");
    expect((query as { range: { label: string } | null }).range?.label).not.toBe("next 8 days");
  });

  test("a time alone is no range", () => {
    expect(parse("5pm").query).toEqual({ kind: "text", text: "5pm", calendars: null, range: null });
  });

  test("the first phrase kind that matches wins, the rest stays in the line", () => {
    expect(parse("today next week").query).toMatchObject({
      kind: "text",
      text: "next week",
      range: { label: "today" },
    });
  });

  // [today, phrase, from, to]; the week of Monday 2 March 2026.
  test.each<[string, string, string, string]>([
    ["2026-03-02", "monday", "2026-03-02", "2026-03-03"],
    ["2026-03-02", "this monday", "2026-03-02", "2026-03-03"],
    ["2026-03-02", "next monday", "2026-03-09", "2026-03-10"],
    ["2026-03-02", "sunday", "2026-03-08", "2026-03-09"],
    ["2026-03-02", "this weekend", "2026-03-07", "2026-03-09"],
    ["2026-03-03", "tues", "2026-03-03", "2026-03-04"],
    ["2026-03-03", "mon", "2026-03-09", "2026-03-10"],
    ["2026-03-04", "weds", "2026-03-04", "2026-03-05"],
    ["2026-03-04", "next wednesday", "2026-03-11", "2026-03-12"],
    ["2026-03-05", "thurs", "2026-03-05", "2026-03-06"],
    ["2026-03-05", "next thu", "2026-03-12", "2026-03-13"],
    ["2026-03-05", "thurday", "2026-03-05", "2026-03-06"],
    ["2026-03-05", "wed", "2026-03-11", "2026-03-12"],
    ["2026-03-06", "fri", "2026-03-06", "2026-03-07"],
    ["2026-03-06", "this weekend", "2026-03-07", "2026-03-09"],
    ["2026-03-07", "this weekend", "2026-03-07", "2026-03-09"],
    ["2026-03-07", "saturday", "2026-03-07", "2026-03-08"],
    ["2026-03-07", "friday", "2026-03-13", "2026-03-14"],
    ["2026-03-08", "this weekend", "2026-03-07", "2026-03-09"],
    ["2026-03-08", "next weekend", "2026-03-14", "2026-03-16"],
    ["2026-03-08", "monday", "2026-03-09", "2026-03-10"],
    ["2026-03-08", "sun", "2026-03-08", "2026-03-09"],
    ["2026-03-08", "next sunday", "2026-03-15", "2026-03-16"],
    ["2026-03-08", "this week", "2026-03-02", "2026-03-09"],
  ])("on %s, %s", (today, phrase, from, to) => {
    const now = DateTime.fromISO(`${today}T13:45`, { zone: ZONE }).toUTC().toISO()!;
    const { query } = parse(phrase, { now });
    expect(query).toMatchObject({ range: { from: midnight(from), to: midnight(to) } });
    if (/^(?:next |this )?[a-z]+$/.test(phrase) && !phrase.includes("week")) {
      expect(query).toMatchObject({ range: { label: from } });
    }
  });

  test("last does not bind to a weekday and stays in the line", () => {
    const monday = DateTime.fromISO("2026-03-02T08:00", { zone: ZONE }).toUTC().toISO()!;
    expect(parse("last monday", { now: monday }).query).toEqual({
      kind: "text",
      text: "last",
      calendars: null,
      range: { from: midnight("2026-03-02"), to: midnight("2026-03-03"), label: "2026-03-02" },
    });
    expect(parse("last monday").query).toMatchObject({ range: { label: "2026-03-09" } });
  });

  test.each<[number | undefined, string, string]>([
    [undefined, "2026-03-02", "2026-03-09"],
    [1, "2026-03-02", "2026-03-09"],
    [7, "2026-03-01", "2026-03-08"],
    [0, "2026-03-01", "2026-03-08"],
    [3, "2026-03-04", "2026-03-11"],
    [4, "2026-02-26", "2026-03-05"],
  ])("this week with weeks starting on %j", (weekStartsOn, from, to) => {
    expect(parse("this week", { weekStartsOn }).query).toMatchObject({
      range: { from: midnight(from), to: midnight(to) },
    });
  });

  test("weekends ignore the first day of the week", () => {
    expect(parse("this weekend", { weekStartsOn: 7 }).query).toMatchObject({
      range: { from: midnight("2026-03-07"), to: midnight("2026-03-09") },
    });
  });

  test.each<[string, string, string, string, string, string]>([
    // The day the clocks go forward is 23 hours long; the range still ends at the next midnight.
    ["America/New_York", "2026-03-08T15:00:00Z", "today", "2026-03-08", "2026-03-09", "today"],
    ["America/New_York", "2026-11-01T15:00:00Z", "today", "2026-11-01", "2026-11-02", "today"],
    ["Europe/Berlin", "2026-03-27T12:00:00Z", "this week", "2026-03-23", "2026-03-30", "this week"],
    ["Europe/Berlin", "2026-03-27T12:00:00Z", "next 3 days", "2026-03-27", "2026-03-30", "next 3 days"],
    ["Europe/Berlin", "2026-10-24T12:00:00Z", "tomorrow", "2026-10-25", "2026-10-26", "tomorrow"],
    // Late evening in the zone is already the next day in UTC.
    ["Pacific/Auckland", "2026-06-10T13:00:00Z", "today", "2026-06-11", "2026-06-12", "today"],
    ["America/Los_Angeles", "2026-06-11T05:00:00Z", "tomorrow", "2026-06-11", "2026-06-12", "tomorrow"],
  ])("in %s at %s, %s", (zone, now, phrase, from, to, label) => {
    expect(parseQuery(phrase, { now, timeZone: zone }).query).toMatchObject({
      range: { from: midnight(from, zone), to: midnight(to, zone), label },
    });
  });

  test("a free-form date is read in the user's zone, not the machine's", () => {
    const { query } = parseQuery("lunch Aug 3", { now: "2026-03-04T09:00:00Z", timeZone: "Asia/Tokyo" });
    expect(query).toMatchObject({
      kind: "text",
      text: "lunch",
      range: { from: "2026-08-02T15:00:00.000Z", to: "2026-08-03T15:00:00.000Z", label: "2026-08-03" },
    });
  });
});

describe("calendars", () => {
  const refs = (names: string[], ids: string[], unresolved: string[] = [], ambiguous: unknown[] = []) => ({
    names,
    ids,
    unresolved,
    ambiguous,
  });

  test.each<[string, unknown, string[]]>([
    ["find 1h free on Family+Work Thursday", refs(["Family", "Work"], ["fam", "work"]), []],
    ["free family & kids tomorrow", refs(["family", "kids"], ["fam", "kids"]), []],
    ["show me Kids, Family and Work next week", refs(["Kids", "Family", "Work"], ["kids", "fam", "work"]), []],
    ["what's on Work Travel", refs(["Work Travel"], ["travel"]), []],
    ["what's on work   travel", refs(["work travel"], ["travel"]), []],
    ["free house tomorrow", refs(["house"], ["home"]), []],
    ["free C++ ${x} (|) tomorrow", refs(["C++ ${x} (|)"], ["cost"]), []],
    ["@Work and @Home", refs(["Work", "Home"], ["work", "home"]), []],
    ["@Kids+Work @Home", refs(["Kids", "Work", "Home"], ["kids", "work", "home"]), []],
    ['what\'s on @"Work Travel"', refs(["Work Travel"], ["travel"]), []],
    ["on @work.", refs(["work"], ["work"]), []],
    ["@3pm", refs(["3pm"], [], ["3pm"]), ['unknown-calendar: "3pm"']],
    ["what's on @Nope", refs(["Nope"], [], ["Nope"]), ['unknown-calendar: "Nope"']],
    [
      "what's on @Fam",
      refs(["Fam"], [], [], [{ name: "Fam", candidates: ["fam", "famous"] }]),
      ['ambiguous-calendar: "Fam" matches 2 calendars'],
    ],
    [
      "what's on @Nope+Fam @Nope",
      refs(["Nope", "Fam", "Nope"], [], ["Nope", "Nope"], [{ name: "Fam", candidates: ["fam", "famous"] }]),
      ['unknown-calendar: "Nope"', 'unknown-calendar: "Nope"', 'ambiguous-calendar: "Fam" matches 2 calendars'],
    ],
    ["Family dinner", null, []],
    ["email@work", null, []],
    // An "@" group hides the bare names of the same line.
    ["free @Kids family", refs(["Kids"], ["kids"]), ['ignored-text: "family"']],
    // A name inside a longer word is no name.
    ["what's on Homework", null, []],
    // A group that names nothing is still a group, so bare names are not looked for.
    ['free @" " Work tomorrow', null, ['ignored-text: "Work"']],
  ])("%s", (text, expected, warnings) => {
    const result = parse(text, { calendars });
    expect(result.query.calendars).toEqual(expected);
    expect(result.warnings.filter((w) => !w.startsWith("assumed-duration"))).toEqual(warnings);
  });

  test("without a calendar list, names are collected, not resolved, and bare names are not looked for", () => {
    expect(parse("what's on @Kids+Nope")).toEqual({
      query: { kind: "agenda", calendars: refs(["Kids", "Nope"], []), range: expect.anything(), text: null },
      warnings: [],
    });
    expect(parse("what's on Kids").query).toMatchObject({ calendars: null, text: "Kids" });
  });

  test("an empty list resolves nothing and warns for every name", () => {
    const result = parse("what's on @Kids family", { calendars: [] });
    expect(result.query.calendars).toEqual(refs(["Kids"], [], ["Kids"]));
    expect(result.warnings).toEqual(['unknown-calendar: "Kids"']);
  });

  test("every group is blanked with its trailing punctuation, leaving the rest in place", () => {
    const tape = new QueryTape("see @a+b- and @c. then");
    expect(takeAtCalendars(tape)).toEqual(["a", "b", "c"]);
    expect(tape.text).toBe("see       and     then");
    expect(takeAtCalendars(new QueryTape("no groups"))).toBeNull();
  });
});

describe("kinds and warnings", () => {
  const today = { from: midnight("2026-03-04"), to: midnight("2026-03-05"), label: "today" };
  const tomorrow = { from: midnight("2026-03-05"), to: midnight("2026-03-06"), label: "tomorrow" };
  const week7 = { from: midnight("2026-03-04"), to: midnight("2026-03-11"), label: "next 7 days" };
  const assumed = "assumed-duration: no duration given, using 60 minutes";

  test.each<[string, SearchQuery, string[]]>([
    ["", { kind: "text", text: "", calendars: null, range: null }, ["empty-query"]],
    ["   ", { kind: "text", text: "", calendars: null, range: null }, ["empty-query"]],
    ["?", { kind: "text", text: "?", calendars: null, range: null }, []],
    ["dentist", { kind: "text", text: "dentist", calendars: null, range: null }, []],
    ["dentist  tomorrow", { kind: "text", text: "dentist", calendars: null, range: tomorrow }, []],
    ["is the dentist on?", { kind: "text", text: "is the dentist on?", calendars: null, range: null }, []],
    ["tomorrow", { kind: "agenda", calendars: null, range: tomorrow, text: null }, []],
    ["on tomorrow?", { kind: "agenda", calendars: null, range: tomorrow, text: null }, []],
    ["what's on today", { kind: "agenda", calendars: null, range: today, text: null }, []],
    ["What’s on?", { kind: "agenda", calendars: null, range: today, text: null }, []],
    ["what's on dentist", { kind: "agenda", calendars: null, range: today, text: "dentist" }, []],
    [
      "show me dentist appointments tomorrow",
      { kind: "agenda", calendars: null, range: tomorrow, text: "dentist appointments" },
      [],
    ],
    ["do we have anything - tomorrow", { kind: "agenda", calendars: null, range: tomorrow, text: null }, []],
    ["free", { kind: "free-slots", calendars: null, durationMinutes: 60, range: week7, window: null }, [assumed]],
    [
      "free tomorrow lunch",
      { kind: "free-slots", calendars: null, durationMinutes: 60, range: tomorrow, window: null },
      [assumed, 'ignored-text: "lunch"'],
    ],
    [
      "any open slots tomorrow?",
      { kind: "free-slots", calendars: null, durationMinutes: 60, range: tomorrow, window: null },
      [assumed],
    ],
    [
      "Free  time, tomorrow!",
      { kind: "free-slots", calendars: null, durationMinutes: 60, range: tomorrow, window: null },
      [assumed],
    ],
    [
      "availability tomorrow morning for 30 minutes",
      {
        kind: "free-slots",
        calendars: null,
        durationMinutes: 30,
        range: tomorrow,
        window: { start: "06:00", end: "12:00" },
      },
      [],
    ],
    [
      "what's free today",
      { kind: "free-slots", calendars: null, durationMinutes: 60, range: today, window: null },
      [assumed],
    ],
    // "open" alone is no free-time word
    ["open tickets", { kind: "text", text: "open tickets", calendars: null, range: null }, []],
    ["freedom", { kind: "text", text: "freedom", calendars: null, range: null }, []],
  ])("%j", (text, query, warnings) => {
    expect(parse(text)).toEqual({ query, warnings });
  });

  test("the question and free-time tests see the whole line, before any phrase is taken", () => {
    // "@show" is a calendar group, yet the line still begins with a question word.
    expect(parse("show @Kids").query.kind).toBe("agenda");
    expect(parse("@free").query.kind).toBe("free-slots");
  });

  // Whole readings of lines that name calendars; [now, line, query].
  const thursday = "2026-03-05T09:00:00Z";
  const refsOf = (names: string[], ids: string[]) => ({ names, ids, unresolved: [], ambiguous: [] });
  test.each<[string, string, SearchQuery]>([
    [
      WEDNESDAY,
      "find 1h free on Family+Work Thursday",
      {
        kind: "free-slots",
        calendars: refsOf(["Family", "Work"], ["fam", "work"]),
        durationMinutes: 60,
        range: { from: midnight("2026-03-05"), to: midnight("2026-03-06"), label: "2026-03-05" },
        window: null,
      },
    ],
    [
      thursday,
      "find 1h free on Family+Work Thursday",
      {
        kind: "free-slots",
        calendars: refsOf(["Family", "Work"], ["fam", "work"]),
        durationMinutes: 60,
        range: { from: midnight("2026-03-05"), to: midnight("2026-03-06"), label: "2026-03-05" },
        window: null,
      },
    ],
    [
      WEDNESDAY,
      "what's on @Kids this week",
      {
        kind: "agenda",
        calendars: refsOf(["Kids"], ["kids"]),
        range: { from: midnight("2026-03-02"), to: midnight("2026-03-09"), label: "this week" },
        text: null,
      },
    ],
    [WEDNESDAY, "@Work", { kind: "agenda", calendars: refsOf(["Work"], ["work"]), range: today, text: null }],
  ])("at %s, %j with calendars", (now, text, query) => {
    expect(
      parseQuery(text, {
        now,
        timeZone: ZONE,
        calendars: [
          { id: "fam", name: "Family" },
          { id: "work", name: "Work" },
          { id: "kids", name: "Kids" },
        ],
      }),
    ).toEqual({ query, warnings: [] });
  });

  test("warnings come in the order they arise", () => {
    expect(parse("free @Nope 0 minutes tomorrow extra", { calendars }).warnings).toEqual([
      'unknown-calendar: "Nope"',
      "invalid-duration: using 60 minutes",
      'ignored-text: "extra"',
    ]);
  });

  test("fields come in the stated order", () => {
    expect(Object.keys(parse("free").query)).toEqual(["kind", "calendars", "durationMinutes", "range", "window"]);
    expect(Object.keys(parse("tomorrow").query)).toEqual(["kind", "calendars", "range", "text"]);
    expect(Object.keys(parse("x").query)).toEqual(["kind", "text", "calendars", "range"]);
    expect(Object.keys(parse("tomorrow").query.range!)).toEqual(["from", "to", "label"]);
  });

  test("the line is read in NFC form", () => {
    const decomposed = "cafe\u0301 tomorrow";
    expect(parse(decomposed).query).toMatchObject({ kind: "text", text: "caf\u00e9", range: tomorrow });
  });
});

describe("options", () => {
  test.each<[Partial<QueryOptions>, string]>([
    [{ timeZone: "Mars/Olympus" }, "invalid-zone"],
    [{ timeZone: "local" }, "invalid-zone"],
    [{ timeZone: "" }, "invalid-zone"],
    [{ now: "2026-03-04T10:00:00" }, "invalid-instant"],
    [{ now: "yesterday" }, "invalid-instant"],
  ])("%j raises %s", (opts, code) => {
    let error: unknown;
    try {
      parse("free tomorrow", opts);
    } catch (e) {
      error = e;
    }
    expect(error).toBeInstanceOf(EngineError);
    expect((error as EngineError).code).toBe(code);
  });

  test("an offset other than Z is the same instant", () => {
    expect(parse("today", { now: "2026-03-04T23:30:00+01:00" }).query).toMatchObject({
      range: { from: midnight("2026-03-04") },
    });
  });
});

describe("awkward input", () => {
  test.each<[string, string]>([
    ["free ".repeat(400), "free-slots"],
    ["a".repeat(5000), "text"],
    ["@" + "a+".repeat(1000), "text"],
    ["between 1 and ".repeat(200), "text"],
    ["\uD800 free \uDFFF", "free-slots"],
    ["(((( [[[ ${x} \\", "text"],
    ["@", "text"],
    ["@@@ ++", "text"],
  ])("awkward line %# reads without failing", (text, kind) => {
    expect(parse(text, { calendars }).query.kind).toBe(kind);
  });

  // Pinned: a count of zero is accepted and gives a range with no days in it.
  test("next 0 days is an empty range", () => {
    expect(parse("next 0 days").query).toMatchObject({
      kind: "agenda",
      range: { from: midnight("2026-03-04"), to: midnight("2026-03-04"), label: "next 0 days" },
    });
  });
});
