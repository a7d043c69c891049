import { describe, expect, test } from "vitest";
import { parseQuickAdd, type QuickAddParse } from "./quick-add-parser";
import { buildRrule, intervalPart, monthDayValue, recurrenceRules, unitFrequency } from "./recurrence-phrases";

// Wednesday 2025-06-11 10:30 in Berlin (08:30 UTC).
const NOW = "2025-06-11T08:30:00Z";
const ZONE = "Europe/Berlin";
const EMPTY = "empty-title";

type Schedule = Pick<QuickAddParse, "title" | "due" | "recurrence" | "rrule" | "warnings">;

function schedule(text: string, now = NOW, timeZone = ZONE): Schedule {
  const { title, due, recurrence, rrule, warnings } = parseQuickAdd(text, { now, timeZone });
  return { title, due, recurrence, rrule, warnings };
}

const date = (d: string) => ({ date: d });
const at = (iso: string) => ({ dateTime: iso });
const ruled = (rrule: string) => ({ recurrence: { kind: "rrule" as const, rrule }, rrule });
const after = (every: Record<string, number>) => ({
  recurrence: { kind: "after-completion" as const, every },
  rrule: null,
});

describe("recurrence and date phrases", () => {
  test.each<[string, Schedule]>([
    [
      "water plants every! 3 days",
      { title: "water plants", due: date("2025-06-11"), ...after({ days: 3 }), warnings: [] },
    ],
    [
      "review every 2 weeks after completion",
      { title: "review", due: date("2025-06-11"), ...after({ weeks: 2 }), warnings: [] },
    ],
    ["stretch every! hour", { title: "stretch", due: date("2025-06-11"), ...after({ hours: 1 }), warnings: [] }],
    [
      "mow every month from when i'm done",
      { title: "mow from when i'm done", due: date("2025-06-11"), ...ruled("FREQ=MONTHLY"), warnings: [] },
    ],
    [
      "clean every two weeks after it's done",
      { title: "clean", due: date("2025-06-11"), ...after({ weeks: 2 }), warnings: [] },
    ],
    [
      "team sync the first monday",
      { title: "team sync", due: date("2025-07-07"), ...ruled("FREQ=MONTHLY;BYDAY=1MO"), warnings: [] },
    ],
    [
      "every 2nd tuesday",
      { title: "", due: date("2025-07-08"), ...ruled("FREQ=MONTHLY;BYDAY=2TU"), warnings: [EMPTY] },
    ],
    [
      "review on the last friday of the month",
      { title: "review", due: date("2025-06-27"), ...ruled("FREQ=MONTHLY;BYDAY=-1FR"), warnings: [] },
    ],
    [
      "rent every month on the 1st",
      { title: "rent", due: date("2025-07-01"), ...ruled("FREQ=MONTHLY;BYMONTHDAY=1"), warnings: [] },
    ],
    [
      "bills every 2 months on the 15th",
      { title: "bills", due: date("2025-06-15"), ...ruled("FREQ=MONTHLY;INTERVAL=2;BYMONTHDAY=15"), warnings: [] },
    ],
    [
      "pay card on the last day of every month",
      { title: "pay card", due: date("2025-06-30"), ...ruled("FREQ=MONTHLY;BYMONTHDAY=-1"), warnings: [] },
    ],
    [
      "invoice every 20th",
      { title: "invoice", due: date("2025-06-20"), ...ruled("FREQ=MONTHLY;BYMONTHDAY=20"), warnings: [] },
    ],
    [
      "birthday every year on march 3",
      { title: "birthday", due: date("2026-03-03"), ...ruled("FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=3"), warnings: [] },
    ],
    [
      "every jan 5th",
      { title: "", due: date("2026-01-05"), ...ruled("FREQ=YEARLY;BYMONTH=1;BYMONTHDAY=5"), warnings: [EMPTY] },
    ],
    [
      "every 5th of jan",
      { title: "", due: date("2026-01-05"), ...ruled("FREQ=YEARLY;BYMONTH=1;BYMONTHDAY=5"), warnings: [EMPTY] },
    ],
    [
      "every sept. 09",
      { title: "", due: date("2025-09-09"), ...ruled("FREQ=YEARLY;BYMONTH=9;BYMONTHDAY=9"), warnings: [EMPTY] },
    ],
    [
      "standup every weekday at 9am",
      {
        title: "standup",
        due: at("2025-06-12T07:00:00.000Z"),
        ...ruled("FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR"),
        warnings: [],
      },
    ],
    [
      "brunch every weekend",
      { title: "brunch", due: date("2025-06-14"), ...ruled("FREQ=WEEKLY;BYDAY=SA,SU"), warnings: [] },
    ],
    [
      "gym every mon, wed and fri at 7am",
      { title: "gym", due: at("2025-06-13T05:00:00.000Z"), ...ruled("FREQ=WEEKLY;BYDAY=MO,WE,FR"), warnings: [] },
    ],
    [
      "1:1 every other thursday",
      { title: "1:1", due: date("2025-06-12"), ...ruled("FREQ=WEEKLY;INTERVAL=2;BYDAY=TH"), warnings: [] },
    ],
    [
      "sync every 3 weeks on tue & thu",
      { title: "sync", due: date("2025-06-12"), ...ruled("FREQ=WEEKLY;INTERVAL=3;BYDAY=TU,TH"), warnings: [] },
    ],
    [
      "sync fortnightly on friday",
      { title: "sync", due: date("2025-06-13"), ...ruled("FREQ=WEEKLY;INTERVAL=2;BYDAY=FR"), warnings: [] },
    ],
    ["call mom tues", { title: "call mom", due: date("2025-06-17"), ...ruled("FREQ=WEEKLY;BYDAY=TU"), warnings: [] }],
    ["call mom tue", { title: "call mom tue", due: null, recurrence: null, rrule: null, warnings: [] }],
    ["call mom tuesday", { title: "call mom", due: date("2025-06-17"), recurrence: null, rrule: null, warnings: [] }],
    [
      "swim on mondays and thursdays",
      { title: "swim", due: date("2025-06-12"), ...ruled("FREQ=WEEKLY;BYDAY=MO,TH"), warnings: [] },
    ],
    [
      "commute weekdays",
      { title: "commute", due: date("2025-06-11"), ...ruled("FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR"), warnings: [] },
    ],
    ["hike on weekends", { title: "hike", due: date("2025-06-14"), ...ruled("FREQ=WEEKLY;BYDAY=SA,SU"), warnings: [] }],
    ["every other week", { title: "", due: date("2025-06-11"), ...ruled("FREQ=WEEKLY;INTERVAL=2"), warnings: [EMPTY] }],
    ["every 0 days", { title: "", due: date("2025-06-11"), ...ruled("FREQ=DAILY"), warnings: [EMPTY] }],
    ["every 1 day", { title: "", due: date("2025-06-11"), ...ruled("FREQ=DAILY"), warnings: [EMPTY] }],
    ["every a day", { title: "", due: date("2025-06-11"), ...ruled("FREQ=DAILY"), warnings: [EMPTY] }],
    [
      "quarterly report",
      { title: "report", due: date("2025-06-11"), ...ruled("FREQ=MONTHLY;INTERVAL=3"), warnings: [] },
    ],
    ["taxes annually", { title: "taxes", due: date("2025-06-11"), ...ruled("FREQ=YEARLY"), warnings: [] }],
    ["bi-weekly", { title: "", due: date("2025-06-11"), ...ruled("FREQ=WEEKLY;INTERVAL=2"), warnings: [EMPTY] }],
    ["bi-weekly on monday", { title: "bi", due: date("2025-06-16"), ...ruled("FREQ=WEEKLY;BYDAY=MO"), warnings: [] }],
    [
      "every day for 10 times",
      { title: "", due: date("2025-06-11"), ...ruled("FREQ=DAILY;COUNT=10"), warnings: [EMPTY] },
    ],
    ["every day for 0 times", { title: "", due: date("2025-06-11"), ...ruled("FREQ=DAILY"), warnings: [EMPTY] }],
    ["every day three times", { title: "three times", due: date("2025-06-11"), ...ruled("FREQ=DAILY"), warnings: [] }],
    ["every! day 3 times", { title: "3 times", due: date("2025-06-11"), ...after({ days: 1 }), warnings: [] }],
    [
      "every day 3 times until friday",
      {
        title: "",
        due: null,
        recurrence: null,
        rrule: null,
        warnings: ["invalid-recurrence: COUNT and UNTIL are mutually exclusive", EMPTY],
      },
    ],
    [
      "every day until june 30",
      { title: "", due: date("2025-06-11"), ...ruled("FREQ=DAILY;UNTIL=20250630"), warnings: [EMPTY] },
    ],
    [
      "every day at 9am until june 30",
      {
        title: "",
        due: at("2025-06-12T07:00:00.000Z"),
        ...ruled("FREQ=DAILY;UNTIL=20250630T215959Z"),
        warnings: [EMPTY],
      },
    ],
    [
      "every day until end of month",
      { title: "", due: date("2025-06-11"), ...ruled("FREQ=DAILY;UNTIL=20250630"), warnings: [EMPTY] },
    ],
    [
      "check mail hourly until tomorrow",
      {
        title: "check mail",
        due: at("2025-06-11T08:30:00.000Z"),
        ...ruled("FREQ=HOURLY;UNTIL=20250612T215959Z"),
        warnings: [],
      },
    ],
    [
      "every monday starting july 7",
      { title: "", due: date("2025-07-07"), ...ruled("FREQ=WEEKLY;BYDAY=MO"), warnings: [EMPTY] },
    ],
    [
      "every monday from july 7 until july 31",
      { title: "", due: date("2025-07-07"), ...ruled("FREQ=WEEKLY;BYDAY=MO;UNTIL=20250731"), warnings: [EMPTY] },
    ],
    [
      "every day at 9am starting monday",
      { title: "", due: at("2025-06-16T07:00:00.000Z"), ...ruled("FREQ=DAILY"), warnings: [EMPTY] },
    ],
    [
      "every day starting tomorrow at 9am",
      { title: "", due: date("2025-06-12"), ...ruled("FREQ=DAILY"), warnings: [EMPTY] },
    ],
    // The due day also starts the series, so its morning time is not moved to tomorrow.
    [
      "every day tomorrow at 8am",
      { title: "", due: at("2025-06-12T06:00:00.000Z"), ...ruled("FREQ=DAILY"), warnings: [EMPTY] },
    ],
    [
      "every day today at 8am",
      { title: "", due: at("2025-06-11T06:00:00.000Z"), ...ruled("FREQ=DAILY"), warnings: [EMPTY] },
    ],
    ["every! 2 weeks until friday", { title: "", due: date("2025-06-11"), ...after({ weeks: 2 }), warnings: [EMPTY] }],
    ["every! week starting monday", { title: "", due: date("2025-06-16"), ...after({ weeks: 1 }), warnings: [EMPTY] }],
    ["every! week friday", { title: "", due: date("2025-06-13"), ...after({ weeks: 1 }), warnings: [EMPTY] }],
    [
      "check mail hourly",
      { title: "check mail", due: at("2025-06-11T08:30:00.000Z"), ...ruled("FREQ=HOURLY"), warnings: [] },
    ],
    [
      "check mail hourly at 3pm",
      { title: "check mail", due: at("2025-06-11T08:30:00.000Z"), ...ruled("FREQ=HOURLY"), warnings: [] },
    ],
    [
      "check mail hourly starting friday",
      { title: "check mail", due: at("2025-06-12T22:00:00.000Z"), ...ruled("FREQ=HOURLY"), warnings: [] },
    ],
    [
      "every feb 30",
      {
        title: "",
        due: null,
        ...ruled("FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30"),
        warnings: ["recurrence-has-no-occurrences", EMPTY],
      },
    ],
    [
      "lunch tomorrow and friday",
      {
        title: "lunch and friday",
        due: date("2025-06-12"),
        recurrence: null,
        rrule: null,
        warnings: ['extra-date: "friday" left in title'],
      },
    ],
    [
      "call back in 30 minutes",
      { title: "call back", due: at("2025-06-11T09:00:00.000Z"), recurrence: null, rrule: null, warnings: [] },
    ],
    [
      "call back in two hrs",
      { title: "call back", due: at("2025-06-11T10:30:00.000Z"), recurrence: null, rrule: null, warnings: [] },
    ],
    [
      "report eod",
      { title: "report", due: at("2025-06-11T15:00:00.000Z"), recurrence: null, rrule: null, warnings: [] },
    ],
    [
      "by end of week",
      { title: "", due: at("2025-06-13T15:00:00.000Z"), recurrence: null, rrule: null, warnings: [EMPTY] },
    ],
    [
      "finish before the end of the month",
      { title: "finish", due: at("2025-06-30T15:00:00.000Z"), recurrence: null, rrule: null, warnings: [] },
    ],
    ["eom", { title: "", due: at("2025-06-30T15:00:00.000Z"), recurrence: null, rrule: null, warnings: [EMPTY] }],
    ["call @3pm", { title: "call", due: at("2025-06-11T13:00:00.000Z"), recurrence: null, rrule: null, warnings: [] }],
    [
      "dentist on friday at 3pm",
      { title: "dentist", due: at("2025-06-13T13:00:00.000Z"), recurrence: null, rrule: null, warnings: [] },
    ],
    [
      "pay rent due on the 15th",
      { title: "pay rent", due: date("2025-06-15"), recurrence: null, rrule: null, warnings: [] },
    ],
    // The date library's phrase starts at "15th"; "the" is no connector, so it stays.
    [
      "party on the 15th of june",
      { title: "party on the", due: date("2025-06-15"), recurrence: null, rrule: null, warnings: [] },
    ],
    [
      "dinner tonight",
      { title: "dinner", due: at("2025-06-11T20:00:00.000Z"), recurrence: null, rrule: null, warnings: [] },
    ],
    [
      "trip friday until monday",
      {
        title: "trip until monday",
        due: date("2025-06-13"),
        recurrence: null,
        rrule: null,
        warnings: ['extra-date: "monday" left in title'],
      },
    ],
    ["I may call", { title: "I may call", due: null, recurrence: null, rrule: null, warnings: [] }],
    ["sat", { title: "sat", due: null, recurrence: null, rrule: null, warnings: [] }],
    ["call now", { title: "call now", due: null, recurrence: null, rrule: null, warnings: [] }],
    ["saturday", { title: "", due: date("2025-06-14"), recurrence: null, rrule: null, warnings: [EMPTY] }],
    ["review today's notes", { title: "review today's notes", due: null, recurrence: null, rrule: null, warnings: [] }],
    ["review today’s notes", { title: "review today’s notes", due: null, recurrence: null, rrule: null, warnings: [] }],
    [
      "review notes today",
      { title: "review notes", due: date("2025-06-11"), recurrence: null, rrule: null, warnings: [] },
    ],
    // Protected quotes and consumed spans hide their words from the date library.
    [
      'read "tomorrow never dies"',
      { title: 'read "tomorrow never dies"', due: null, recurrence: null, rrule: null, warnings: [] },
    ],
  ])("%j", (text, expected) => {
    expect(schedule(text)).toEqual(expected);
  });
});

