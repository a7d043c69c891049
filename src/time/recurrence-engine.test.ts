// The next occurrence of a series: exact and floating rules, positions, counts, clock changes,
// exclusions and extra dates. Expected occurrences are worked out by hand from calendars and from
// the system's zoneinfo (zdump -v ZONE).
import { nextOccurrence } from "./recurrence-engine";
import { ENVIRONMENTS, pinEnvironment } from "./environments-test-helpers";
import { NY, floating, next } from "./recurrence-engine-test-helpers";

describe.each(ENVIRONMENTS)("recurrence engine ($label)", (env) => {
  pinEnvironment(env);

  describe("nextOccurrence", () => {
    test("a daily series keeps its local time across the spring change; a 24-hour step does not", () => {
      const start = floating("2025-03-08T09:00", NY);
      const daily = nextOccurrence({ timeZone: NY, dtstart: start, rrule: "FREQ=DAILY" }, "2025-03-08T15:00:00Z");
      expect(daily).toEqual({
        key: "20250309T130000Z",
        eventTimeKey: "2025-03-09T13:00:00.000Z",
        start: { dateTime: "2025-03-09T13:00:00.000Z" },
      });
      expect(next({ timeZone: NY, dtstart: start, rrule: "FREQ=HOURLY;INTERVAL=24" }, "2025-03-08T15:00:00Z")).toBe(
        "2025-03-09T14:00:00.000Z",
      );
    });

    // [zone, start, rule, after, expected]; transition instants from zdump -v.
    test.each([
      // Skipped wall times move forward by the jump.
      [NY, "2025-03-08T02:30", "FREQ=DAILY", "2025-03-08T12:00:00Z", "2025-03-09T07:30:00.000Z"],
      ["Australia/Lord_Howe", "2025-10-04T02:15", "FREQ=DAILY", "2025-10-04T00:00:00Z", "2025-10-04T15:45:00.000Z"],
      ["Antarctica/Troll", "2025-03-29T01:30", "FREQ=DAILY", "2025-03-29T12:00:00Z", "2025-03-30T01:30:00.000Z"],
      ["America/Santiago", "2025-09-06T00:30", "FREQ=DAILY", "2025-09-06T12:00:00Z", "2025-09-07T04:30:00.000Z"],
      // Repeated wall times take their first instant, and the day after is back to normal.
      [NY, "2025-11-01T01:30", "FREQ=DAILY", "2025-11-01T12:00:00Z", "2025-11-02T05:30:00.000Z"],
      [NY, "2025-11-01T01:30", "FREQ=DAILY", "2025-11-02T05:30:00Z", "2025-11-03T06:30:00.000Z"],
      ["Europe/Berlin", "2025-10-25T02:30", "FREQ=DAILY", "2025-10-25T12:00:00Z", "2025-10-26T00:30:00.000Z"],
      ["Australia/Lord_Howe", "2025-04-05T01:45", "FREQ=DAILY", "2025-04-05T00:00:00Z", "2025-04-05T14:45:00.000Z"],
      ["Antarctica/Troll", "2025-10-25T02:30", "FREQ=DAILY", "2025-10-25T12:00:00Z", "2025-10-26T00:30:00.000Z"],
      ["America/Santiago", "2025-04-04T23:30", "FREQ=DAILY", "2025-04-05T12:00:00Z", "2025-04-06T02:30:00.000Z"],
      // The second pass through a repeated hour is the same wall time, so it is no new occurrence.
      [NY, "2025-11-02T00:30", "FREQ=HOURLY;BYMINUTE=30", "2025-11-02T05:30:00Z", "2025-11-02T07:30:00.000Z"],
      // Exact rules keep elapsed time: every 90 minutes straight through the autumn change.
      [NY, "2025-11-01T23:00", "FREQ=MINUTELY;INTERVAL=90", "2025-11-02T05:00:00Z", "2025-11-02T06:00:00.000Z"],
      [
        "Antarctica/Troll",
        "2025-03-29T23:00",
        "FREQ=HOURLY;INTERVAL=2",
        "2025-03-30T00:00:00Z",
        "2025-03-30T01:00:00.000Z",
      ],
      // A weekly rule on the wall clock of a zone half an hour from the hour.
      [
        "Australia/Lord_Howe",
        "2025-03-31T08:00",
        "FREQ=WEEKLY;BYDAY=MO",
        "2025-04-01T00:00:00Z",
        "2025-04-06T21:30:00.000Z",
      ],
    ])("%s from %s, %s, after %s: %s", (zone, start, rule, after, expected) => {
      expect(next({ timeZone: zone, dtstart: floating(start, zone), rrule: rule }, after)).toBe(expected);
    });

    test("an all-day weekly series counts its first day only when asked inclusively", () => {
      const series = { timeZone: NY, dtstart: { date: "2025-03-03" }, rrule: "FREQ=WEEKLY" };
      expect(nextOccurrence(series, "2025-03-03T05:00:00.000Z", true)).toEqual({
        key: "20250303",
        eventTimeKey: "2025-03-03",
        start: { date: "2025-03-03" },
      });
      expect(next(series, "2025-03-03T05:00:00.000Z", false)).toBe("2025-03-10");
    });

    test.each([
      // [start (UTC), rule, after, inclusive, expected]
      // A start that the rule does not yield is no occurrence (2025-03-05 is a Wednesday).
      ["2025-03-05T09:00:00Z", "FREQ=WEEKLY;BYDAY=MO", "2025-03-05T00:00:00Z", true, "2025-03-10T09:00:00.000Z"],
      ["2025-03-01T09:00:00Z", "FREQ=DAILY;COUNT=3", "2025-03-04T00:00:00Z", true, null],
      ["2025-03-01T09:00:00Z", "FREQ=DAILY;COUNT=3", "2025-03-03T09:00:00Z", true, "2025-03-03T09:00:00.000Z"],
      ["2025-03-01T09:00:00Z", "FREQ=DAILY;COUNT=3", "2025-03-03T09:00:00Z", false, null],
      ["2025-03-01T09:00:00Z", "FREQ=DAILY", "2025-03-01T09:00:00Z", false, "2025-03-02T09:00:00.000Z"],
      // Milliseconds of the start are dropped.
      ["2025-03-01T09:00:00.750Z", "FREQ=DAILY", "2025-03-01T09:00:00Z", true, "2025-03-01T09:00:00.000Z"],
      [
        "2025-03-01T09:00:00.750Z",
        "FREQ=MINUTELY;INTERVAL=30",
        "2025-03-01T09:00:00.500Z",
        false,
        "2025-03-01T09:30:00.000Z",
      ],
      // UNTIL is inclusive in all three forms.
      [
        "2025-03-01T09:00:00Z",
        "FREQ=DAILY;UNTIL=20250305T090000Z",
        "2025-03-04T12:00:00Z",
        false,
        "2025-03-05T09:00:00.000Z",
      ],
      ["2025-03-01T09:00:00Z", "FREQ=DAILY;UNTIL=20250305T090000Z", "2025-03-05T09:00:00Z", false, null],
      ["2025-03-01T09:00:00Z", "FREQ=DAILY;UNTIL=20250305T085959Z", "2025-03-04T12:00:00Z", false, null],
      ["2025-03-01T23:59:59Z", "FREQ=DAILY;UNTIL=20250305", "2025-03-04T23:59:59Z", false, "2025-03-05T23:59:59.000Z"],
      ["2025-03-01T09:00:00Z", "FREQ=DAILY;UNTIL=20250305", "2025-03-05T09:00:00Z", false, null],
      [
        "2025-03-01T09:00:00Z",
        "FREQ=DAILY;UNTIL=20250305T090000",
        "2025-03-04T12:00:00Z",
        false,
        "2025-03-05T09:00:00.000Z",
      ],
      [
        "2025-03-01T09:00:00Z",
        "FREQ=HOURLY;INTERVAL=12;UNTIL=20250305T090000Z",
        "2025-03-05T00:00:00Z",
        false,
        "2025-03-05T09:00:00.000Z",
      ],
      ["2025-03-01T09:00:00Z", "FREQ=HOURLY;INTERVAL=12;UNTIL=20250305T085959Z", "2025-03-05T00:00:00Z", false, null],
      // A start long before the instant.
      ["1990-01-01T09:00:00Z", "FREQ=DAILY", "2025-06-15T10:00:00Z", false, "2025-06-16T09:00:00.000Z"],
      // 1990-01-01 and 2025-06-16 are Mondays 12950 days (1850 weeks) apart.
      [
        "1990-01-01T09:00:00Z",
        "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,FR",
        "2025-06-15T10:00:00Z",
        false,
        "2025-06-16T09:00:00.000Z",
      ],
      [
        "1990-01-01T09:00:00Z",
        "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,FR",
        "2025-06-16T10:00:00Z",
        false,
        "2025-06-20T09:00:00.000Z",
      ],
      [
        "1990-01-01T09:00:00Z",
        "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,FR",
        "2025-06-20T10:00:00Z",
        false,
        "2025-06-30T09:00:00.000Z",
      ],
      ["1990-01-01T09:00:00Z", "FREQ=DAILY;COUNT=12950", "2025-06-15T10:00:00Z", false, null],
      ["1990-01-01T09:00:00Z", "FREQ=DAILY;COUNT=12951", "2025-06-15T10:00:00Z", false, "2025-06-16T09:00:00.000Z"],
      ["1990-01-01T09:00:00Z", "FREQ=DAILY;COUNT=12951", "2025-06-16T09:00:00Z", false, null],
      ["1990-01-01T09:00:00Z", "FREQ=MINUTELY;INTERVAL=7", "2025-06-15T10:00:00Z", false, "2025-06-15T10:01:00.000Z"],
      // Rare rules keep their occurrences; walked by hand through the calendar.
      [
        "2025-01-01T09:00:00Z",
        "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29",
        "2025-01-01T00:00:00Z",
        false,
        "2028-02-29T09:00:00.000Z",
      ],
      [
        "2025-01-01T09:00:00Z",
        "FREQ=DAILY;BYMONTH=2;BYMONTHDAY=29;BYDAY=MO",
        "2025-01-01T00:00:00Z",
        false,
        "2044-02-29T09:00:00.000Z",
      ],
      [
        "2025-01-01T09:00:00Z",
        "FREQ=MONTHLY;BYMONTH=2;BYDAY=5MO",
        "2025-01-01T00:00:00Z",
        false,
        "2044-02-29T09:00:00.000Z",
      ],
      [
        "2025-01-01T09:00:00Z",
        "FREQ=YEARLY;COUNT=3;BYMONTH=2;BYMONTHDAY=29",
        "2032-03-01T00:00:00Z",
        false,
        "2036-02-29T09:00:00.000Z",
      ],
      ["2025-01-01T09:00:00Z", "FREQ=YEARLY;COUNT=3;BYMONTH=2;BYMONTHDAY=29", "2036-03-01T00:00:00Z", false, null],
      [
        "2025-01-31T09:00:00Z",
        "FREQ=MONTHLY;INTERVAL=12;BYMONTHDAY=31",
        "2025-02-01T00:00:00Z",
        false,
        "2026-01-31T09:00:00.000Z",
      ],
      [
        "2025-01-01T09:00:00Z",
        "FREQ=MONTHLY;BYDAY=MO;BYSETPOS=-1",
        "2025-01-01T00:00:00Z",
        false,
        "2025-01-27T09:00:00.000Z",
      ],
      [
        "2024-12-30T09:00:00Z",
        "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
        "2025-01-01T00:00:00Z",
        false,
        "2025-01-03T09:00:00.000Z",
      ],
      [
        "2025-01-01T09:00:00Z",
        "FREQ=YEARLY;BYWEEKNO=1;BYDAY=MO",
        "2025-01-01T00:00:00Z",
        false,
        "2025-12-29T09:00:00.000Z",
      ],
      // Steps of 5 hours from 09:00 reach 10:00 after 25 hours.
      [
        "2025-01-01T09:00:00Z",
        "FREQ=HOURLY;INTERVAL=5;BYHOUR=10",
        "2025-01-01T09:00:00Z",
        false,
        "2025-01-02T10:00:00.000Z",
      ],
      // From 2025 every fourth year is a common year.
      ["2025-01-01T09:00:00Z", "FREQ=YEARLY;INTERVAL=4;BYMONTH=2;BYMONTHDAY=29", "2025-01-01T00:00:00Z", false, null],
      [
        "2024-01-01T09:00:00Z",
        "FREQ=YEARLY;INTERVAL=4;BYMONTH=2;BYMONTHDAY=29",
        "2025-01-01T00:00:00Z",
        false,
        "2028-02-29T09:00:00.000Z",
      ],
      [
        "2096-01-01T09:00:00Z",
        "FREQ=YEARLY;INTERVAL=4;BYMONTH=2;BYMONTHDAY=29",
        "2097-01-01T00:00:00Z",
        false,
        "2104-02-29T09:00:00.000Z",
      ],
      // March 2025 is the first month after the instant with five Mondays.
      [
        "2024-02-01T00:00:00Z",
        "FREQ=MONTHLY;BYDAY=MO;BYSETPOS=5",
        "2025-01-01T00:00:00Z",
        false,
        "2025-03-31T00:00:00.000Z",
      ],
      // Week 1 of 2026 begins on Monday 2025-12-29.
      [
        "2024-02-01T00:00:00Z",
        "FREQ=YEARLY;BYWEEKNO=1;BYMONTH=12",
        "2025-01-01T00:00:00Z",
        false,
        "2025-12-29T00:00:00.000Z",
      ],
      [
        "2024-02-01T00:00:00Z",
        "FREQ=YEARLY;BYWEEKNO=1;BYMONTH=12;BYDAY=MO",
        "2025-01-01T00:00:00Z",
        false,
        "2025-12-29T00:00:00.000Z",
      ],
      // Sub-daily rules answer from the instant, not from three hours of steps before it.
      ["2025-03-01T09:00:00Z", "FREQ=SECONDLY", "2025-03-20T10:00:00.500Z", false, "2025-03-20T10:00:01.000Z"],
      ["2025-03-01T09:00:00Z", "FREQ=SECONDLY", "2025-03-20T10:00:00Z", true, "2025-03-20T10:00:00.000Z"],
      ["2025-03-01T09:00:07Z", "FREQ=SECONDLY;INTERVAL=10", "2025-03-20T10:00:00Z", false, "2025-03-20T10:00:07.000Z"],
      [
        "2024-12-01T09:00:00Z",
        "FREQ=MINUTELY;BYMONTH=1,12;BYSECOND=0",
        "2024-12-21T10:00:30Z",
        false,
        "2024-12-21T10:01:00.000Z",
      ],
      [
        "2024-12-01T09:00:00Z",
        "FREQ=MINUTELY;BYMONTH=1,12;BYSECOND=0",
        "2024-12-31T23:59:30Z",
        false,
        "2025-01-01T00:00:00.000Z",
      ],
      [
        "2024-12-01T09:00:00Z",
        "FREQ=SECONDLY;BYMONTH=1,12;BYSECOND=30",
        "2024-12-21T10:00:00Z",
        true,
        "2024-12-21T10:00:30.000Z",
      ],
      // Every 2 minutes on Mondays: 2024-12-02 is a Monday, the grid stays on even minutes.
      [
        "2024-12-02T09:00:00Z",
        "FREQ=MINUTELY;INTERVAL=2;BYDAY=MO",
        "2024-12-09T10:00:01Z",
        false,
        "2024-12-09T10:02:00.000Z",
      ],
      [
        "2024-12-02T09:00:00Z",
        "FREQ=MINUTELY;INTERVAL=2;BYDAY=MO",
        "2024-12-09T23:59:00Z",
        false,
        "2024-12-16T00:00:00.000Z",
      ],
      // Steps of 15 minutes from 00:10 reach :55 every hour, on the 23rd only.
      [
        "2024-12-01T00:10:00Z",
        "FREQ=MINUTELY;INTERVAL=15;BYMONTHDAY=23;BYMINUTE=55",
        "2024-12-01T00:00:00Z",
        false,
        "2024-12-23T00:55:00.000Z",
      ],
      ["9999-12-30T09:00:00Z", "FREQ=DAILY", "9999-12-31T09:00:00Z", false, null],
      ["9999-12-30T09:00:00Z", "FREQ=DAILY", "9999-12-31T09:00:00Z", true, "9999-12-31T09:00:00.000Z"],
    ])("from %s, %s, after %s (inclusive %s): %s", (start, rule, after, inclusive, expected) => {
      expect(next({ dtstart: { dateTime: start }, rrule: rule }, after, inclusive)).toBe(expected);
    });

    // Where the recurrence library reads the standard otherwise; each start is an occurrence.
    test.each([
      // [start (UTC), rule, after, inclusive, expected]
      // The times of a day in ascending order, whatever the order of the list.
      ["2025-01-01T09:00:00Z", "FREQ=DAILY;BYHOUR=17,9", "2025-01-01T09:00:00Z", true, "2025-01-01T09:00:00.000Z"],
      ["2025-01-01T09:00:00Z", "FREQ=DAILY;BYHOUR=17,9", "2025-01-01T09:00:00Z", false, "2025-01-01T17:00:00.000Z"],
      [
        "2025-01-01T09:00:00Z",
        "FREQ=DAILY;BYHOUR=17,9;BYMINUTE=45,15",
        "2025-01-01T09:20:00Z",
        false,
        "2025-01-01T09:45:00.000Z",
      ],
      [
        "2025-01-01T00:30:00Z",
        "FREQ=DAILY;BYHOUR=1,0;BYSETPOS=1",
        "2025-01-01T00:30:00Z",
        true,
        "2025-01-01T00:30:00.000Z",
      ],
      [
        "2025-01-01T00:30:00Z",
        "FREQ=DAILY;BYHOUR=1,0;BYSETPOS=1",
        "2025-01-01T00:30:00Z",
        false,
        "2025-01-02T00:30:00.000Z",
      ],
      [
        "2025-01-03T01:00:00Z",
        "FREQ=WEEKLY;BYDAY=WE,FR;BYHOUR=1,0;BYSETPOS=-1",
        "2025-01-03T01:00:00Z",
        true,
        "2025-01-03T01:00:00.000Z",
      ],
      [
        "2025-01-03T01:00:00Z",
        "FREQ=WEEKLY;BYDAY=WE,FR;BYHOUR=1,0;BYSETPOS=-1",
        "2025-01-03T01:00:00Z",
        false,
        "2025-01-10T01:00:00.000Z",
      ],
      // Plain and numbered weekdays add up: every Friday and the first Monday (2025-01-06, 2025-02-03).
      ["2025-01-03T09:00:00Z", "FREQ=MONTHLY;BYDAY=1MO,FR", "2025-01-03T09:00:00Z", true, "2025-01-03T09:00:00.000Z"],
      ["2025-01-03T09:00:00Z", "FREQ=MONTHLY;BYDAY=1MO,FR", "2025-01-03T09:00:00Z", false, "2025-01-06T09:00:00.000Z"],
      ["2025-01-03T09:00:00Z", "FREQ=MONTHLY;BYDAY=1MO,FR", "2025-01-06T09:00:00Z", false, "2025-01-10T09:00:00.000Z"],
      ["2025-01-03T09:00:00Z", "FREQ=MONTHLY;BYDAY=1MO,FR", "2025-01-31T09:00:00Z", false, "2025-02-03T09:00:00.000Z"],
      // Every Saturday and the year's last Monday (2025-12-29).
      ["2025-01-04T09:00:00Z", "FREQ=YEARLY;BYDAY=-1MO,SA", "2025-01-04T09:00:00Z", true, "2025-01-04T09:00:00.000Z"],
      ["2025-01-04T09:00:00Z", "FREQ=YEARLY;BYDAY=-1MO,SA", "2025-01-04T09:00:00Z", false, "2025-01-11T09:00:00.000Z"],
      ["2025-01-04T09:00:00Z", "FREQ=YEARLY;BYDAY=-1MO,SA", "2025-12-27T09:00:00Z", false, "2025-12-29T09:00:00.000Z"],
      ["2025-01-04T09:00:00Z", "FREQ=YEARLY;BYDAY=-1MO,SA", "2025-12-29T09:00:00Z", false, "2026-01-03T09:00:00.000Z"],
      // Week 20 holds a Monday and a Friday: -1 is the Friday, -3 lies beyond the set and picks nothing.
      [
        "2025-05-16T09:00:00Z",
        "FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO,FR;BYSETPOS=-1,-3",
        "2025-05-16T09:00:00Z",
        true,
        "2025-05-16T09:00:00.000Z",
      ],
      [
        "2025-05-16T09:00:00Z",
        "FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO,FR;BYSETPOS=-1,-3",
        "2025-05-16T09:00:00Z",
        false,
        "2026-05-15T09:00:00.000Z",
      ],
      [
        "2025-05-16T09:00:00Z",
        "FREQ=YEARLY;COUNT=2;BYWEEKNO=20;BYDAY=MO,FR;BYSETPOS=-1,-3",
        "2026-05-15T09:00:00Z",
        false,
        null,
      ],
      // A weekly set is the whole week from WKST, also the start's: Monday 2024-12-30 and Friday 2025-01-03.
      [
        "2025-01-03T09:00:00Z",
        "FREQ=WEEKLY;BYDAY=MO,FR;BYSETPOS=2",
        "2025-01-03T09:00:00Z",
        true,
        "2025-01-03T09:00:00.000Z",
      ],
      [
        "2025-01-03T09:00:00Z",
        "FREQ=WEEKLY;BYDAY=MO,FR;BYSETPOS=2",
        "2025-01-03T09:00:00Z",
        false,
        "2025-01-10T09:00:00.000Z",
      ],
      ["2025-01-03T09:00:00Z", "FREQ=WEEKLY;COUNT=2;BYDAY=MO,FR;BYSETPOS=2", "2025-01-10T09:00:00Z", false, null],
      // From Sunday weeks the week of 2025-01-03 runs from 2024-12-29 too.
      [
        "2025-01-03T09:00:00Z",
        "FREQ=WEEKLY;BYDAY=MO,FR;BYSETPOS=2;WKST=SU",
        "2025-01-03T09:00:00Z",
        true,
        "2025-01-03T09:00:00.000Z",
      ],
    ])("from %s, %s, after %s (inclusive %s): %s", (start, rule, after, inclusive, expected) => {
      expect(next({ dtstart: { dateTime: start }, rrule: rule }, after, inclusive)).toBe(expected);
    });

    // Rules that validate but can never occur give none (and must not walk to the year 9999).
    test.each([
      "FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30",
      "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30",
      "FREQ=MONTHLY;BYMONTH=2;BYMONTHDAY=30,31",
      "FREQ=YEARLY;BYMONTH=1;BYYEARDAY=200",
      "FREQ=YEARLY;BYYEARDAY=366;BYMONTH=1",
      "FREQ=MONTHLY;BYDAY=5MO;BYMONTHDAY=1,2,3",
      "FREQ=MONTHLY;INTERVAL=12;BYMONTHDAY=30",
      "FREQ=MONTHLY;INTERVAL=12;BYMONTHDAY=31",
      "FREQ=DAILY;INTERVAL=2;BYMONTHDAY=31;BYMONTH=4",
      "FREQ=MINUTELY;BYMONTH=2;BYHOUR=23;BYSETPOS=2",
      "FREQ=DAILY;BYHOUR=9;BYSETPOS=2",
      "FREQ=HOURLY;INTERVAL=2;BYHOUR=1,3,5",
      "FREQ=MINUTELY;INTERVAL=30;BYMINUTE=15",
      "FREQ=SECONDLY;INTERVAL=2;BYSECOND=1;BYMONTH=2;BYMONTHDAY=30",
      "FREQ=MONTHLY;BYDAY=MO;BYSETPOS=6",
      "FREQ=YEARLY;BYMONTH=2;BYDAY=SU;BYSETPOS=-6",
      "FREQ=YEARLY;BYWEEKNO=1;BYMONTH=6",
      "FREQ=YEARLY;BYWEEKNO=20;BYMONTH=1,12",
      "FREQ=DAILY;COUNT=5;BYMONTH=2;BYMONTHDAY=30",
      "FREQ=DAILY;UNTIL=99991231;BYMONTH=2;BYMONTHDAY=30",
      // No month has a 53rd Tuesday.
      "FREQ=MONTHLY;INTERVAL=13;BYMONTHDAY=31;BYDAY=-53TU",
      // Week -53 is week 1 of a 53-week year, which never reaches June.
      "FREQ=YEARLY;BYMONTH=6;BYWEEKNO=-53",
      // The 31st from the end needs a month of 31 days.
      "FREQ=HOURLY;INTERVAL=400;BYMONTH=4,6,9,11;BYMONTHDAY=-31;BYDAY=FR;BYSECOND=30",
      "FREQ=SECONDLY;BYMONTH=4,6,9,11;BYMONTHDAY=-31;BYHOUR=1,3",
      "FREQ=YEARLY;INTERVAL=13;BYMONTH=6;BYMONTHDAY=1;BYYEARDAY=59,60;BYMINUTE=0",
      "FREQ=MINUTELY;INTERVAL=97;BYMONTH=4,6,9,11;BYMONTHDAY=31",
    ])("%s never occurs", (rule) => {
      expect(next({ dtstart: { dateTime: "2024-02-01T00:00:00Z" }, rrule: rule }, "2025-01-01T00:00:00Z")).toBeNull();
    });

    describe("exclusions and extra dates", () => {
      const timed = { timeZone: NY, dtstart: floating("2025-03-07T09:00", NY), rrule: "FREQ=DAILY;BYHOUR=9,17" };

      test.each([
        // A date removes every occurrence of that local day.
        [{ exdates: [{ date: "2025-03-09" }] }, "2025-03-08T23:00:00Z", "2025-03-10T13:00:00.000Z"],
        [{ cancelled: [{ date: "2025-03-09" }] }, "2025-03-08T23:00:00Z", "2025-03-10T13:00:00.000Z"],
        // A dateTime removes that one occurrence alone.
        [{ exdates: [{ dateTime: "2025-03-09T13:00:00.000Z" }] }, "2025-03-08T23:00:00Z", "2025-03-09T21:00:00.000Z"],
        [{ cancelled: [floating("2025-03-09T09:00", NY)] }, "2025-03-08T23:00:00Z", "2025-03-09T21:00:00.000Z"],
        // A dateTime one second off removes nothing.
        [{ exdates: [{ dateTime: "2025-03-09T13:00:01Z" }] }, "2025-03-08T23:00:00Z", "2025-03-09T13:00:00.000Z"],
        // An extra date earlier than the rule's next occurrence wins; an excluded one is dropped.
        [{ rdates: [{ dateTime: "2025-03-09T03:00:00Z" }] }, "2025-03-08T23:00:00Z", "2025-03-09T03:00:00.000Z"],
        [
          { rdates: [{ dateTime: "2025-03-09T03:00:00Z" }], exdates: [{ dateTime: "2025-03-09T03:00:00Z" }] },
          "2025-03-08T23:00:00Z",
          "2025-03-09T13:00:00.000Z",
        ],
        [
          { rdates: [{ dateTime: "2025-03-09T15:00:00Z" }], exdates: [{ date: "2025-03-09" }] },
          "2025-03-08T23:00:00Z",
          "2025-03-10T13:00:00.000Z",
        ],
        // Extra dates before the instant do not count; later ones lose to the rule.
        [
          { rdates: [{ dateTime: "2025-03-08T22:00:00Z" }, { dateTime: "2025-03-30T00:00:00Z" }] },
          "2025-03-08T23:00:00Z",
          "2025-03-09T13:00:00.000Z",
        ],
      ])("%j after %s gives %s", (extra, after, expected) => {
        expect(next({ ...timed, ...extra }, after)).toBe(expected);
      });

      test("a series without a rule yields its extra dates in time order, or none", () => {
        const base = { timeZone: NY, dtstart: { dateTime: "2025-03-01T09:00:00Z" }, rrule: null };
        expect(next(base, "2025-01-01T00:00:00Z")).toBeNull();
        const rdates = [{ dateTime: "2025-05-01T09:00:00Z" }, { dateTime: "2025-04-01T09:00:00Z" }];
        expect(next({ ...base, rdates }, "2025-01-01T00:00:00Z")).toBe("2025-04-01T09:00:00.000Z");
        expect(next({ ...base, rdates }, "2025-04-01T09:00:00Z", true)).toBe("2025-04-01T09:00:00.000Z");
        expect(next({ ...base, rdates }, "2025-04-01T09:00:00Z")).toBe("2025-05-01T09:00:00.000Z");
        expect(next({ ...base, rdates }, "2025-05-01T09:00:00Z")).toBeNull();
      });

      test.each([
        // All-day series: dates remove their day; a dateTime removes the local day it falls on.
        [{ exdates: [{ date: "2025-03-10" }] }, "2025-03-17"],
        [{ cancelled: [{ dateTime: "2025-03-11T03:00:00Z" }] }, "2025-03-17"],
        [{ exdates: [{ dateTime: "2025-03-11T05:00:00Z" }] }, "2025-03-10"],
        [{ rdates: [{ date: "2025-03-05" }] }, "2025-03-05"],
        [{ rdates: [{ date: "2025-03-05" }], exdates: [{ date: "2025-03-05" }] }, "2025-03-10"],
      ])("all-day weekly series with %j gives %s", (extra, expected) => {
        const series = { timeZone: NY, dtstart: { date: "2025-03-03" }, rrule: "FREQ=WEEKLY", ...extra };
        expect(next(series, "2025-03-04T05:00:00Z")).toBe(expected);
      });
    });
  });
});
