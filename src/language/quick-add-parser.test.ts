import { describe, expect, test } from "vitest";
import { EngineError } from "../time/time-engine";
import type { CalendarChoice } from "./calendar-names";
import { parseQuickAdd, type DependencySpec, type QuickAddParse } from "./quick-add-parser";

// Wednesday 2025-06-11 10:30 in Berlin.
const NOW = "2025-06-11T08:30:00Z";
const ZONE = "Europe/Berlin";
const CALENDARS: CalendarChoice[] = [
  { id: "cal-work", name: "Work" },
  { id: "cal-home", name: "Home" },
  { id: "cal-workouts", name: "Workouts" },
];

type Reading = Omit<QuickAddParse, "tokens">;
const blank: Reading = {
  title: "",
  due: null,
  recurrence: null,
  rrule: null,
  project: null,
  calendar: null,
  priority: null,
  dependency: null,
  dependencies: [],
  lead: null,
  nag: null,
  calendarRefs: null,
  calendarId: null,
  placement: null,
  warnings: [],
};

function reading(text: string, calendars?: CalendarChoice[]): Reading {
  const { tokens: _tokens, ...rest } = parseQuickAdd(text, { now: NOW, timeZone: ZONE, calendars });
  return rest;
}

const deps = (...found: DependencySpec[]) => ({ dependency: found[0], dependencies: found, lead: found[0].lead });
const byTitle = (text: string, lead = {}, relation: "before" | "after" = "before"): DependencySpec => ({
  anchor: { kind: "title", text },
  lead,
  relation,
});
const refs = (
  names: string[],
  ids: string[],
  unresolved: string[] = [],
  ambiguous: Array<{ name: string; candidates: string[] }> = [],
) => ({ names, ids, unresolved, ambiguous });

const EMPTY = "empty-title";

