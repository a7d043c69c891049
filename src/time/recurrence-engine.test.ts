// Expected occurrences are worked out by hand from calendars and from the
// system's zoneinfo (zdump -v ZONE); the random comparison at the end checks the
// engine's walk against a plain walk of the recurrence library itself.
import { DateTime } from "luxon";
import type { EventTime } from "../data/types";
import {
  EngineError,
  isExactRule,
  isExcluded,
  nextOccurrence,
  occurrenceKey,
  occurrenceKeyToEventTimeKey,
  parseUntil,
  prepareSeries,
  validateRrule,
  type RecurrenceSeries,
} from "./recurrence-engine";
import { parseInstant, toUtcIso } from "./time-engine";
import { ENVIRONMENTS, pinEnvironment } from "./test-environments";

const NY = "America/New_York";

function failure(run: () => unknown): { code: string; message: string } {
  try {
    run();
  } catch (e) {
    if (e instanceof EngineError) return { code: e.code, message: e.message };
    throw e;
  }
  throw new Error("expected an EngineError");
}

/** The UTC start of the next occurrence, or null. */
function next(series: Partial<RecurrenceSeries> & { rrule: string | null }, after: string, inclusive = false) {
  const occurrence = nextOccurrence({ timeZone: "UTC", dtstart: { dateTime: "2025-01-01T09:00:00Z" }, ...series }, after, inclusive);
  if (occurrence === null) return null;
  const start = occurrence.start as { date?: string; dateTime?: string };
  return start.date ?? start.dateTime;
}

const floating = (dateTime: string, timeZone: string): EventTime => ({ dateTime, timeZone });