describe("fixtures that move now", () => {
  const berlin = (local: string) => new Date(`${local}+02:00`).toISOString();
  test.each<[string, string, string, Schedule["due"]]>([
    ["eod before 17:00", berlin("2025-06-11T16:59:00"), "report eod", at("2025-06-11T15:00:00.000Z")],
    ["eod at 17:00", berlin("2025-06-11T17:00:00"), "report eod", at("2025-06-11T21:59:00.000Z")],
    ["eod after 17:00", berlin("2025-06-11T18:00:00"), "report eod", at("2025-06-11T21:59:00.000Z")],
    ["eow on a Friday morning", berlin("2025-06-13T09:00:00"), "by end of week", at("2025-06-13T15:00:00.000Z")],
    ["eow on a Friday evening", berlin("2025-06-13T19:00:00"), "eow", at("2025-06-13T21:59:00.000Z")],
    ["eow on a Saturday", berlin("2025-06-14T09:00:00"), "by end of week", at("2025-06-20T15:00:00.000Z")],
    ["eow on a Sunday", berlin("2025-06-15T09:00:00"), "EOW", at("2025-06-20T15:00:00.000Z")],
    ["eom on the last day of a month", berlin("2025-06-30T18:00:00"), "eom", at("2025-06-30T21:59:00.000Z")],
    [
      "eom on the last day of a month before 17:00",
      berlin("2025-06-30T09:00:00"),
      "end of month",
      at("2025-06-30T15:00:00.000Z"),
    ],
    ["the 31st on 10 February", "2025-02-10T09:00:00Z", "the 31st", date("2025-03-31")],
    ["the 30th on 10 February", "2025-02-10T09:00:00Z", "pay on the 30th", date("2025-03-30")],
    ["the 10th on 10 February is today", "2025-02-10T09:00:00Z", "the 10th", date("2025-02-10")],
    ["the 31st on the last day of a month", berlin("2025-06-30T09:00:00"), "the 31st", date("2025-07-31")],
    [
      "in 30 minutes keeps seconds and milliseconds",
      "2025-06-11T08:30:15.250Z",
      "call in 30 minutes",
      at("2025-06-11T09:00:15.250Z"),
    ],
    ["in 90 mins", "2025-06-11T08:30:59.999Z", "in 90 mins", at("2025-06-11T10:00:59.999Z")],
  ])("%s", (_label, now, text, due) => {
    expect(schedule(text, now).due).toEqual(due);
  });
});