describe("parseQuickAdd: the steps before the dates", () => {
  test.each<[string, Partial<Reading>, CalendarChoice[]?]>([
    ["", { warnings: [EMPTY] }],
    ["   ", { warnings: [EMPTY] }],
    ["tomorrow p1", { due: { date: "2025-06-12" }, priority: 1, warnings: [EMPTY] }],
    [
      "Buy milk p1 !2",
      { title: "Buy milk!2", priority: 1, warnings: ["multiple-priorities: only the first priority was used"] },
    ],
    [
      "a !3 b P4 c p2",
      { title: "a b P4 c p2", priority: 3, warnings: ["multiple-priorities: only the first priority was used"] },
    ],
    ["call mum p4", { title: "call mum", priority: 4 }],
    ["!4 call mum", { title: "call mum", priority: 4 }],
    ["!!1", { title: "!!1" }],
    ["p5", { title: "p5" }],
    ["mp3", { title: "mp3" }],
    ["p1!", { title: "p1!" }],
    ["#work #home", { title: "#home", project: "work", warnings: ["multiple-projects: only the first # was used"] }],
    ["#123 fix", { title: "#123 fix" }],
    ["#“123” fix", { title: "fix", project: "123" }],
    ["#“Big Project” kickoff", { title: "kickoff", project: "Big Project" }],
    ['#"Q3 plan" draft', { title: "draft", project: "Q3 plan" }],
    ["x#y", { title: "x#y" }],
    ["review #launch.", { title: "review.", project: "launch" }],
    ["ship #v1.2-rc", { title: "ship", project: "v1.2-rc" }],
    ["#日本語 メモ", { title: "メモ", project: "日本語" }],
    [
      "@work+home",
      {
        calendar: "work",
        calendarRefs: refs(["work", "home"], ["cal-work", "cal-home"]),
        calendarId: "cal-work",
        warnings: ["multiple-calendars: an item goes on one calendar; only the first was used as the target", EMPTY],
      },
      CALENDARS,
    ],
    [
      "@work @home",
      {
        title: "@home",
        calendar: "work",
        calendarRefs: refs(["work"], ["cal-work"]),
        calendarId: "cal-work",
        warnings: ["multiple-calendars: only the first @ was used"],
      },
      CALENDARS,
    ],
    [
      "@wo",
      {
        calendar: "wo",
        calendarRefs: refs(["wo"], [], [], [{ name: "wo", candidates: ["cal-work", "cal-workouts"] }]),
        warnings: ['ambiguous-calendar: "wo" matches 2 calendars', EMPTY],
      },
      CALENDARS,
    ],
    [
      "gym @Workou",
      {
        title: "gym",
        calendar: "Workou",
        calendarRefs: refs(["Workou"], ["cal-workouts"]),
        calendarId: "cal-workouts",
      },
      CALENDARS,
    ],
    [
      "@Nope+work",
      {
        calendar: "Nope",
        calendarRefs: refs(["Nope", "work"], ["cal-work"], ["Nope"]),
        warnings: [
          'unknown-calendar: "Nope"',
          "multiple-calendars: an item goes on one calendar; only the first was used as the target",
          EMPTY,
        ],
      },
      CALENDARS,
    ],
    ["@nowhere", { calendar: "nowhere", warnings: [EMPTY] }],
    [
      "@nowhere",
      {
        calendar: "nowhere",
        calendarRefs: refs(["nowhere"], [], ["nowhere"]),
        warnings: ['unknown-calendar: "nowhere"', EMPTY],
      },
      [],
    ],
    [
      'plan @"Team + Friends"',
      {
        title: "plan",
        calendar: "Team + Friends",
        calendarRefs: refs(["Team + Friends"], [], ["Team + Friends"]),
        warnings: ['unknown-calendar: "Team + Friends"'],
      },
      CALENDARS,
    ],
    [
      "lunch on @home.",
      { title: "lunch on.", calendar: "home", calendarRefs: refs(["home"], ["cal-home"]), calendarId: "cal-home" },
      CALENDARS,
    ],
    ["mail me@work.com", { title: "mail me@work.com" }, CALENDARS],
    ["call @3pm", { title: "call", due: { dateTime: "2025-06-11T13:00:00.000Z" } }, CALENDARS],
    [
      "Prepare slides 2 days before “Board meeting”",
      { title: "Prepare slides", ...deps(byTitle("Board meeting", { days: 2 })) },
    ],
    [
      "Book hotel the week before ‘Trip’ and 1 day after task:T1",
      {
        title: "Book hotel",
        ...deps(byTitle("Trip", { weeks: 1 }), {
          anchor: { kind: "id", type: "task", id: "T1" },
          lead: { days: 1 },
          relation: "after",
        }),
      },
    ],
    [
      "Due 1 hour before evt:abc",
      {
        ...deps({ anchor: { kind: "id", type: "event", id: "abc" }, lead: { hours: 1 }, relation: "before" }),
        warnings: [EMPTY],
      },
    ],
    ["Call Sam before “Review”", { title: "Call Sam", ...deps(byTitle("Review")) }],
    ["Email Adam before “Review”", { title: "Email Adam", ...deps(byTitle("Review")) }],
    [
      'pack 1 hour and 30 min ahead of "Flight" then a couple of days prior to EVENT:e-9',
      {
        title: "pack",
        ...deps(byTitle("Flight", { hours: 1, minutes: 30 }), {
          anchor: { kind: "id", type: "event", id: "e-9" },
          lead: { days: 2 },
          relation: "before",
        }),
      },
    ],
    ["notes the day after 'Offsite'", { title: "notes", ...deps(byTitle("Offsite", { days: 1 }, "after")) }],
    ['draft the month before "  Launch  "', { title: "draft", ...deps(byTitle("Launch", { months: 1 })) }],
    [
      "after my last meeting on @work",
      {
        placement: { relation: "after", which: "last", calendars: refs(["work"], ["cal-work"]), day: "2025-06-11" },
        warnings: [EMPTY],
      },
      CALENDARS,
    ],
    [
      "stretch after our final event in @gym",
      {
        title: "stretch",
        placement: { relation: "after", which: "last", calendars: refs(["gym"], [], ["gym"]), day: "2025-06-11" },
        warnings: ['unknown-calendar: "gym"'],
      },
      CALENDARS,
    ],
    [
      "recap after my last meeting on @work tomorrow",
      {
        title: "recap",
        due: { date: "2025-06-12" },
        placement: { relation: "after", which: "last", calendars: refs(["work"], []), day: "2025-06-12" },
      },
    ],
    [
      "before the first call",
      { placement: { relation: "before", which: "first", calendars: null, day: "2025-06-11" }, warnings: [EMPTY] },
    ],
    ["before the first lecture", { title: "before the first lecture" }],
    ["nag me daily until done", { nag: "daily-until-done", warnings: [EMPTY] }],
    ["keep nagging", { nag: "daily-until-done", warnings: [EMPTY] }],
    ["no nags", { nag: "off", warnings: [EMPTY] }],
    ["silently", { nag: "off", warnings: [EMPTY] }],
    ["file taxes no nagging keep nagging me", { title: "file taxes", nag: "daily-until-done" }],
    ["asap", { title: "asap", nag: "daily-until-done" }],
    ["fix it asap no nag", { title: "fix it asap", nag: "off" }],
    ["run daily nagging", { title: "run", nag: "daily-until-done" }],
    ["Call “Mom tomorrow”", { title: "Call “Mom tomorrow”" }],
    ['Read "p1 #tag @cal daily" now', { title: 'Read "p1 #tag @cal daily" now' }, CALENDARS],
  ])("%j", (text, expected, calendars) => {
    expect(reading(text, calendars)).toEqual({ ...blank, ...expected });
  });

  test("nine dependency phrases give eight; the ninth stays in the title", () => {
    const line = Array.from({ length: 9 }, (_, i) => `t${i} before "E${i}"`).join(" ");
    const result = reading(line);
    expect(result.dependencies.map((d) => d.anchor)).toEqual(
      Array.from({ length: 8 }, (_, i) => ({ kind: "title", text: `E${i}` })),
    );
    expect(result.title).toBe('t0 t1 t2 t3 t4 t5 t6 t7 t8 before "E8"');
  });
});

