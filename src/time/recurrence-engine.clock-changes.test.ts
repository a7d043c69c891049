// Series at clock changes, stepped as a caller steps through them: each occurrence is asked
// for after the one before (an all-day one after the start of its day), never inclusively.
// Transition instants from zdump -v: New York 2025-03-09T07:00Z (02:00 → 03:00) and
// 2026-11-01T06:00Z (02:00 → 01:00); Berlin 2025-03-30T01:00Z (02:00 → 03:00); Lord Howe
// 2025-10-04T15:30Z (02:00 → 02:30); Santiago 2025-09-07T04:00Z (00:00 → 01:00); Havana
// 2025-03-09T05:00Z (00:00 → 01:00) and 2025-11-02T05:00Z (01:00 → 00:00); Beirut
// 2025-03-29T22:00Z (00:00 → 01:00).
import type { EventTime } from "../data/types";
import { nextOccurrence, type RecurrenceSeries } from "./recurrence-engine";
import { ENVIRONMENTS, pinEnvironment } from "./environments-test-helpers";
import { NY, floating } from "./recurrence-engine-test-helpers";
import { parseIsoDate, toUtcIso } from "./time-engine";

const SANTIAGO = "America/Santiago";

/** The first occurrences after `after`, each found from the one before; null ends the series. */
function stepThrough(series: RecurrenceSeries, after: string, howMany: number): (string | null)[] {
  const found: (string | null)[] = [];
  for (let asked = after; found.length < howMany;) {
    const occurrence = nextOccurrence(series, asked);
    if (occurrence === null) return [...found, null];
    const start = occurrence.start as { date?: string; dateTime?: string };
    found.push(start.date ?? start.dateTime!);
    asked = start.date !== undefined ? toUtcIso(parseIsoDate(start.date, series.timeZone))! : start.dateTime!;
  }
  return found;
}