describe("a clock-change day in Berlin", () => {
  test.each<[string, string, string, Schedule["due"], string | null]>([
    // 2025-03-30: 02:00 CET jumps to 03:00 CEST; a skipped time moves forward by the jump.
    ["skipped time", "2025-03-29T12:00:00Z", "tomorrow at 2:30am", at("2025-03-30T01:30:00.000Z"), null],
    [
      "daily rule at a skipped time",
      "2025-03-29T12:00:00Z",
      "every day at 2:30am",
      at("2025-03-30T01:30:00.000Z"),
      "FREQ=DAILY",
    ],
    ["exact hours across the jump", "2025-03-30T00:30:00Z", "in 3 hours", at("2025-03-30T03:30:00.000Z"), null],
    ["eod on the short day", "2025-03-30T08:00:00Z", "eod", at("2025-03-30T15:00:00.000Z"), null],
    [
      "daily rule keeps local 09:00 after the change",
      "2025-03-29T12:00:00Z",
      "every day at 9am",
      at("2025-03-30T07:00:00.000Z"),
      "FREQ=DAILY",
    ],
    // 2025-10-26: 03:00 CEST goes back to 02:00 CET; a repeated time takes its first instant.
    ["repeated time", "2025-10-25T12:00:00Z", "tomorrow at 2:30am", at("2025-10-26T00:30:00.000Z"), null],
    [
      "daily until, on the long day",
      "2025-10-25T12:00:00Z",
      "every day at 9am until tomorrow",
      at("2025-10-26T08:00:00.000Z"),
      "FREQ=DAILY;UNTIL=20251026T225959Z",
    ],
    [
      "hourly from the start of the long day",
      "2025-10-25T12:00:00Z",
      "hourly starting tomorrow",
      at("2025-10-25T22:00:00.000Z"),
      "FREQ=HOURLY",
    ],
  ])("%s", (_label, now, text, due, rrule) => {
    const result = schedule(text, now);
    expect([result.due, result.rrule]).toEqual([due, rrule]);
  });
});