describe("parseQuickAdd: tokens", () => {
  test.each<[string, QuickAddParse["tokens"]]>([
    [
      "Book hotel the week before ‘Trip’ and 1 day after task:T1 p2",
      [
        { kind: "dependency", text: "the week before ‘Trip’", start: 11, end: 33 },
        { kind: "dependency", text: "and 1 day after task:T1", start: 34, end: 57 },
        { kind: "priority", text: "p2", start: 58, end: 60 },
      ],
    ],
    [
      "p1 standup every weekday at 9am #team @work.",
      [
        { kind: "priority", text: "p1", start: 0, end: 2 },
        { kind: "recurrence", text: "every weekday", start: 11, end: 24 },
        { kind: "date", text: "at 9am", start: 25, end: 31 },
        { kind: "project", text: "#team", start: 32, end: 37 },
        { kind: "calendar", text: "@work", start: 38, end: 43 },
      ],
    ],
    [
      "every day for 10 times until friday keep nagging silently",
      [
        { kind: "recurrence", text: "every day", start: 0, end: 9 },
        { kind: "recurrence-modifier", text: "for 10 times", start: 10, end: 22 },
        { kind: "recurrence-modifier", text: "until friday", start: 23, end: 35 },
        { kind: "nag", text: "keep nagging", start: 36, end: 48 },
        { kind: "nag", text: "silently", start: 49, end: 57 },
      ],
    ],
    [
      "ping before the first call due on the 15th",
      [
        { kind: "placement", text: "before the first call", start: 5, end: 26 },
        { kind: "date", text: "due on the 15th", start: 27, end: 42 },
      ],
    ],
    ["call @3pm", [{ kind: "date", text: "@3pm", start: 5, end: 9 }]],
  ])("%j", (text, tokens) => {
    expect(parseQuickAdd(text, { now: NOW, timeZone: ZONE }).tokens).toEqual(tokens);
  });

  test("positions count UTF-16 units of the composed line", () => {
    // "e" + combining acute composes into one unit; the emoji takes two.
    const result = parseQuickAdd("Cafe\u0301 😀 p1", { now: NOW, timeZone: ZONE });
    expect(result.title).toBe("Caf\u00e9 😀");
    expect(result.tokens).toEqual([{ kind: "priority", text: "p1", start: 8, end: 10 }]);
  });

  test("a result lists its sixteen fields in order", () => {
    expect(Object.keys(parseQuickAdd("x", { now: NOW, timeZone: ZONE }))).toEqual([
      "title",
      "due",
      "recurrence",
      "rrule",
      "project",
      "calendar",
      "priority",
      "dependency",
      "dependencies",
      "lead",
      "nag",
      "calendarRefs",
      "calendarId",
      "placement",
      "tokens",
      "warnings",
    ]);
  });
});

