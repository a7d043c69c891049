// Occurrence keys and the preparation of a series.
import {
  isExcluded,
  nextOccurrence,
  occurrenceKey,
  occurrenceKeyToEventTimeKey,
  prepareSeries,
  type RecurrenceSeries,
} from "./recurrence-engine";
import { parseInstant, toUtcIso } from "./time-engine";
import { ENVIRONMENTS, pinEnvironment } from "./environments-test-helpers";
import { NY, failure, floating, next } from "./recurrence-engine-test-helpers";

describe.each(ENVIRONMENTS)("recurrence engine ($label)", (env) => {
  pinEnvironment(env);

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
      [
        { dtstart: { dateTime: "2025-03-08T09:00" } },
        "invalid-instant",
        "Instant must be ISO-8601 with offset or Z: 2025-03-08T09:00",
      ],
      [{ rrule: "FREQ=DAILY;UNTIL=20250230" }, "invalid-rrule", "Invalid UNTIL: 20250230"],
      [{ rrule: "FREQ=DAILY;BYMONTH=13" }, "invalid-rrule", "Invalid BYMONTH: 13"],
      [
        { exdates: [{ date: "2025-02-30" }], dtstart: { date: "2025-01-01" } },
        "invalid-date",
        "Invalid date: 2025-02-30",
      ],
      [{ cancelled: [{ dateTime: "soon" }] }, "invalid-instant", "Instant must be ISO-8601 with offset or Z: soon"],
      [
        { rdates: [{ dateTime: "2025-02-30T10:00", timeZone: NY }] },
        "invalid-instant",
        "Invalid dateTime: 2025-02-30T10:00",
      ],
    ])("%j is refused", (change, code, message) => {
      const series = {
        timeZone: NY,
        dtstart: { dateTime: "2025-01-01T09:00:00Z" },
        rrule: "FREQ=DAILY",
        ...change,
      } as RecurrenceSeries;
      expect(failure(() => prepareSeries(series))).toEqual({ code, message });
      expect(failure(() => nextOccurrence(series, "2025-01-01T00:00:00Z"))).toEqual({ code, message });
    });

    test("a timed exclusion date is taken unchecked, and a malformed instant asked about is refused", () => {
      const series = {
        timeZone: NY,
        dtstart: floating("2025-03-08T09:00", NY),
        rrule: "FREQ=DAILY",
        exdates: [{ date: "soon" }],
      };
      expect(next(series, "2025-03-08T15:00:00Z")).toBe("2025-03-09T13:00:00.000Z");
      expect(failure(() => nextOccurrence(series, "2025-03-08T15:00"))).toEqual({
        code: "invalid-instant",
        message: "Instant must be ISO-8601 with offset or Z: 2025-03-08T15:00",
      });
    });
  });
});