describe("rule helpers", () => {
  test.each<[string | undefined, string | undefined]>([
    [undefined, undefined],
    ["other", "2"],
    ["OTHER", "2"],
    ["1", undefined],
    ["a", undefined],
    ["0", undefined],
    ["three", "3"],
    ["a couple of", "2"],
    ["0012", "12"],
  ])("intervalPart(%j) = %j", (word, part) => {
    expect(intervalPart(word)).toBe(part);
  });

  test("monthDayValue, unitFrequency and buildRrule", () => {
    expect(["1st", "31st", "last day", "Last  Day", "09th"].map(monthDayValue)).toEqual(["1", "31", "-1", "-1", "9"]);
    expect(["hour", "days", "week", "months", "years"].map(unitFrequency)).toEqual([
      "HOURLY",
      "DAILY",
      "WEEKLY",
      "MONTHLY",
      "YEARLY",
    ]);
    expect(
      buildRrule({ UNTIL: "20250630", BYDAY: "MO,WE", COUNT: "", INTERVAL: "2", FREQ: "WEEKLY", BYMONTH: undefined }),
    ).toBe("FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;UNTIL=20250630");
    expect(buildRrule({ FREQ: "YEARLY", BYMONTHDAY: "3", BYMONTH: "3", COUNT: "4" })).toBe(
      "FREQ=YEARLY;BYMONTH=3;BYMONTHDAY=3;COUNT=4",
    );
  });

  test("the rule table holds eighteen rules, each global and case-blind", () => {
    expect(recurrenceRules).toHaveLength(18);
    for (const { re } of recurrenceRules) expect(re.flags).toBe("gi");
  });

  test("an earlier rule wins wherever its match lies", () => {
    // Rule 3 (ordinal weekday) comes before rule 14 (every N units), though it lies later in the line.
    expect(schedule("every 2 days and the first monday").rrule).toBe("FREQ=MONTHLY;BYDAY=1MO");
  });
});