describe("parseQuickAdd: options", () => {
  test.each<[string, { now: unknown; timeZone: unknown }, string, string]>([
    ["unknown zone", { now: NOW, timeZone: "Mars/Olympus" }, "invalid-zone", "Unknown IANA time zone: Mars/Olympus"],
    ["empty zone", { now: NOW, timeZone: "" }, "invalid-zone", "Unknown IANA time zone: "],
    [
      "now without offset",
      { now: "2025-06-11T10:30", timeZone: ZONE },
      "invalid-instant",
      "Instant must be ISO-8601 with offset or Z: 2025-06-11T10:30",
    ],
    [
      "now that is no moment",
      { now: "2025-02-30T10:00Z", timeZone: ZONE },
      "invalid-instant",
      "Invalid instant: 2025-02-30T10:00Z",
    ],
  ])("%s raises EngineError", (_label, options, code, message) => {
    let error: unknown;
    try {
      parseQuickAdd("anything", options as never);
    } catch (e) {
      error = e;
    }
    expect(error).toBeInstanceOf(EngineError);
    expect({ code: (error as EngineError).code, message: (error as EngineError).message }).toEqual({ code, message });
  });

  test("the reading depends only on the options, not on when or where it runs", () => {
    const a = parseQuickAdd("lunch tomorrow at noon", { now: "2025-06-11T08:30:00Z", timeZone: "Asia/Tokyo" });
    const b = parseQuickAdd("lunch tomorrow at noon", { now: "2025-06-11T17:30:00+09:00", timeZone: "Asia/Tokyo" });
    expect(a.due).toEqual({ dateTime: "2025-06-12T03:00:00.000Z" });
    expect(b).toEqual(a);
  });
});

describe("parseQuickAdd: readings that follow from the step order", () => {
  test.each<[string, Partial<Reading>, CalendarChoice[]?]>([
    // The calendar tag is consumed first; the date library then merges "tomorrow" and "3pm"
    // across the blanked tag, and that merged phrase is not free, so it is dropped whole.
    ["tomorrow @work 3pm", { title: "tomorrow 3pm", calendar: "work" }],
    // A quoted name after "+" is protected before the calendar step: the group ends at "+".
    [
      'x @work+"Team"',
      { title: 'x +"Team"', calendar: "work", calendarRefs: refs(["work"], ["cal-work"]), calendarId: "cal-work" },
      CALENDARS,
    ],
    // "until done" is a nag phrase, taken before the recurrence steps can read an until date.
    ["water daily until done", { title: "water", nag: "daily-until-done" }],
    // The dependency step runs first, so the "before" of a deadline-like phrase names an anchor.
    ["submit before 'Friday'", { title: "submit", ...deps(byTitle("Friday")) }],
    // The priority step runs before the project step, so "#p1" is a priority and a lone "#".
    ["#p1 thing", { title: "# thing", priority: 1 }],
    // A year of five digits is no date: the phrase stays whole in the title, and a later time is due.
    ["Open the capsule on 1 January 10000", { title: "Open the capsule on 1 January 10000" }],
    ["on 1 Jan 99999 at 3pm", { title: "on 1 Jan 99999", due: { dateTime: "2025-06-11T13:00:00.000Z" } }],
    ["pay 1000 on 1 January 2026", { title: "pay 1000", due: { date: "2026-01-01" } }],
  ])("%j", (text, expected, calendars) => {
    expect(reading(text, calendars)).toEqual({ ...blank, ...expected });
  });
});

describe("parseQuickAdd: lines over 200 characters read their dates at either end", () => {
  const notes = "notes on who brings what to the offsite, 2 rooms and 3 boxes; ".repeat(5).trimEnd();
  test.each<[string, Partial<Reading>, [string, string]]>([
    [
      `call mum tomorrow at 3pm ${notes}`,
      { due: { dateTime: "2025-06-12T13:00:00.000Z" } },
      ["call mum notes on who", "2 rooms and 3 boxes"],
    ],
    [
      `${notes} call mum tomorrow at 3pm`,
      { due: { dateTime: "2025-06-12T13:00:00.000Z" } },
      ["notes on", "; call mum"],
    ],
    [
      `every monday at 9am ${notes} until june 30`,
      { due: { dateTime: "2025-06-16T07:00:00.000Z" }, rrule: "FREQ=WEEKLY;BYDAY=MO;UNTIL=20250630T215959Z" },
      ["notes on", "3 boxes"],
    ],
    [
      `tomorrow ${notes} friday`,
      { due: { date: "2025-06-12" }, warnings: ['extra-date: "friday" left in title'] },
      ["notes on", "; friday"],
    ],
    [
      `${notes} in 2 hours p1 @Work`,
      { due: { dateTime: "2025-06-11T10:30:00.000Z" }, priority: 1, calendarId: "cal-work" },
      ["notes on", "3 boxes"],
    ],
  ])("%#", (text, expected, [titleStart, titleEnd]) => {
    expect(text.length).toBeGreaterThan(300);
    const result = reading(text, CALENDARS);
    expect(result).toMatchObject({ rrule: null, priority: null, warnings: [], ...expected });
    expect(result.title.startsWith(titleStart) && result.title.endsWith(titleEnd)).toBe(true);
  });
});