describe.each(ENVIRONMENTS)("recurrence at clock changes ($label)", (env) => {
  pinEnvironment(env);

  // [what it shows, zone, start, rule, after, occurrences in order]
  const cases: [string, string, EventTime, string, string, (string | null)[]][] = [
    [
      "a daily start in the skipped hour keeps its 02:30 after the skipped day",
      NY,
      floating("2025-03-09T02:30", NY),
      "FREQ=DAILY",
      "2025-03-09T00:00:00Z",
      ["2025-03-09T07:30:00.000Z", "2025-03-10T06:30:00.000Z", "2025-03-11T06:30:00.000Z"],
    ],
    [
      "a weekly start in Berlin's skipped hour",
      "Europe/Berlin",
      floating("2025-03-30T02:30", "Europe/Berlin"),
      "FREQ=WEEKLY",
      "2025-03-29T00:00:00Z",
      ["2025-03-30T01:30:00.000Z", "2025-04-06T00:30:00.000Z", "2025-04-13T00:30:00.000Z"],
    ],
    [
      "a start in Lord Howe's skipped half hour: 02:45 on that day, 02:15 after",
      "Australia/Lord_Howe",
      floating("2025-10-05T02:15", "Australia/Lord_Howe"),
      "FREQ=DAILY",
      "2025-10-04T00:00:00Z",
      ["2025-10-04T15:45:00.000Z", "2025-10-05T15:15:00.000Z"],
    ],
    [
      "a start in Santiago's skipped midnight hour: 01:30 on that day, 00:30 after",
      SANTIAGO,
      floating("2025-09-07T00:30", SANTIAGO),
      "FREQ=DAILY",
      "2025-09-06T12:00:00Z",
      ["2025-09-07T04:30:00.000Z", "2025-09-08T03:30:00.000Z"],
    ],
    [
      "a skipped start written under another name of the zone keeps its 02:30 too",
      NY,
      floating("2025-03-09T02:30", "US/Eastern"),
      "FREQ=DAILY",
      "2025-03-09T00:00:00Z",
      ["2025-03-09T07:30:00.000Z", "2025-03-10T06:30:00.000Z"],
    ],
    [
      "a start written in another zone takes its wall clock in the series zone (03:30 in New York)",
      NY,
      floating("2025-03-09T07:30", "Europe/London"),
      "FREQ=DAILY",
      "2025-03-09T00:00:00Z",
      ["2025-03-09T07:30:00.000Z", "2025-03-10T07:30:00.000Z"],
    ],
    [
      "a time of day that names the skipped start keeps the skipped day",
      NY,
      floating("2025-03-09T02:30", NY),
      "FREQ=DAILY;BYHOUR=2;BYMINUTE=30",
      "2025-03-09T00:00:00Z",
      ["2025-03-09T07:30:00.000Z", "2025-03-10T06:30:00.000Z"],
    ],
    [
      "steps of 15 minutes in hour 2 keep the skipped day's steps",
      NY,
      floating("2025-03-09T02:30", NY),
      "FREQ=MINUTELY;INTERVAL=15;BYHOUR=2",
      "2025-03-09T00:00:00Z",
      ["2025-03-09T07:30:00.000Z", "2025-03-09T07:45:00.000Z", "2025-03-10T06:00:00.000Z"],
    ],
    [
      "a 24-hour step from the skipped start stays 24 elapsed hours",
      NY,
      floating("2025-03-09T02:30", NY),
      "FREQ=HOURLY;INTERVAL=24",
      "2025-03-09T00:00:00Z",
      ["2025-03-09T07:30:00.000Z", "2025-03-10T07:30:00.000Z"],
    ],
    [
      "both picks of the skipped day, earliest instant first",
      NY,
      floating("2025-03-08T02:45", NY),
      "FREQ=DAILY;BYHOUR=2,3;BYMINUTE=15,45;BYSETPOS=2,3",
      "2025-03-08T12:00:00Z",
      ["2025-03-09T07:15:00.000Z", "2025-03-09T07:45:00.000Z", "2025-03-10T06:45:00.000Z"],
    ],
    [
      "an all-day daily series across a day without midnight gives each date once",
      SANTIAGO,
      { date: "2025-09-06" },
      "FREQ=DAILY",
      "2025-09-06T00:00:00Z",
      ["2025-09-06", "2025-09-07", "2025-09-08", "2025-09-09"],
    ],
    [
      "an all-day daily series from a day without midnight gives each date once",
      SANTIAGO,
      { date: "2025-09-07" },
      "FREQ=DAILY",
      "2025-09-07T00:00:00Z",
      ["2025-09-07", "2025-09-08", "2025-09-09"],
    ],
    [
      "an all-day weekly series from a day without midnight",
      SANTIAGO,
      { date: "2025-09-07" },
      "FREQ=WEEKLY",
      "2025-09-07T00:00:00Z",
      ["2025-09-07", "2025-09-14", "2025-09-21"],
    ],
    [
      "an all-day series in Havana, whose spring change skips midnight",
      "America/Havana",
      { date: "2025-03-09" },
      "FREQ=DAILY;COUNT=3",
      "2025-03-09T00:00:00Z",
      ["2025-03-09", "2025-03-10", "2025-03-11", null],
    ],
    [
      "an all-day series in Havana, whose autumn change shows midnight twice",
      "America/Havana",
      { date: "2025-11-02" },
      "FREQ=DAILY",
      "2025-11-01T00:00:00Z",
      ["2025-11-02", "2025-11-03", "2025-11-04"],
    ],
    [
      "an all-day series in Beirut, whose spring change skips midnight",
      "Asia/Beirut",
      { date: "2025-03-30" },
      "FREQ=DAILY;UNTIL=20250401",
      "2025-03-29T00:00:00Z",
      ["2025-03-30", "2025-03-31", "2025-04-01", null],
    ],
    [
      "a UTC UNTIL in the repeated hour keeps 01:15 EDT (05:15Z), which is before it",
      NY,
      floating("2026-10-31T01:15", NY),
      "FREQ=DAILY;UNTIL=20261101T060000Z",
      "2026-10-31T00:00:00Z",
      ["2026-10-31T05:15:00.000Z", "2026-11-01T05:15:00.000Z", null],
    ],
    [
      "a UTC UNTIL just after the skipped hour drops 02:45, read as 07:45Z",
      NY,
      floating("2025-03-09T01:45", NY),
      "FREQ=HOURLY;BYMINUTE=45;UNTIL=20250309T071500Z",
      "2025-03-09T00:00:00Z",
      ["2025-03-09T06:45:00.000Z", null],
    ],
  ];

  test.each(cases)("%s", (_, timeZone, dtstart, rrule, after, expected) => {
    expect(stepThrough({ timeZone, dtstart, rrule }, after, expected.length)).toEqual(expected);
  });

  test("an extra date at a time of day stands for its date in an all-day series, once", () => {
    const series = {
      timeZone: SANTIAGO,
      dtstart: { date: "2025-09-07" },
      rrule: "FREQ=WEEKLY",
      rdates: [{ dateTime: "2025-09-08T15:00:00Z" }, { date: "2025-09-14" }],
    };
    expect(stepThrough(series, "2025-09-07T00:00:00Z", 4)).toEqual([
      "2025-09-07",
      "2025-09-08",
      "2025-09-14",
      "2025-09-21",
    ]);
  });
});