describe.each(ENVIRONMENTS)("recurrence engine ($label)", (env) => {
  pinEnvironment(env);

  describe("validateRrule", () => {
    test.each([
      ["RRULE:FREQ=WEEKLY;BYDAY=MO,WE", [["FREQ", "WEEKLY"], ["BYDAY", "MO,WE"]]],
      ["freq=weekly;byday=mo,we;", [["FREQ", "WEEKLY"], ["BYDAY", "MO,WE"]]],
      ["  rrule:FREQ=DAILY;;COUNT=3  ", [["FREQ", "DAILY"], ["COUNT", "3"]]],
      ["BYDAY=-1FR;FREQ=MONTHLY", [["BYDAY", "-1FR"], ["FREQ", "MONTHLY"]]],
      ["FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29;WKST=XX", [["FREQ", "YEARLY"], ["BYMONTH", "2"], ["BYMONTHDAY", "29"], ["WKST", "XX"]]],
      ["FREQ=MONTHLY;BYDAY=+2TU,-53SU;BYSETPOS=-366,366", [["FREQ", "MONTHLY"], ["BYDAY", "+2TU,-53SU"], ["BYSETPOS", "-366,366"]]],
      ["FREQ=DAILY;BYHOUR=0,23;BYMINUTE=0,59;BYSECOND=0,59", [["FREQ", "DAILY"], ["BYHOUR", "0,23"], ["BYMINUTE", "0,59"], ["BYSECOND", "0,59"]]],
    ])("%s is accepted", (text, parts) => {
      expect([...validateRrule(text).parts]).toEqual(parts);
    });

    // In the order of the checks: each text also breaks a later rule, which must not be the one reported.
    test.each([
      ["", "RRULE must be a single rule without DTSTART"],
      ["RRULE:", "RRULE must be a single rule without DTSTART"],
      ["FREQ=DAILY\nFREQ=WEEKLY", "RRULE must be a single rule without DTSTART"],
      ["DTSTART:20250101T090000Z\nRRULE:FREQ=DAILY", "RRULE must be a single rule without DTSTART"],
      ["FREQ=DAILY;dtstart=20250101", "RRULE must be a single rule without DTSTART"],
      ["FREQ", "Malformed RRULE part: FREQ"],
      ["=DAILY", "Malformed RRULE part: =DAILY"],
      ["FREQ=DAILY;byday", "Malformed RRULE part: byday"],
      ["FREQ=DAILY;TZID=UTC", "Unsupported RRULE part: TZID"],
      ["FREQ=DAILY;byeaster=0", "Unsupported RRULE part: BYEASTER"],
      ["FREQ=DAILY; COUNT=3", "Unsupported RRULE part:  COUNT"],
      ["FREQ=DAILY;FREQ=WEEKLY", "Duplicate RRULE part: FREQ"],
      ["FREQ=DAILY;COUNT=", "Empty RRULE value: COUNT"],
      ["INTERVAL=2", "RRULE needs a valid FREQ"],
      ["FREQ=FORTNIGHTLY", "RRULE needs a valid FREQ"],
      ["FREQ=DAILY;COUNT=3;UNTIL=20250101", "COUNT and UNTIL are mutually exclusive"],
      ["FREQ=DAILY;INTERVAL=0;COUNT=0", "INTERVAL must be ≥ 1"],
      ["FREQ=DAILY;INTERVAL=-1", "INTERVAL must be ≥ 1"],
      ["FREQ=DAILY;COUNT=05", "COUNT must be ≥ 1"],
      ["FREQ=DAILY;COUNT=1.5", "COUNT must be ≥ 1"],
      ["FREQ=WEEKLY;BYDAY=MO,,TU;BYMONTH=x", "Invalid BYDAY: MO,,TU"],
      ["FREQ=WEEKLY;BYDAY=MONDAY", "Invalid BYDAY: MONDAY"],
      ["FREQ=MONTHLY;BYMONTHDAY=1000", "Invalid BYMONTHDAY: 1000"],
      ["FREQ=MONTHLY;BYMONTH=x;BYMONTHDAY=1000", "Invalid BYMONTHDAY: 1000"],
      ["FREQ=YEARLY;BYSETPOS=1;BYHOUR=9,", "Invalid BYHOUR: 9,"],
      // A malformed part is reported before any value out of range.
      ["FREQ=MONTHLY;BYDAY=0MO;BYMONTHDAY=1000", "Invalid BYMONTHDAY: 1000"],
      ["FREQ=DAILY;BYHOUR=99;BYSECOND=+", "Invalid BYSECOND: +"],
    ])("%j fails with %s", (text, message) => {
      expect(failure(() => validateRrule(text))).toEqual({ code: "invalid-rrule", message });
    });

    // Values out of range fail as the part they are in, in the order of the parts.
    test.each([
      ["FREQ=YEARLY;BYMONTH=13", "Invalid BYMONTH: 13"],
      ["FREQ=YEARLY;BYMONTH=0", "Invalid BYMONTH: 0"],
      ["FREQ=YEARLY;BYMONTH=-1", "Invalid BYMONTH: -1"],
      ["FREQ=MONTHLY;BYMONTHDAY=32", "Invalid BYMONTHDAY: 32"],
      ["FREQ=MONTHLY;BYMONTHDAY=0", "Invalid BYMONTHDAY: 0"],
      ["FREQ=MONTHLY;BYMONTHDAY=1,-32", "Invalid BYMONTHDAY: 1,-32"],
      ["FREQ=YEARLY;BYYEARDAY=367", "Invalid BYYEARDAY: 367"],
      ["FREQ=YEARLY;BYWEEKNO=54", "Invalid BYWEEKNO: 54"],
      ["FREQ=YEARLY;BYWEEKNO=-0", "Invalid BYWEEKNO: -0"],
      ["FREQ=MONTHLY;BYDAY=MO;BYSETPOS=0", "Invalid BYSETPOS: 0"],
      ["FREQ=MONTHLY;BYDAY=MO;BYSETPOS=367", "Invalid BYSETPOS: 367"],
      ["FREQ=DAILY;BYHOUR=99", "Invalid BYHOUR: 99"],
      ["FREQ=DAILY;BYHOUR=24", "Invalid BYHOUR: 24"],
      ["FREQ=DAILY;BYMINUTE=60", "Invalid BYMINUTE: 60"],
      ["FREQ=DAILY;BYSECOND=60", "Invalid BYSECOND: 60"],
      ["FREQ=MONTHLY;BYDAY=0MO", "Invalid BYDAY: 0MO"],
      ["FREQ=YEARLY;BYDAY=54MO", "Invalid BYDAY: 54MO"],
      ["FREQ=YEARLY;BYDAY=MO,-0TU", "Invalid BYDAY: MO,-0TU"],
      ["FREQ=YEARLY;BYDAY=0MO;BYMONTH=13", "Invalid BYDAY: 0MO"],
      ["FREQ=YEARLY;BYMONTHDAY=32;BYMONTH=13", "Invalid BYMONTHDAY: 32"],
    ])("%s fails with %s", (text, message) => {
      expect(failure(() => validateRrule(text))).toEqual({ code: "invalid-rrule", message });
    });

    // Combinations the standard forbids fail as the part that may not be there, in the order of the parts.
    test.each([
      ["FREQ=WEEKLY;BYMONTHDAY=1;BYSETPOS=2", "Invalid BYMONTHDAY: 1"],
      ["FREQ=WEEKLY;BYMONTH=4,6,9,11;BYMONTHDAY=31", "Invalid BYMONTHDAY: 31"],
      ["FREQ=DAILY;BYYEARDAY=1", "Invalid BYYEARDAY: 1"],
      ["FREQ=WEEKLY;BYYEARDAY=-1", "Invalid BYYEARDAY: -1"],
      ["FREQ=MONTHLY;BYYEARDAY=60,200", "Invalid BYYEARDAY: 60,200"],
      ["FREQ=MONTHLY;BYWEEKNO=20", "Invalid BYWEEKNO: 20"],
      ["FREQ=DAILY;BYWEEKNO=1;BYMONTH=12", "Invalid BYWEEKNO: 1"],
      ["FREQ=MINUTELY;BYWEEKNO=52;BYMINUTE=55", "Invalid BYWEEKNO: 52"],
      ["FREQ=WEEKLY;BYDAY=1MO", "Invalid BYDAY: 1MO"],
      ["FREQ=DAILY;BYDAY=MO,-1FR", "Invalid BYDAY: MO,-1FR"],
      ["FREQ=HOURLY;BYDAY=-1FR;BYMONTHDAY=1", "Invalid BYDAY: -1FR"],
      ["FREQ=YEARLY;BYWEEKNO=20;BYDAY=1MO", "Invalid BYDAY: 1MO"],
      ["FREQ=MONTHLY;BYSETPOS=1", "Invalid BYSETPOS: 1"],
      ["FREQ=DAILY;COUNT=3;BYSETPOS=-1;WKST=SU", "Invalid BYSETPOS: -1"],
    ])("%s fails with %s", (text, message) => {
      expect(failure(() => validateRrule(text))).toEqual({ code: "invalid-rrule", message });
    });

    test.each([
      "FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO,FR",
      "FREQ=YEARLY;BYYEARDAY=100;BYDAY=-1MO",
      "FREQ=MONTHLY;BYDAY=1MO,FR;BYMONTHDAY=1,2,3",
      "FREQ=HOURLY;BYYEARDAY=1;BYMONTHDAY=1",
      "FREQ=SECONDLY;BYMONTHDAY=-1;BYDAY=MO",
      "FREQ=DAILY;BYHOUR=9;BYSETPOS=1",
    ])("%s is a combination the standard allows", (text) => {
      expect(() => validateRrule(text)).not.toThrow();
    });

    test.each([
      ["FREQ=MONTHLY;BYMONTHDAY=1000", "Invalid BYMONTHDAY: 1000"],
    ])("%s fails with %s", (text, message) => {
      expect(failure(() => validateRrule(text))).toEqual({ code: "invalid-rrule", message });
    });

    test("isExactRule holds only for sub-daily steps without BY parts", () => {
      const exact = (text: string) => isExactRule(validateRrule(text).parts);
      expect(exact("FREQ=HOURLY;INTERVAL=24")).toBe(true);
      expect(exact("FREQ=MINUTELY;INTERVAL=90;COUNT=4;WKST=SU")).toBe(true);
      expect(exact("FREQ=SECONDLY;UNTIL=20250101T000000Z")).toBe(true);
      expect(exact("FREQ=HOURLY;BYHOUR=9")).toBe(false);
      expect(exact("FREQ=MINUTELY;BYSECOND=0;BYSETPOS=1")).toBe(false);
      expect(exact("FREQ=DAILY")).toBe(false);
      expect(exact("FREQ=YEARLY;INTERVAL=2")).toBe(false);
    });
  });

  describe("parseUntil", () => {
    test.each([
      // [value, zone, allDay, UTC]
      ["20250309", NY, false, "2025-03-10T03:59:59.000Z"],
      ["20250309T140000Z", NY, false, "2025-03-09T14:00:00.000Z"],
      ["20250309T023000", NY, false, "2025-03-09T07:30:00.000Z"],
      ["20251102T013000", NY, false, "2025-11-02T05:30:00.000Z"],
      ["20250309T140000Z", NY, true, "2025-03-10T03:59:59.000Z"],
      ["20250309T020000Z", NY, true, "2025-03-09T04:59:59.000Z"],
      ["20250309", NY, true, "2025-03-10T03:59:59.000Z"],
      // Santiago shows 23:59:59 twice on 2025-04-05 (-03, then -04): the later instant.
      ["20250405", "America/Santiago", false, "2025-04-06T03:59:59.000Z"],
      ["20250405T120000", "America/Santiago", true, "2025-04-06T03:59:59.000Z"],
    ])("%s in %s (all-day %s) is %s", (value, zone, allDay, utc) => {
      const until = parseUntil(value, zone, allDay);
      expect(toUtcIso(until)).toBe(utc);
      expect(until.zoneName).toBe(zone);
    });

    test.each(["2025-03-09", "20250230", "20250230T100000Z", "20250309T250000", "20250309T1400", "2025030", "20250309T140000z"])(
      "%s fails",
      (value) => {
        expect(failure(() => parseUntil(value, NY, false))).toEqual({
          code: "invalid-rrule",
          message: "Invalid UNTIL: " + value,
        });
      },
    );
  });

  describe("occurrence keys", () => {
    test.each([
      ["2025-03-09T14:00:00.900Z", NY, false, "20250309T140000Z", "2025-03-09T14:00:00.000Z"],
      ["2025-03-09T23:30:00Z", "Pacific/Chatham", true, "20250310", "2025-03-10"],
      ["2025-03-09T23:30:00Z", NY, true, "20250309", "2025-03-09"],
    ])("%s in %s (all-day %s) has key %s", (instant, zone, allDay, key, eventTimeKey) => {
      expect(occurrenceKey(parseInstant(instant, zone), allDay)).toBe(key);
      expect(occurrenceKeyToEventTimeKey(key)).toBe(eventTimeKey);
    });

    test.each(["2025-03-09", "20250309T1400Z", "20250309T140000", "x"])("%s is no key", (key) => {
      expect(occurrenceKeyToEventTimeKey(key)).toBeNull();
    });
  });

  describe("prepareSeries", () => {
    test("reads the start, the clock of the rule and the four kinds of exclusion", () => {
      const timed = prepareSeries({
        timeZone: NY,
        dtstart: floating("2025-03-08T09:00", NY),
        rrule: "FREQ=DAILY",
        exdates: [{ date: "2025-03-09" }, { dateTime: "2025-03-11T13:00:00Z" }],
        cancelled: [{ dateTime: "2025-03-12T09:00", timeZone: NY }],
        rdates: [{ dateTime: "2025-03-20T12:00:00Z" }],
        includeDtstart: true,
      });
      expect(toUtcIso(timed.dtstart)).toBe("2025-03-08T14:00:00.000Z");
      expect([timed.exact, timed.allDay, timed.zone, timed.includeDtstart]).toEqual([false, false, NY, true]);
      expect([...timed.exDays]).toEqual(["2025-03-09"]);
      expect([...timed.exKeys]).toEqual(["20250311T130000Z", "20250312T130000Z"]);
      expect(timed.rdates.map(toUtcIso)).toEqual(["2025-03-20T12:00:00.000Z"]);

      const allDay = prepareSeries({
        timeZone: NY,
        dtstart: { date: "2025-03-03" },
        rrule: null,
        exdates: [{ date: "2025-03-10" }, { dateTime: "2025-03-18T02:00:00Z" }],
      });
      expect([allDay.rule, allDay.allDay]).toEqual([null, true]);
      expect([...allDay.exDays]).toEqual(["2025-03-17"]);
      expect([...allDay.exKeys].sort()).toEqual(["20250310", "20250317"]);
      expect(isExcluded(allDay, parseInstant("2025-03-17T12:00:00Z", NY))).toBe(true);
    });

    test.each([
      [{ timeZone: "Nowhere/Special" }, "invalid-zone", "Unknown IANA time zone: Nowhere/Special"],
      [{ timeZone: "local" }, "invalid-zone", "Unknown IANA time zone: local"],
      [{ dtstart: { dateTime: "2025-03-08T09:00" } }, "invalid-instant", "Instant must be ISO-8601 with offset or Z: 2025-03-08T09:00"],
      [{ rrule: "FREQ=DAILY;UNTIL=20250230" }, "invalid-rrule", "Invalid UNTIL: 20250230"],
      [{ rrule: "FREQ=DAILY;BYMONTH=13" }, "invalid-rrule", "Invalid BYMONTH: 13"],
      [{ exdates: [{ date: "2025-02-30" }], dtstart: { date: "2025-01-01" } }, "invalid-date", "Invalid date: 2025-02-30"],
      [{ cancelled: [{ dateTime: "soon" }] }, "invalid-instant", "Instant must be ISO-8601 with offset or Z: soon"],
      [{ rdates: [{ dateTime: "2025-02-30T10:00", timeZone: NY }] }, "invalid-instant", "Invalid dateTime: 2025-02-30T10:00"],
    ])("%j is refused", (change, code, message) => {
      const series = { timeZone: NY, dtstart: { dateTime: "2025-01-01T09:00:00Z" }, rrule: "FREQ=DAILY", ...change } as RecurrenceSeries;
      expect(failure(() => prepareSeries(series))).toEqual({ code, message });
      expect(failure(() => nextOccurrence(series, "2025-01-01T00:00:00Z"))).toEqual({ code, message });
    });

    test("a timed exclusion date is taken unchecked, and a malformed instant asked about is refused", () => {
      const series = { timeZone: NY, dtstart: floating("2025-03-08T09:00", NY), rrule: "FREQ=DAILY", exdates: [{ date: "soon" }] };
      expect(next(series, "2025-03-08T15:00:00Z")).toBe("2025-03-09T13:00:00.000Z");
      expect(failure(() => nextOccurrence(series, "2025-03-08T15:00"))).toEqual({
        code: "invalid-instant",
        message: "Instant must be ISO-8601 with offset or Z: 2025-03-08T15:00",
      });
    });
  });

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
      ["Antarctica/Troll", "2025-03-29T23:00", "FREQ=HOURLY;INTERVAL=2", "2025-03-30T00:00:00Z", "2025-03-30T01:00:00.000Z"],
      // A weekly rule on the wall clock of a zone half an hour from the hour.
      ["Australia/Lord_Howe", "2025-03-31T08:00", "FREQ=WEEKLY;BYDAY=MO", "2025-04-01T00:00:00Z", "2025-04-06T21:30:00.000Z"],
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
      ["2025-03-01T09:00:00.750Z", "FREQ=MINUTELY;INTERVAL=30", "2025-03-01T09:00:00.500Z", false, "2025-03-01T09:30:00.000Z"],
      // UNTIL is inclusive in all three forms.
      ["2025-03-01T09:00:00Z", "FREQ=DAILY;UNTIL=20250305T090000Z", "2025-03-04T12:00:00Z", false, "2025-03-05T09:00:00.000Z"],
      ["2025-03-01T09:00:00Z", "FREQ=DAILY;UNTIL=20250305T090000Z", "2025-03-05T09:00:00Z", false, null],
      ["2025-03-01T09:00:00Z", "FREQ=DAILY;UNTIL=20250305T085959Z", "2025-03-04T12:00:00Z", false, null],
      ["2025-03-01T23:59:59Z", "FREQ=DAILY;UNTIL=20250305", "2025-03-04T23:59:59Z", false, "2025-03-05T23:59:59.000Z"],
      ["2025-03-01T09:00:00Z", "FREQ=DAILY;UNTIL=20250305", "2025-03-05T09:00:00Z", false, null],
      ["2025-03-01T09:00:00Z", "FREQ=DAILY;UNTIL=20250305T090000", "2025-03-04T12:00:00Z", false, "2025-03-05T09:00:00.000Z"],
      ["2025-03-01T09:00:00Z", "FREQ=HOURLY;INTERVAL=12;UNTIL=20250305T090000Z", "2025-03-05T00:00:00Z", false, "2025-03-05T09:00:00.000Z"],
      ["2025-03-01T09:00:00Z", "FREQ=HOURLY;INTERVAL=12;UNTIL=20250305T085959Z", "2025-03-05T00:00:00Z", false, null],
      // A start long before the instant.
      ["1990-01-01T09:00:00Z", "FREQ=DAILY", "2025-06-15T10:00:00Z", false, "2025-06-16T09:00:00.000Z"],
      // 1990-01-01 and 2025-06-16 are Mondays 12950 days (1850 weeks) apart.
      ["1990-01-01T09:00:00Z", "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,FR", "2025-06-15T10:00:00Z", false, "2025-06-16T09:00:00.000Z"],
      ["1990-01-01T09:00:00Z", "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,FR", "2025-06-16T10:00:00Z", false, "2025-06-20T09:00:00.000Z"],
      ["1990-01-01T09:00:00Z", "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,FR", "2025-06-20T10:00:00Z", false, "2025-06-30T09:00:00.000Z"],
      ["1990-01-01T09:00:00Z", "FREQ=DAILY;COUNT=12950", "2025-06-15T10:00:00Z", false, null],
      ["1990-01-01T09:00:00Z", "FREQ=DAILY;COUNT=12951", "2025-06-15T10:00:00Z", false, "2025-06-16T09:00:00.000Z"],
      ["1990-01-01T09:00:00Z", "FREQ=DAILY;COUNT=12951", "2025-06-16T09:00:00Z", false, null],
      ["1990-01-01T09:00:00Z", "FREQ=MINUTELY;INTERVAL=7", "2025-06-15T10:00:00Z", false, "2025-06-15T10:01:00.000Z"],
      // Rare rules keep their occurrences; walked by hand through the calendar.
      ["2025-01-01T09:00:00Z", "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29", "2025-01-01T00:00:00Z", false, "2028-02-29T09:00:00.000Z"],
      ["2025-01-01T09:00:00Z", "FREQ=DAILY;BYMONTH=2;BYMONTHDAY=29;BYDAY=MO", "2025-01-01T00:00:00Z", false, "2044-02-29T09:00:00.000Z"],
      ["2025-01-01T09:00:00Z", "FREQ=MONTHLY;BYMONTH=2;BYDAY=5MO", "2025-01-01T00:00:00Z", false, "2044-02-29T09:00:00.000Z"],
      ["2025-01-01T09:00:00Z", "FREQ=YEARLY;COUNT=3;BYMONTH=2;BYMONTHDAY=29", "2032-03-01T00:00:00Z", false, "2036-02-29T09:00:00.000Z"],
      ["2025-01-01T09:00:00Z", "FREQ=YEARLY;COUNT=3;BYMONTH=2;BYMONTHDAY=29", "2036-03-01T00:00:00Z", false, null],
      ["2025-01-31T09:00:00Z", "FREQ=MONTHLY;INTERVAL=12;BYMONTHDAY=31", "2025-02-01T00:00:00Z", false, "2026-01-31T09:00:00.000Z"],
      ["2025-01-01T09:00:00Z", "FREQ=MONTHLY;BYDAY=MO;BYSETPOS=-1", "2025-01-01T00:00:00Z", false, "2025-01-27T09:00:00.000Z"],
      ["2024-12-30T09:00:00Z", "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1", "2025-01-01T00:00:00Z", false, "2025-01-03T09:00:00.000Z"],
      ["2025-01-01T09:00:00Z", "FREQ=YEARLY;BYWEEKNO=1;BYDAY=MO", "2025-01-01T00:00:00Z", false, "2025-12-29T09:00:00.000Z"],
      // Steps of 5 hours from 09:00 reach 10:00 after 25 hours.
      ["2025-01-01T09:00:00Z", "FREQ=HOURLY;INTERVAL=5;BYHOUR=10", "2025-01-01T09:00:00Z", false, "2025-01-02T10:00:00.000Z"],
      // From 2025 every fourth year is a common year.
      ["2025-01-01T09:00:00Z", "FREQ=YEARLY;INTERVAL=4;BYMONTH=2;BYMONTHDAY=29", "2025-01-01T00:00:00Z", false, null],
      ["2024-01-01T09:00:00Z", "FREQ=YEARLY;INTERVAL=4;BYMONTH=2;BYMONTHDAY=29", "2025-01-01T00:00:00Z", false, "2028-02-29T09:00:00.000Z"],
      ["2096-01-01T09:00:00Z", "FREQ=YEARLY;INTERVAL=4;BYMONTH=2;BYMONTHDAY=29", "2097-01-01T00:00:00Z", false, "2104-02-29T09:00:00.000Z"],
      // March 2025 is the first month after the instant with five Mondays.
      ["2024-02-01T00:00:00Z", "FREQ=MONTHLY;BYDAY=MO;BYSETPOS=5", "2025-01-01T00:00:00Z", false, "2025-03-31T00:00:00.000Z"],
      // Week 1 of 2026 begins on Monday 2025-12-29.
      ["2024-02-01T00:00:00Z", "FREQ=YEARLY;BYWEEKNO=1;BYMONTH=12", "2025-01-01T00:00:00Z", false, "2025-12-29T00:00:00.000Z"],
      ["2024-02-01T00:00:00Z", "FREQ=YEARLY;BYWEEKNO=1;BYMONTH=12;BYDAY=MO", "2025-01-01T00:00:00Z", false, "2025-12-29T00:00:00.000Z"],
      // Sub-daily rules answer from the instant, not from three hours of steps before it.
      ["2025-03-01T09:00:00Z", "FREQ=SECONDLY", "2025-03-20T10:00:00.500Z", false, "2025-03-20T10:00:01.000Z"],
      ["2025-03-01T09:00:00Z", "FREQ=SECONDLY", "2025-03-20T10:00:00Z", true, "2025-03-20T10:00:00.000Z"],
      ["2025-03-01T09:00:07Z", "FREQ=SECONDLY;INTERVAL=10", "2025-03-20T10:00:00Z", false, "2025-03-20T10:00:07.000Z"],
      ["2024-12-01T09:00:00Z", "FREQ=MINUTELY;BYMONTH=1,12;BYSECOND=0", "2024-12-21T10:00:30Z", false, "2024-12-21T10:01:00.000Z"],
      ["2024-12-01T09:00:00Z", "FREQ=MINUTELY;BYMONTH=1,12;BYSECOND=0", "2024-12-31T23:59:30Z", false, "2025-01-01T00:00:00.000Z"],
      ["2024-12-01T09:00:00Z", "FREQ=SECONDLY;BYMONTH=1,12;BYSECOND=30", "2024-12-21T10:00:00Z", true, "2024-12-21T10:00:30.000Z"],
      // Every 2 minutes on Mondays: 2024-12-02 is a Monday, the grid stays on even minutes.
      ["2024-12-02T09:00:00Z", "FREQ=MINUTELY;INTERVAL=2;BYDAY=MO", "2024-12-09T10:00:01Z", false, "2024-12-09T10:02:00.000Z"],
      ["2024-12-02T09:00:00Z", "FREQ=MINUTELY;INTERVAL=2;BYDAY=MO", "2024-12-09T23:59:00Z", false, "2024-12-16T00:00:00.000Z"],
      // Steps of 15 minutes from 00:10 reach :55 every hour, on the 23rd only.
      ["2024-12-01T00:10:00Z", "FREQ=MINUTELY;INTERVAL=15;BYMONTHDAY=23;BYMINUTE=55", "2024-12-01T00:00:00Z", false, "2024-12-23T00:55:00.000Z"],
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
      ["2025-01-01T09:00:00Z", "FREQ=DAILY;BYHOUR=17,9;BYMINUTE=45,15", "2025-01-01T09:20:00Z", false, "2025-01-01T09:45:00.000Z"],
      ["2025-01-01T00:30:00Z", "FREQ=DAILY;BYHOUR=1,0;BYSETPOS=1", "2025-01-01T00:30:00Z", true, "2025-01-01T00:30:00.000Z"],
      ["2025-01-01T00:30:00Z", "FREQ=DAILY;BYHOUR=1,0;BYSETPOS=1", "2025-01-01T00:30:00Z", false, "2025-01-02T00:30:00.000Z"],
      ["2025-01-03T01:00:00Z", "FREQ=WEEKLY;BYDAY=WE,FR;BYHOUR=1,0;BYSETPOS=-1", "2025-01-03T01:00:00Z", true, "2025-01-03T01:00:00.000Z"],
      ["2025-01-03T01:00:00Z", "FREQ=WEEKLY;BYDAY=WE,FR;BYHOUR=1,0;BYSETPOS=-1", "2025-01-03T01:00:00Z", false, "2025-01-10T01:00:00.000Z"],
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
      ["2025-05-16T09:00:00Z", "FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO,FR;BYSETPOS=-1,-3", "2025-05-16T09:00:00Z", true, "2025-05-16T09:00:00.000Z"],
      ["2025-05-16T09:00:00Z", "FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO,FR;BYSETPOS=-1,-3", "2025-05-16T09:00:00Z", false, "2026-05-15T09:00:00.000Z"],
      ["2025-05-16T09:00:00Z", "FREQ=YEARLY;COUNT=2;BYWEEKNO=20;BYDAY=MO,FR;BYSETPOS=-1,-3", "2026-05-15T09:00:00Z", false, null],
      // A weekly set is the whole week from WKST, also the start's: Monday 2024-12-30 and Friday 2025-01-03.
      ["2025-01-03T09:00:00Z", "FREQ=WEEKLY;BYDAY=MO,FR;BYSETPOS=2", "2025-01-03T09:00:00Z", true, "2025-01-03T09:00:00.000Z"],
      ["2025-01-03T09:00:00Z", "FREQ=WEEKLY;BYDAY=MO,FR;BYSETPOS=2", "2025-01-03T09:00:00Z", false, "2025-01-10T09:00:00.000Z"],
      ["2025-01-03T09:00:00Z", "FREQ=WEEKLY;COUNT=2;BYDAY=MO,FR;BYSETPOS=2", "2025-01-10T09:00:00Z", false, null],
      // From Sunday weeks the week of 2025-01-03 runs from 2024-12-29 too.
      ["2025-01-03T09:00:00Z", "FREQ=WEEKLY;BYDAY=MO,FR;BYSETPOS=2;WKST=SU", "2025-01-03T09:00:00Z", true, "2025-01-03T09:00:00.000Z"],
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
        [{ rdates: [{ dateTime: "2025-03-09T15:00:00Z" }], exdates: [{ date: "2025-03-09" }] }, "2025-03-08T23:00:00Z", "2025-03-10T13:00:00.000Z"],
        // Extra dates before the instant do not count; later ones lose to the rule.
        [{ rdates: [{ dateTime: "2025-03-08T22:00:00Z" }, { dateTime: "2025-03-30T00:00:00Z" }] }, "2025-03-08T23:00:00Z", "2025-03-09T13:00:00.000Z"],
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

describe("the walk agrees with a plain walk of the recurrence library", () => {
  // Fixed-seed generator: the same cases on every run.
  let seed = 20250309;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed / 2147483648);
  const pick = <T,>(list: T[]) => list[Math.floor(random() * list.length)];
  const WEEKDAYS = ["MO", "TU", "WE", "TH", "FR", "SA", "SU"];
  const zones = [NY, "Europe/Berlin", "Australia/Lord_Howe", "Antarctica/Troll", "America/Santiago", "UTC"];

  /** A rule clock date as the moment it stands for, resolving wall times on its own (first instant, skipped ones moved on). */
  function momentOf(date: Date, timeZone: string, exact: boolean): DateTime {
    if (exact) return DateTime.fromMillis(date.getTime(), { zone: timeZone });
    const clock = { year: date.getUTCFullYear(), month: date.getUTCMonth() + 1, day: date.getUTCDate(), hour: date.getUTCHours(), minute: date.getUTCMinutes(), second: date.getUTCSeconds() };
    const read = DateTime.fromObject(clock, { zone: timeZone });
    let moment = read;
    for (const minutes of [30, 60, 120]) {
      const w = read.minus({ minutes });
      if (w.day === read.day && w.hour === read.hour && w.minute === read.minute && w < moment) moment = w;
    }
    return moment;
  }

  /** A rule the library walks as the standard reads it: legal, BYDAY of one kind, no positions in weeks. */
  const libraryReadsIt = (rule: string) => {
    try {
      validateRrule(rule);
    } catch {
      return false;
    }
    const byday = /BYDAY=([^;]*)/.exec(rule)?.[1].split(",") ?? [];
    const numbered = byday.filter((day) => day.length > 2).length;
    if (numbered > 0 && numbered < byday.length) return false;
    return !(rule.includes("FREQ=WEEKLY") && rule.includes("BYSETPOS"));
  };
  function randomRule(): string {
    for (;;) {
      const rule = drawRule();
      if (libraryReadsIt(rule)) return rule;
    }
  }
  function drawRule(): string {
    const freq = pick(["YEARLY", "MONTHLY", "WEEKLY", "DAILY", "DAILY", "HOURLY"]);
    const parts = [`FREQ=${freq}`];
    if (random() < 0.5) parts.push(`INTERVAL=${1 + Math.floor(random() * 5)}`);
    if (random() < 0.3) parts.push(`COUNT=${1 + Math.floor(random() * 40)}`);
    if (random() < 0.35) parts.push(`BYMONTH=${[...new Set([1 + Math.floor(random() * 12), 1 + Math.floor(random() * 12)])].join(",")}`);
    if (random() < 0.35) parts.push(`BYMONTHDAY=${pick(["1", "15", "-1", "31", "29,30", "30", "-3,10"])}`);
    if (random() < 0.35) {
      const numbered = (freq === "MONTHLY" || freq === "YEARLY") && random() < 0.5;
      parts.push(`BYDAY=${numbered ? pick(["1", "-1", "2", "5", "-2"]) : ""}${pick(WEEKDAYS)}${random() < 0.4 ? "," + pick(WEEKDAYS) : ""}`);
    }
    if (random() < 0.12) parts.push(`BYYEARDAY=${pick(["1", "100", "-1", "366", "60,200"])}`);
    if (random() < (freq === "YEARLY" ? 0.25 : 0.1)) parts.push(`BYWEEKNO=${pick(["1", "2", "20", "52", "53", "-1", "-2"])}`);
    // The library itself never returns from an hourly rule whose step misses every BYHOUR
    // (the engine answers those without it; see the rules that never occur above).
    if (random() < 0.2 && freq !== "HOURLY") parts.push(`BYHOUR=${pick(["9", "0,12", "23"])}`);
    if (random() < 0.15) parts.push(`BYMINUTE=${pick(["0", "30,45"])}`);
    if (random() < 0.15 && parts.some((p) => p.startsWith("BY"))) parts.push(`BYSETPOS=${pick(["1", "-1", "2"])}`);
    if (random() < 0.2) parts.push(`WKST=${pick(WEEKDAYS)}`);
    return parts.join(";");
  }

  /** The first occurrence after `after` by walking the library's rule from its start, or undefined past `limitMs`. */
  function plainWalk(series: RecurrenceSeries, after: string, inclusive: boolean, limitMs: number): string | null | undefined {
    const prepared = prepareSeries(series);
    const asked = DateTime.fromISO(after, { zone: "UTC" });
    let answer: string | null | undefined = null;
    const result = {
      accept(date: Date) {
        if (date.getTime() > limitMs) {
          answer = undefined;
          return false;
        }
        const moment = momentOf(date, series.timeZone, prepared.exact);
        if (inclusive ? moment >= asked : moment > asked) {
          answer = toUtcIso(moment);
          return false;
        }
        return true;
      },
      getValue: () => null,
    };
    // The library tests its end only on dates it yields; a rule that yields none would
    // walk to the year 9999, so the plain walk gives up after a bounded number of periods.
    const rule = prepared.rule as unknown as { options: Record<string, unknown>; _iter(r: typeof result): void };
    const options = { ...rule.options };
    let reads = 0;
    const interval = options.interval;
    Object.defineProperty(options, "interval", {
      get() {
        if (++reads > 100_000) throw new RangeError("gave up");
        return interval;
      },
    });
    rule.options = options;
    try {
      rule._iter(result);
    } catch (e) {
      if (!(e instanceof RangeError)) throw e;
      return undefined;
    }
    return answer;
  }

  /** The engine's answer is the plain walk's; where the plain walk gave up, only a later answer or none. */
  function agreesWithPlainWalk({ rule, timeZone, wall, after, inclusive, limitMs }: { rule: string; timeZone: string; wall: string; after: string; inclusive: boolean; limitMs: number }) {
    const series: RecurrenceSeries = { timeZone, dtstart: floating(wall, timeZone), rrule: rule };
    const expected = plainWalk(series, after, inclusive, limitMs);
    const got = nextOccurrence(series, after, inclusive);
    const start = got === null ? null : (got.start as { dateTime: string }).dateTime;
    if (expected === undefined) {
      if (start !== null) expect(Date.parse(start)).toBeGreaterThan(limitMs - 3 * 86_400_000);
    } else {
      expect(start).toBe(expected);
    }
  }

  const cases = Array.from({ length: 250 }, () => {
    const rule = randomRule();
    const timeZone = pick(zones);
    const startMs = Date.UTC(2020, 0, 1) + Math.floor(random() * 6 * 365) * 86_400_000 + Math.floor(random() * 1440) * 60_000;
    const afterMs = startMs + Math.floor((random() - 0.1) * 3 * 365 * 86_400_000);
    const wall = DateTime.fromMillis(startMs, { zone: "UTC" }).toFormat("yyyy-LL-dd'T'HH:mm");
    return { rule, timeZone, wall, after: new Date(afterMs).toISOString(), inclusive: random() < 0.5, limitMs: startMs + (rule.includes("HOURLY") ? 3 : 30) * 365 * 86_400_000 };
  });

  // Counted rules that start decades before the instant: the days before it are counted
  // without the library, which must come to the same count.
  const counted = Array.from({ length: 80 }, () => {
    let rule: string;
    do {
      const base = randomRule().split(";").filter((part) => !part.startsWith("COUNT") && !part.startsWith("FREQ=HOURLY"));
      if (!base[0]?.startsWith("FREQ")) base.unshift("FREQ=DAILY");
      rule = [...base, `COUNT=${pick([500, 3000, 12_000])}`].join(";");
    } while (!libraryReadsIt(rule));
    const timeZone = pick(zones);
    const startMs = Date.UTC(1990, 0, 1) + Math.floor(random() * 25 * 365) * 86_400_000 + Math.floor(random() * 1440) * 60_000;
    const afterMs = Date.UTC(2020, 0, 1) + Math.floor(random() * 10 * 365) * 86_400_000;
    const wall = DateTime.fromMillis(startMs, { zone: "UTC" }).toFormat("yyyy-LL-dd'T'HH:mm");
    return { rule, timeZone, wall, after: new Date(afterMs).toISOString(), inclusive: random() < 0.5, limitMs: Date.UTC(2060, 0, 1) };
  });
  test.each(counted)("$rule in $timeZone from $wall after $after (counted from far back)", agreesWithPlainWalk);

  // Sub-daily rules with BY parts run on the wall clock, so the instants around a clock
  // change are where reading their occurrences can go wrong. Only steps that stay on
  // the rule's grid (no BYHOUR on minutes, no BYHOUR or BYMINUTE on seconds): off it,
  // the library's own walk depends on where it begins.
  // [zone, instant of a change from zdump -v]
  const changes: [string, string][] = [
    [NY, "2025-03-09T07:00:00Z"],
    [NY, "2025-11-02T06:00:00Z"],
    ["Europe/Berlin", "2025-10-26T01:00:00Z"],
    ["Australia/Lord_Howe", "2025-04-05T15:00:00Z"],
    ["Australia/Lord_Howe", "2025-10-04T15:30:00Z"],
    ["Antarctica/Troll", "2025-03-30T01:00:00Z"],
    ["Antarctica/Troll", "2025-10-26T01:00:00Z"],
    ["America/Santiago", "2025-04-06T03:00:00Z"],
    ["America/Santiago", "2025-09-07T04:00:00Z"],
  ];
  function randomSubDailyRule(): string {
    for (;;) {
      const rule = drawSubDailyRule();
      if (libraryReadsIt(rule)) return rule;
    }
  }
  function drawSubDailyRule(): string {
    const freq = pick(["HOURLY", "HOURLY", "MINUTELY", "MINUTELY", "SECONDLY"]);
    const parts = [`FREQ=${freq}`];
    // Every BYHOUR list holds an even hour, every BYMINUTE list minute 0 and every BYSECOND
    // value divides by each step of seconds, so from a start at midnight each step size
    // reaches them (the library never returns otherwise).
    const interval = pick(freq === "HOURLY" ? [1, 2, 5, 7] : freq === "MINUTELY" ? [1, 5, 10, 15, 20, 30] : [1, 5, 10, 15, 30]);
    if (interval > 1) parts.push(`INTERVAL=${interval}`);
    if (random() < 0.3) parts.push(`BYDAY=${pick(WEEKDAYS)},${pick(WEEKDAYS)}`);
    if (random() < 0.3) parts.push(`BYMONTHDAY=${pick(["1,2,3,4,5,6,7,8,9", "-1,-2,-3,4,5,6,7,8,9,10", "25,26,27,28,29,30,31"])}`);
    if (freq === "HOURLY" && random() < 0.5) parts.push(`BYHOUR=${pick(["0,1,2,3", "1,2", "22,23,0,1,2", "2"])}`);
    if (freq !== "SECONDLY" && random() < 0.5) parts.push(`BYMINUTE=${pick(["0", "0,30", "0,15,30,45", "0,59"])}`);
    if (freq === "SECONDLY" || random() < 0.2) parts.push(`BYSECOND=${pick(["0", "30"])}`);
    // At least one BY part, so the rule runs on the wall clock (BYSECOND=0 keeps the start's own steps).
    if (!parts.some((part) => part.startsWith("BY"))) parts.push("BYSECOND=0");
    return parts.join(";");
  }
  const subDaily = Array.from({ length: 120 }, () => {
    const [timeZone, change] = pick(changes);
    const rule = randomSubDailyRule();
    const atMs = Date.parse(change);
    // Seconds walk from the start of the day of the change, minutes and hours from a few days before.
    const daysBefore = rule.includes("SECONDLY") ? 0 : Math.floor(random() * 3);
    const start = DateTime.fromMillis(atMs, { zone: timeZone }).startOf("day").minus({ days: daysBefore });
    const startMs = start.toMillis();
    const afterMs = atMs + Math.floor((random() - 0.5) * 8 * 3_600_000);
    const wall = start.toFormat("yyyy-LL-dd'T'HH:mm:ss");
    return { rule, timeZone, wall, after: new Date(afterMs).toISOString(), inclusive: random() < 0.5, limitMs: startMs + 30 * 86_400_000 };
  });

  test.each(subDaily)("$rule in $timeZone from $wall after $after", agreesWithPlainWalk);

  test.each(cases)("$rule in $timeZone from $wall after $after", agreesWithPlainWalk);

  // Sub-daily rules on the wall clock, against a walk of the standard's definition:
  // every INTERVAL-th hour, minute or second from the start is a period; the parts
  // of its size or larger limit the periods, the finer ones give the times within
  // one, BYSETPOS picks from those. (The library's own walk leaves this grid when
  // BYHOUR or BYMINUTE make it search for the next wanted value.)
  const UNIT_SECONDS: Record<string, number> = { HOURLY: 3600, MINUTELY: 60, SECONDLY: 1 };
  const WEEKDAY_INDEX: Record<string, number> = { MO: 1, TU: 2, WE: 3, TH: 4, FR: 5, SA: 6, SU: 7 };
  function gridWalk(series: RecurrenceSeries, after: string, inclusive: boolean, maxPeriods: number): string | null | undefined {
    const parts = new Map(series.rrule!.split(";").map((p) => p.split("=") as [string, string]));
    const numbers = (name: string) => (parts.has(name) ? parts.get(name)!.split(",").map(Number) : null);
    const freq = parts.get("FREQ")!;
    const unit = UNIT_SECONDS[freq];
    const step = Number(parts.get("INTERVAL") ?? 1) * unit * 1000;
    const count = parts.has("COUNT") ? Number(parts.get("COUNT")) : Infinity;
    // UNTIL as a wall time of the series (no Z), compared on the wall clock.
    const untilMs = parts.has("UNTIL") ? DateTime.fromFormat(parts.get("UNTIL")!, "yyyyLLdd'T'HHmmss", { zone: "UTC" }).toMillis() : Infinity;
    const wall = (series.dtstart as { dateTime: string }).dateTime;
    const startMs = DateTime.fromISO(wall, { zone: "UTC" }).toMillis();
    const [months, monthDays, yearDays, weekNos, hours, minutes, seconds, positions] = ["BYMONTH", "BYMONTHDAY", "BYYEARDAY", "BYWEEKNO", "BYHOUR", "BYMINUTE", "BYSECOND", "BYSETPOS"].map(numbers);
    const weekdays = parts.has("BYDAY") ? parts.get("BYDAY")!.split(",").map((d) => WEEKDAY_INDEX[d.slice(-2)]) : null;
    const start = DateTime.fromMillis(startMs, { zone: "UTC" });
    // Times within a period, in seconds, before BYSETPOS.
    const minuteList = minutes ?? [start.minute];
    const secondList = seconds ?? [start.second];
    let within = freq === "HOURLY" ? minuteList.flatMap((m) => secondList.map((sec) => m * 60 + sec)) : freq === "MINUTELY" ? secondList : [0];
    within = [...new Set(within)].sort((a, b) => a - b);
    if (positions) within = within.filter((_, i) => positions.some((p) => p === i + 1 || p === i - within.length));
    const dayPasses = new Map<number, boolean>();
    const passesDay = (ms: number) => {
      const dayNumber = Math.floor(ms / 86_400_000);
      let passes = dayPasses.get(dayNumber);
      if (passes === undefined) {
        const d = DateTime.fromMillis(ms, { zone: "UTC" });
        passes =
          (!months || months.includes(d.month)) &&
          (!monthDays || monthDays.includes(d.day) || monthDays.includes(d.day - d.daysInMonth! - 1)) &&
          (!yearDays || yearDays.includes(d.ordinal) || yearDays.includes(d.ordinal - d.daysInYear - 1)) &&
          (!weekNos || weekNos.includes(d.weekNumber)) &&
          (!weekdays || weekdays.includes(d.weekday));
        dayPasses.set(dayNumber, passes);
      }
      return passes;
    };
    const asked = DateTime.fromISO(after, { zone: "UTC" });
    let emitted = 0;
    const firstPeriod = Math.floor(startMs / (unit * 1000)) * unit * 1000;
    for (let k = 0; k < maxPeriods; k++) {
      const at = firstPeriod + k * step;
      const t = new Date(at);
      if (!passesDay(at)) continue;
      if (hours && !hours.includes(t.getUTCHours())) continue;
      if (freq !== "HOURLY" && minutes && !minutes.includes(t.getUTCMinutes())) continue;
      if (freq === "SECONDLY" && seconds && !seconds.includes(t.getUTCSeconds())) continue;
      for (const sec of within) {
        const ms = at + sec * 1000;
        if (ms < startMs) continue;
        if (ms > untilMs || ++emitted > count) return null;
        const moment = momentOf(new Date(ms), series.timeZone, false);
        if (inclusive ? moment >= asked : moment > asked) return toUtcIso(moment);
      }
    }
    return undefined;
  }

  // [rule, zone, start, after, next]: worked out by hand on the grid from the start.
  const gridTable: [string, string, string, string, string | null][] = [
    // 2026-12-21 09:00 + 97k seconds at 09:59:30 first on day 46 (70·D + 78 ≡ 0 mod 97).
    ["FREQ=SECONDLY;INTERVAL=97;BYHOUR=9;BYMINUTE=59;BYSECOND=30", "Europe/Berlin", "2026-12-21T09:00:00", "2026-12-22T00:00:00Z", "2027-02-05T08:59:30.000Z"],
    // Every weekday at 09:00; a weekend in between must not move Monday away.
    ["FREQ=MINUTELY;INTERVAL=5;BYHOUR=9;BYDAY=MO,TU,WE,TH,FR", "Europe/Berlin", "2026-01-01T09:00:00", "2026-03-01T00:00:00Z", "2026-03-02T08:00:00.000Z"],
    // A day is 1440 ≡ 5 (mod 7) minutes on from the start: the next day's first one is 09:02.
    ["FREQ=MINUTELY;INTERVAL=7;BYHOUR=9", "Europe/Berlin", "2026-01-05T09:00:00", "2026-01-05T09:00:00Z", "2026-01-06T08:02:00.000Z"],
    ["FREQ=MINUTELY;INTERVAL=15;BYHOUR=9,10;BYMONTHDAY=1", "Europe/Berlin", "2026-01-01T09:00:00", "2026-03-02T00:00:00Z", "2026-04-01T07:00:00.000Z"],
    // A weekly grid on Tuesdays never meets a Monday.
    ["FREQ=MINUTELY;INTERVAL=10080;BYHOUR=9;BYDAY=MO", "Europe/Berlin", "2026-01-06T09:00:00", "2026-01-01T00:00:00Z", null],
    // Only 1 January: 900 minutes in 2026, then 1440 a year; the 5000th is 2029-01-01 20:19 local.
    ["FREQ=MINUTELY;COUNT=5000;BYMONTH=1,12;BYMONTHDAY=1;BYYEARDAY=1", "Europe/Berlin", "2026-01-01T09:00:00", "2029-01-01T19:18:30Z", "2029-01-01T19:19:00.000Z"],
    ["FREQ=MINUTELY;COUNT=5000;BYMONTH=1,12;BYMONTHDAY=1;BYYEARDAY=1", "Europe/Berlin", "2026-01-01T09:00:00", "2029-01-01T19:19:00Z", null],
    // 3600 a day: 50,000,000 = 3600 · 13888 + 3200, so the last is day 13888 (2064-01-10) at 10:53:19.
    ["FREQ=SECONDLY;COUNT=50000000;BYHOUR=10", "Europe/Berlin", "2026-01-01T09:00:00", "2064-01-10T09:53:18Z", "2064-01-10T09:53:19.000Z"],
    ["FREQ=SECONDLY;COUNT=50000000;BYHOUR=10", "Europe/Berlin", "2026-01-01T09:00:00", "2064-01-10T09:53:19Z", null],
    // The start (second 17) is no occurrence: its period holds no time for BYSETPOS to pick (the
    // library picks the day's midnight read on the machine's clock there). 10:19:30 is 13 s on.
    ["FREQ=SECONDLY;INTERVAL=13;BYMONTH=6,7,12;BYSECOND=0,15,30,45;BYSETPOS=-1", NY, "2025-06-11T10:19:17", "2025-06-11T03:47:56Z", "2025-06-11T14:19:30.000Z"],
    // A position beyond the set picks nothing; two positions of one time give one occurrence.
    ["FREQ=MINUTELY;BYSETPOS=-3;BYSECOND=1,2", "Europe/Berlin", "2026-01-01T09:00:00", "2026-03-01T00:00:00Z", null],
    ["FREQ=DAILY;COUNT=3;BYSETPOS=1,-2;BYHOUR=9,10", "Europe/Berlin", "2026-01-01T09:00:00", "2026-01-03T00:00:00Z", "2026-01-03T08:00:00.000Z"],
    ["FREQ=DAILY;BYSETPOS=2,-3;BYHOUR=9,10", "Europe/Berlin", "2026-01-01T09:00:00", "2026-03-01T00:00:00Z", "2026-03-01T09:00:00.000Z"],
  ];
  // BYSETPOS as the standard reads it: a position beyond a period's set picks nothing
  // there (the library would take the set's first day), and a counted rule counts only
  // what its positions pick. Mondays of 2026: five in March and June, four in January.
  const positionTable: [string, string, string, string, string | null][] = [
    ["FREQ=MONTHLY;BYDAY=MO;BYSETPOS=-5", "Europe/Berlin", "2026-01-01T09:00:00", "2026-01-01T00:00:00Z", "2026-03-02T08:00:00.000Z"],
    ["FREQ=MONTHLY;COUNT=2;BYDAY=MO;BYSETPOS=-5", "Europe/Berlin", "2026-01-01T09:00:00", "2026-03-02T08:00:00Z", "2026-06-01T07:00:00.000Z"],
    ["FREQ=MONTHLY;COUNT=2;BYDAY=MO;BYSETPOS=-5", "Europe/Berlin", "2026-01-01T09:00:00", "2026-06-01T07:00:00Z", null],
    // The start is a Wednesday: its week offers no Monday or Tuesday; then only the Tuesdays.
    ["FREQ=WEEKLY;BYDAY=MO,TU;BYSETPOS=2,-3", "Europe/Berlin", "2026-01-07T09:00:00", "2026-01-07T00:00:00Z", "2026-01-13T08:00:00.000Z"],
    // 28 February only in leap years, where the set holds the 28th and the 29th.
    ["FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29,28;BYSETPOS=-2", "Europe/Berlin", "2026-01-01T09:00:00", "2026-01-01T00:00:00Z", "2028-02-28T08:00:00.000Z"],
    ["FREQ=YEARLY;COUNT=3;BYMONTH=2;BYMONTHDAY=28,29;BYSETPOS=-2", "Europe/Berlin", "1990-01-01T09:00:00", "1999-06-01T00:00:00Z", "2000-02-28T08:00:00.000Z"],
    ["FREQ=YEARLY;COUNT=3;BYMONTH=2;BYMONTHDAY=28,29;BYSETPOS=-2", "Europe/Berlin", "1990-01-01T09:00:00", "2000-02-28T08:00:00Z", null],
    // The start's week runs from its Tuesday: 6, 13 and 20 January.
    ["FREQ=WEEKLY;COUNT=3;BYDAY=MO,TU;BYSETPOS=-1", "Europe/Berlin", "2026-01-06T09:00:00", "2026-01-19T00:00:00Z", "2026-01-20T08:00:00.000Z"],
    ["FREQ=WEEKLY;COUNT=3;BYDAY=MO,TU;BYSETPOS=-1", "Europe/Berlin", "2026-01-06T09:00:00", "2026-01-20T08:00:00Z", null],
    // January's first position (the 1st) lies before the start: 1 February and 1 March count.
    ["FREQ=MONTHLY;COUNT=2;BYMONTHDAY=1,15;BYSETPOS=1", "Europe/Berlin", "2026-01-10T09:00:00", "2026-02-02T00:00:00Z", "2026-03-01T08:00:00.000Z"],
    ["FREQ=MONTHLY;COUNT=2;BYMONTHDAY=1,15;BYSETPOS=1", "Europe/Berlin", "2026-01-10T09:00:00", "2026-03-01T08:00:00Z", null],
  ];
  test.each([...gridTable, ...positionTable])("%s in %s from %s after %s", (rrule, timeZone, wall, after, next) => {
    const got = nextOccurrence({ timeZone, dtstart: floating(wall, timeZone), rrule }, after);
    expect(got === null ? null : (got.start as { dateTime: string }).dateTime).toBe(next);
  });

  function randomGridRule(): string {
    for (;;) {
      const rule = drawGridRule();
      if (libraryReadsIt(rule)) return rule;
    }
  }
  function drawGridRule(): string {
    const freq = pick(["MINUTELY", "MINUTELY", "SECONDLY", "HOURLY"]);
    const parts = [`FREQ=${freq}`];
    const interval = pick(freq === "HOURLY" ? [1, 3, 5, 7, 25] : [1, 7, 13, 45, 90, 97, 150, 1439]);
    if (interval > 1) parts.push(`INTERVAL=${interval}`);
    if (random() < 0.4) parts.push(`COUNT=${pick([5, 100, 3000, 40_000])}`);
    else if (random() < 0.2) parts.push(`UNTIL=${pick(["20250301T093000", "20251026T023000", "20260105T235959"])}`);
    if (random() < 0.3) parts.push(`BYDAY=${pick(WEEKDAYS)},${pick(WEEKDAYS)}`);
    if (random() < 0.25) parts.push(`BYMONTHDAY=${pick(["1,2,3,4,5,6,7,8,9", "-1,-2,-3,4,5,6,7,8,9,10", "25,26,27,28,29,30,31"])}`);
    if (random() < 0.1) parts.push(`BYMONTH=${pick(["1,2,3", "6,7,12"])}`);
    if (random() < 0.1) parts.push(`BYWEEKNO=${pick(["10,11,12", "20", "30,31,32,33"])}`);
    if (random() < 0.7) parts.push(`BYHOUR=${pick(["9", "0,12", "22,23,0,1", "7,8,9,10,11"])}`);
    if (freq !== "HOURLY" ? random() < 0.5 : random() < 0.3) parts.push(`BYMINUTE=${pick(["0", "0,30", "59", "10,11,12,13,14,15"])}`);
    if (random() < (freq === "SECONDLY" ? 0.5 : 0.25)) parts.push(`BYSECOND=${pick(["0", "30", "0,15,30,45"])}`);
    if (random() < 0.15) parts.push(`BYSETPOS=${pick(["1", "-1", "2,-1", "-5"])}`);
    if (!parts.some((part) => part.startsWith("BY"))) parts.push("BYHOUR=9");
    return parts.join(";");
  }
  const gridCases = Array.from({ length: 150 }, () => {
    const rule = randomGridRule();
    const timeZone = pick(zones);
    const unit = UNIT_SECONDS[rule.split(";")[0].slice("FREQ=".length)];
    const interval = Number(/INTERVAL=(\d+)/.exec(rule)?.[1] ?? 1);
    const startMs = Date.UTC(2024, 0, 1) + Math.floor(random() * 3 * 365) * 86_400_000 + Math.floor(random() * 86_400) * 1000;
    // Far enough for the grid to leave and re-enter the wanted hours many times, near enough to walk every period.
    const reachMs = Math.min(400 * 86_400_000, 300_000 * interval * unit * 1000);
    const afterMs = startMs + Math.floor((random() - 0.05) * reachMs);
    const wall = DateTime.fromMillis(startMs, { zone: "UTC" }).toFormat("yyyy-LL-dd'T'HH:mm:ss");
    return { rule, timeZone, wall, after: new Date(afterMs).toISOString(), inclusive: random() < 0.5 };
  });
  test.each(gridCases)("$rule in $timeZone from $wall after $after on the grid", ({ rule, timeZone, wall, after, inclusive }) => {
    const series: RecurrenceSeries = { timeZone, dtstart: floating(wall, timeZone), rrule: rule };
    const expected = gridWalk(series, after, inclusive, 1_000_000);
    const got = nextOccurrence(series, after, inclusive);
    const start = got === null ? null : (got.start as { dateTime: string }).dateTime;
    // A reference walk that ran out of periods allows only a later answer, or none.
    if (expected === undefined) {
      if (start !== null) expect(Date.parse(start)).toBeGreaterThan(Date.parse(after));
    } else {
      expect(start).toBe(expected);
    }
  });
});
