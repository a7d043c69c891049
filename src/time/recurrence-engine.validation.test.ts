// Which rules and UNTIL values the engine accepts, and which it refuses with what message.
import { isExactRule, nextOccurrence, parseUntil, prepareSeries, validateRrule } from "./recurrence-engine";
import { toUtcIso } from "./time-engine";
import { ENVIRONMENTS, pinEnvironment } from "./environments-test-helpers";
import { NY, failure } from "./recurrence-engine-test-helpers";

describe.each(ENVIRONMENTS)("recurrence engine ($label)", (env) => {
  pinEnvironment(env);

  describe("validateRrule", () => {
    test.each([
      [
        "RRULE:FREQ=WEEKLY;BYDAY=MO,WE",
        [
          ["FREQ", "WEEKLY"],
          ["BYDAY", "MO,WE"],
        ],
      ],
      [
        "freq=weekly;byday=mo,we;",
        [
          ["FREQ", "WEEKLY"],
          ["BYDAY", "MO,WE"],
        ],
      ],
      [
        "  rrule:FREQ=DAILY;;COUNT=3  ",
        [
          ["FREQ", "DAILY"],
          ["COUNT", "3"],
        ],
      ],
      [
        "BYDAY=-1FR;FREQ=MONTHLY",
        [
          ["BYDAY", "-1FR"],
          ["FREQ", "MONTHLY"],
        ],
      ],
      [
        "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29;WKST=XX",
        [
          ["FREQ", "YEARLY"],
          ["BYMONTH", "2"],
          ["BYMONTHDAY", "29"],
          ["WKST", "XX"],
        ],
      ],
      [
        "FREQ=MONTHLY;BYDAY=+2TU,-53SU;BYSETPOS=-366,366",
        [
          ["FREQ", "MONTHLY"],
          ["BYDAY", "+2TU,-53SU"],
          ["BYSETPOS", "-366,366"],
        ],
      ],
      [
        "FREQ=DAILY;BYHOUR=0,23;BYMINUTE=0,59;BYSECOND=0,59",
        [
          ["FREQ", "DAILY"],
          ["BYHOUR", "0,23"],
          ["BYMINUTE", "0,59"],
          ["BYSECOND", "0,59"],
        ],
      ],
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

    test.each([["FREQ=MONTHLY;BYMONTHDAY=1000", "Invalid BYMONTHDAY: 1000"]])("%s fails with %s", (text, message) => {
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

  describe("time parts on an all-day series", () => {
    // The rule text alone is sound; with a date for a start the standard forbids a time of day.
    test.each([
      ["FREQ=DAILY;BYHOUR=1,2;COUNT=4", "Invalid BYHOUR: 1,2"],
      ["FREQ=WEEKLY;BYHOUR=9", "Invalid BYHOUR: 9"],
      ["FREQ=MONTHLY;BYMINUTE=30,0", "Invalid BYMINUTE: 30,0"],
      ["FREQ=YEARLY;BYSECOND=0", "Invalid BYSECOND: 0"],
      ["FREQ=HOURLY;COUNT=30", "Invalid FREQ: HOURLY"],
      ["FREQ=MINUTELY;BYHOUR=9", "Invalid FREQ: MINUTELY"],
      ["FREQ=SECONDLY", "Invalid FREQ: SECONDLY"],
    ])("%s fails with %s, and passes with a timed start", (rrule, message) => {
      expect(() => validateRrule(rrule)).not.toThrow();
      const allDay = { timeZone: NY, dtstart: { date: "2025-03-09" }, rrule };
      expect(failure(() => prepareSeries(allDay))).toEqual({ code: "invalid-rrule", message });
      expect(failure(() => nextOccurrence(allDay, "2025-03-09T00:00:00Z"))).toEqual({ code: "invalid-rrule", message });
      const timed = { ...allDay, dtstart: { dateTime: "2025-03-09T14:00:00Z" } };
      expect(nextOccurrence(timed, "2025-03-09T00:00:00Z")).not.toBeNull();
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

    test.each([
      "2025-03-09",
      "20250230",
      "20250230T100000Z",
      "20250309T250000",
      "20250309T1400",
      "2025030",
      "20250309T140000z",
    ])("%s fails", (value) => {
      expect(failure(() => parseUntil(value, NY, false))).toEqual({
        code: "invalid-rrule",
        message: "Invalid UNTIL: " + value,
      });
    });
  });
});
