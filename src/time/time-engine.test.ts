// Expected instants come from the system's zoneinfo (zdump -v ZONE) and hand-worked
// calendars, never from the code under test. Every case runs with the library's
// "now" pinned in January and in July, and with its default zone moved far from
// UTC, so a result that leaks the clock or the machine's zone fails here.
import {
  EngineError,
  assertZone,
  earliestWallTime,
  isDateOnly,
  parseEventTime,
  parseInstant,
  parseIsoDate,
  rememberedCounts,
  toIsoDate,
  toUtcIso,
  wallTime,
} from "./time-engine";
import { CLOCK_CHANGES_2025, ENVIRONMENTS, pinEnvironment } from "./environments-test-helpers";
import { DateTime, Settings } from "luxon";
import { seeded } from "../../testing/seeded-random";

function failure(run: () => unknown): { code: string; message: string; name: string } {
  try {
    run();
  } catch (e) {
    if (e instanceof EngineError) return { code: e.code, message: e.message, name: e.name };
    throw e;
  }
  throw new Error("expected an EngineError");
}

describe.each(ENVIRONMENTS)("time engine ($label)", (env) => {
  pinEnvironment(env);

  describe("parseInstant", () => {
    test.each([
      ["2025-03-09T10:00Z", "2025-03-09T10:00:00.000Z"],
      ["2025-03-09T10:00:00+01:00", "2025-03-09T09:00:00.000Z"],
      ["2025-03-09T10:00:00.123456789+0100", "2025-03-09T09:00:00.123Z"],
      ["2025-03-09t10:00z", "2025-03-09T10:00:00.000Z"],
      ["2025-03-09T10:00:00-0530", "2025-03-09T15:30:00.000Z"],
    ])("%s is an instant", (text, utc) => {
      expect(toUtcIso(parseInstant(text))).toBe(utc);
    });

    test.each([
      ["2025-03-09T10:00", "Instant must be ISO-8601 with offset or Z: 2025-03-09T10:00"],
      ["2025-03-09 10:00Z", "Instant must be ISO-8601 with offset or Z: 2025-03-09 10:00Z"],
      ["2025-03-09T10:00:00.1234567891Z", "Instant must be ISO-8601 with offset or Z: 2025-03-09T10:00:00.1234567891Z"],
      ["2025-03-09T10:00:00.5", "Instant must be ISO-8601 with offset or Z: 2025-03-09T10:00:00.5"],
      ["2025-03-09", "Instant must be ISO-8601 with offset or Z: 2025-03-09"],
      [12345, "Instant must be ISO-8601 with offset or Z: 12345"],
      [undefined, "Instant must be ISO-8601 with offset or Z: undefined"],
      ["2025-02-30T10:00Z", "Invalid instant: 2025-02-30T10:00Z"],
      ["2025-13-01T10:00Z", "Invalid instant: 2025-13-01T10:00Z"],
      ["2025-03-09T25:00Z", "Invalid instant: 2025-03-09T25:00Z"],
    ])("%s is refused", (text, message) => {
      expect(failure(() => parseInstant(text))).toEqual({ code: "invalid-instant", message, name: "EngineError" });
    });

    test("is viewed in the zone asked for and keeps its instant", () => {
      const berlin = parseInstant("2025-03-09T10:00Z", "Europe/Berlin");
      expect([berlin.hour, berlin.minute]).toEqual([11, 0]);
      expect(toUtcIso(berlin)).toBe("2025-03-09T10:00:00.000Z");
      expect(parseInstant("2025-03-09T10:00:00+05:00").zoneName).toBe("UTC");
    });

    test.each(["local", "system", "default", "Nowhere/Special"])(
      "an unusable zone %s gives an invalid value",
      (zone) => {
        const value = parseInstant("2025-03-09T10:00Z", zone);
        expect(value.isValid).toBe(false);
        expect(toUtcIso(value)).toBeNull();
      },
    );
  });

  describe("parseIsoDate", () => {
    test.each([
      ["2024-02-29", "UTC", "2024-02-29T00:00:00.000Z"],
      ["2025-03-09", "America/New_York", "2025-03-09T05:00:00.000Z"],
      // Santiago skips 00:00-00:59 on 2025-09-07: the day begins at 01:00 -03.
      ["2025-09-07", "America/Santiago", "2025-09-07T04:00:00.000Z"],
      // Santiago repeats 23:00-23:59 on 2025-04-05; midnight after it occurs once (-04).
      ["2025-04-06", "America/Santiago", "2025-04-06T04:00:00.000Z"],
    ])("%s in %s starts at %s", (text, zone, utc) => {
      const start = parseIsoDate(text, zone);
      expect(toUtcIso(start)).toBe(utc);
      expect(toIsoDate(start)).toBe(text);
    });

    test.each([
      ["2025-3-9", "UTC", "Date must be YYYY-MM-DD: 2025-3-9"],
      ["2025-03-09T00:00Z", "UTC", "Date must be YYYY-MM-DD: 2025-03-09T00:00Z"],
      [20250309, "UTC", "Date must be YYYY-MM-DD: 20250309"],
      ["2025-02-29", "UTC", "Invalid date: 2025-02-29"],
      ["2025-04-31", "Europe/Berlin", "Invalid date: 2025-04-31"],
      ["2025-03-09", "Nowhere/Special", "Invalid date: 2025-03-09"],
      ["2025-03-09", "local", "Invalid date: 2025-03-09"],
      // Samoa skipped the whole of 2011-12-30.
      ["2011-12-30", "Pacific/Apia", "Invalid date: 2011-12-30"],
    ])("%s in %s is refused", (text, zone, message) => {
      expect(failure(() => parseIsoDate(text, zone))).toEqual({ code: "invalid-date", message, name: "EngineError" });
    });
  });

  describe("assertZone", () => {
    test.each(["UTC", "Europe/Berlin", "Antarctica/Troll", "Pacific/Chatham"])("%s passes", (zone) => {
      expect(() => assertZone(zone)).not.toThrow();
    });

    test.each([
      ["", "Unknown IANA time zone: "],
      ["Mars/Olympus_Mons", "Unknown IANA time zone: Mars/Olympus_Mons"],
      // Names the library reads as the machine's own zone.
      ["local", "Unknown IANA time zone: local"],
      ["System", "Unknown IANA time zone: System"],
      ["default", "Unknown IANA time zone: default"],
      [undefined, "Unknown IANA time zone: undefined"],
      [null, "Unknown IANA time zone: null"],
      [42, "Unknown IANA time zone: 42"],
    ])("%s is refused", (zone, message) => {
      expect(failure(() => assertZone(zone))).toEqual({ code: "invalid-zone", message, name: "EngineError" });
    });
  });

  describe("wallTime", () => {
    // [zone, wall fields, expected UTC]; from zdump -v of each zone for 2025.
    test.each([
      // Skipped hours move forward by the length of the jump.
      ["America/New_York", [2025, 3, 9, 2, 30], "2025-03-09T07:30:00.000Z"],
      ["Europe/Berlin", [2025, 3, 30, 2, 30], "2025-03-30T01:30:00.000Z"],
      ["Australia/Lord_Howe", [2025, 10, 5, 2, 15], "2025-10-04T15:45:00.000Z"],
      ["Antarctica/Troll", [2025, 3, 30, 1, 30], "2025-03-30T01:30:00.000Z"],
      ["America/Santiago", [2025, 9, 7, 0, 30], "2025-09-07T04:30:00.000Z"],
      // Repeated hours take their first instant.
      ["America/New_York", [2025, 11, 2, 1, 30], "2025-11-02T05:30:00.000Z"],
      ["America/New_York", [2025, 11, 2, 1, 0], "2025-11-02T05:00:00.000Z"],
      ["Europe/Berlin", [2025, 10, 26, 2, 30], "2025-10-26T00:30:00.000Z"],
      ["Australia/Lord_Howe", [2025, 4, 6, 1, 45], "2025-04-05T14:45:00.000Z"],
      ["Antarctica/Troll", [2025, 10, 26, 1, 30], "2025-10-25T23:30:00.000Z"],
      ["Antarctica/Troll", [2025, 10, 26, 2, 59], "2025-10-26T00:59:00.000Z"],
      ["America/Santiago", [2025, 4, 5, 23, 30], "2025-04-06T02:30:00.000Z"],
      // Times next to a change occur once.
      ["America/New_York", [2025, 11, 2, 2, 0], "2025-11-02T07:00:00.000Z"],
      ["America/New_York", [2025, 11, 2, 0, 59], "2025-11-02T04:59:00.000Z"],
      ["Australia/Lord_Howe", [2025, 4, 6, 1, 29], "2025-04-05T14:29:00.000Z"],
      ["Europe/Berlin", [2025, 7, 1, 12, 0], "2025-07-01T10:00:00.000Z"],
    ])("%s %j is %s", (zone, [year, month, day, hour, minute], utc) => {
      const value = wallTime({ year, month, day, hour, minute }, zone);
      expect(toUtcIso(value)).toBe(utc);
      expect(value.zoneName).toBe(zone);
    });

    test("absent time fields are midnight", () => {
      expect(toUtcIso(wallTime({ year: 2025, month: 1, day: 15 }, "Europe/Berlin"))).toBe("2025-01-14T23:00:00.000Z");
    });

    test.each([
      [{ year: 2025, month: 2, day: 30 }, "UTC"],
      [{ year: 2025, month: 1, day: 1, hour: 25 }, "UTC"],
      [{ year: 2025, month: 1, day: 1 }, "Nowhere/Special"],
      [{ year: 2025, month: 1, day: 1 }, "local"],
      [{ year: "soon" as unknown as number, month: 1, day: 1 }, "UTC"],
    ])("impossible fields %j or zone %s give an invalid value without throwing", (fields, zone) => {
      const value = wallTime(fields, zone);
      expect(value.isValid).toBe(false);
      expect(toUtcIso(value)).toBeNull();
      expect(toIsoDate(value)).toBeNull();
      expect(earliestWallTime(value).isValid).toBe(false);
    });
  });

  describe("earliestWallTime", () => {
    test.each([
      // The second instant of a repeated wall time goes back to the first.
      ["2025-11-02T06:30:00Z", "America/New_York", "2025-11-02T05:30:00.000Z"],
      ["2025-04-05T15:15:00Z", "Australia/Lord_Howe", "2025-04-05T14:45:00.000Z"],
      ["2025-10-26T01:30:00Z", "Antarctica/Troll", "2025-10-25T23:30:00.000Z"],
      ["2025-04-06T03:59:59Z", "America/Santiago", "2025-04-06T02:59:59.000Z"],
      // The first instant and plain times stay.
      ["2025-11-02T05:30:00Z", "America/New_York", "2025-11-02T05:30:00.000Z"],
      ["2025-06-01T12:00:00Z", "Europe/Berlin", "2025-06-01T12:00:00.000Z"],
    ])("%s in %s resolves to %s", (utc, zone, expected) => {
      expect(toUtcIso(earliestWallTime(parseInstant(utc, zone)))).toBe(expected);
    });
  });

  describe("the look-back agrees with its plain three steps around clock changes", () => {
    // The three subtractions exactly as written, on the library's own value.
    function plainEarliest(value: DateTime): DateTime {
      let earliest = value;
      for (const minutes of [30, 60, 120]) {
        const w = value.minus({ minutes });
        if (w.day === value.day && w.hour === value.hour && w.minute === value.minute && w < earliest) earliest = w;
      }
      return earliest;
    }
    const same = (a: DateTime) => [a.toMillis(), a.offset, a.zoneName];

    // [zone, instant of a change from zdump -v]; Samoa's of 2011 include a skipped day and
    // New York's of 1883 a change of 3 min 58 s from local mean time.
    test.each([
      ...CLOCK_CHANGES_2025,
      ["America/New_York", "1883-11-18T17:00:00Z"],
      ["Pacific/Chatham", "2025-04-05T14:00:00Z"],
      ["Pacific/Apia", "2011-04-02T14:00:00Z"],
      ["Pacific/Apia", "2011-09-24T14:00:00Z"],
      ["Pacific/Apia", "2011-12-30T10:00:00Z"],
    ])("%s around %s", (zone, change) => {
      const at = Date.parse(change);
      // Every 7 minutes through four hours either side, on the wall clock and as instants.
      for (let ms = at - 4 * 3_600_000; ms <= at + 4 * 3_600_000; ms += 7 * 60_000) {
        const instant = DateTime.fromMillis(ms, { zone });
        expect(same(earliestWallTime(instant))).toEqual(same(plainEarliest(instant)));
        const fields = {
          year: instant.year,
          month: instant.month,
          day: instant.day,
          hour: instant.hour,
          minute: instant.minute,
        };
        // The library resolves from the offset of its "now": right when that is the asked day.
        const savedNow = Settings.now;
        Settings.now = () => ms;
        const built = DateTime.fromObject({ ...fields, second: 0, millisecond: 0 }, { zone });
        Settings.now = savedNow;
        expect(same(wallTime(fields, zone))).toEqual(same(plainEarliest(built)));
      }
    });
  });

  describe("parseEventTime", () => {
    test.each([
      [{ date: "2025-03-09" }, "America/New_York", "2025-03-09T05:00:00.000Z"],
      [{ date: "2025-03-09", dateTime: "2025-03-09T10:00Z" }, "UTC", "2025-03-09T00:00:00.000Z"],
      [{ dateTime: "2025-11-02T01:30", timeZone: "America/New_York" }, "UTC", "2025-11-02T05:30:00.000Z"],
      [{ dateTime: "2025-11-02T01:30:00", timeZone: "America/New_York" }, "Europe/Berlin", "2025-11-02T05:30:00.000Z"],
      [{ dateTime: "2025-03-09T02:30", timeZone: "America/New_York" }, "UTC", "2025-03-09T07:30:00.000Z"],
      // An offset wins over the record's zone, which is not even tested.
      [{ dateTime: "2025-03-09T10:00:00+01:00", timeZone: "America/New_York" }, "UTC", "2025-03-09T09:00:00.000Z"],
      [{ dateTime: "2025-03-09T10:00:00Z", timeZone: "Nowhere/Special" }, "UTC", "2025-03-09T10:00:00.000Z"],
      [{ dateTime: "2025-03-09T10:00:00Z", timeZone: "" }, "UTC", "2025-03-09T10:00:00.000Z"],
    ])("%j read for %s is %s", (record, zone, utc) => {
      const value = parseEventTime(record as never, zone);
      expect(toUtcIso(value)).toBe(utc);
      expect(value.zoneName).toBe(zone);
    });

    test.each([
      [
        { dateTime: "2025-11-02T01:30" },
        "invalid-instant",
        "Instant must be ISO-8601 with offset or Z: 2025-11-02T01:30",
      ],
      [
        { dateTime: "2025-11-02T01:30", timeZone: "Nowhere/Special" },
        "invalid-zone",
        "Unknown IANA time zone: Nowhere/Special",
      ],
      [{ dateTime: "2025-11-02T01:30", timeZone: "local" }, "invalid-zone", "Unknown IANA time zone: local"],
      [
        { dateTime: "2025-11-02T01:30:00.500", timeZone: "America/New_York" },
        "invalid-instant",
        "Instant must be ISO-8601 with offset or Z: 2025-11-02T01:30:00.500",
      ],
      [{ dateTime: "2025-02-30T10:00", timeZone: "UTC" }, "invalid-instant", "Invalid dateTime: 2025-02-30T10:00"],
      [{ date: "2025-02-30" }, "invalid-date", "Invalid date: 2025-02-30"],
      [{ date: null }, "invalid-date", "Date must be YYYY-MM-DD: null"],
      [{}, "invalid-instant", "Instant must be ISO-8601 with offset or Z: undefined"],
      [null, "invalid-instant", "Instant must be ISO-8601 with offset or Z: undefined"],
    ])("%j is refused", (record, code, message) => {
      expect(failure(() => parseEventTime(record as never, "UTC"))).toEqual({ code, message, name: "EngineError" });
    });

    test("isDateOnly looks at the presence of the date member alone", () => {
      expect(isDateOnly({ date: "2025-03-09" })).toBe(true);
      expect(isDateOnly({ date: undefined } as never)).toBe(true);
      expect(isDateOnly({ dateTime: "2025-03-09T10:00Z" })).toBe(false);
      expect(isDateOnly(null)).toBe(false);
    });
  });

  test("toUtcIso always writes milliseconds and Z; toIsoDate reads the value's own zone", () => {
    const late = parseInstant("2025-03-09T23:30:00Z", "Pacific/Chatham");
    expect(toUtcIso(late)).toBe("2025-03-09T23:30:00.000Z");
    expect(toIsoDate(late)).toBe("2025-03-10");
    expect(toIsoDate(parseInstant("2025-03-09T23:30:00Z"))).toBe("2025-03-09");
  });

  test("EngineError is an Error with its name and code", () => {
    const e = new EngineError("invalid-date", "Invalid date: x");
    expect(e).toBeInstanceOf(Error);
    expect([e.name, e.code, e.message]).toEqual(["EngineError", "invalid-date", "Invalid date: x"]);
  });
});

describe("wall times do not depend on the library's clock", () => {
  // The library's "now" pinned in years far apart, some before and some after the
  // zones below changed their standard offset (Scoresbysund 2024, Samoa 2011, Moscow 2011).
  const NOWS = [
    "1975-01-15T12:00:00Z",
    "2000-07-15T12:00:00Z",
    "2013-01-15T12:00:00Z",
    "2026-01-15T12:00:00Z",
    "2037-07-15T12:00:00Z",
  ];
  let savedNow: () => number;
  beforeAll(() => {
    savedNow = Settings.now;
  });
  afterAll(() => {
    Settings.now = savedNow;
  });

  // [zone, wall fields, UTC]; offsets from zdump -v of each zone for the year.
  const table: [string, number[], string][] = [
    // +00 until 2013-10-27T01:00Z, then -01: 23:30 the evening before occurs once, at +00.
    ["America/Scoresbysund", [2013, 10, 26, 23, 30], "2013-10-26T23:30:00.000Z"],
    // 00:00-00:59 on 2013-10-27 is shown at +00 and again at -01: the first instant.
    ["America/Scoresbysund", [2013, 10, 27, 0, 30], "2013-10-27T00:30:00.000Z"],
    ["America/Scoresbysund", [2013, 3, 31, 1, 30], "2013-03-31T01:30:00.000Z"],
    ["America/Scoresbysund", [2013, 7, 1, 12, 0], "2013-07-01T12:00:00.000Z"],
    // Samoa: 03:00-03:59 on 2011-04-02 twice (-10, then -11); 03:00-03:59 on 2011-09-24
    // skipped (-11 to -10); all of 2011-12-30 skipped (-10 to +14).
    ["Pacific/Apia", [2011, 4, 2, 3, 30], "2011-04-02T13:30:00.000Z"],
    ["Pacific/Apia", [2011, 9, 24, 3, 30], "2011-09-24T14:30:00.000Z"],
    ["Pacific/Apia", [2011, 12, 30, 12, 0], "2011-12-30T22:00:00.000Z"],
    ["Pacific/Apia", [2011, 12, 31, 12, 0], "2011-12-30T22:00:00.000Z"],
    // Moscow: 02:00-02:59 on 2010-10-31 twice (+04, then +03); 02:00-02:59 on 2011-03-27 skipped.
    ["Europe/Moscow", [2010, 10, 31, 2, 30], "2010-10-30T22:30:00.000Z"],
    ["Europe/Moscow", [2011, 3, 27, 2, 30], "2011-03-26T23:30:00.000Z"],
    ["Europe/Moscow", [2012, 1, 15, 9, 0], "2012-01-15T05:00:00.000Z"],
  ];
  describe.each(NOWS)("now %s", (now) => {
    beforeEach(() => {
      const fixed = Date.parse(now);
      Settings.now = () => fixed;
    });

    test.each(table)("%s %j is %s", (zone, [year, month, day, hour, minute], utc) => {
      expect(toUtcIso(wallTime({ year, month, day, hour, minute }, zone))).toBe(utc);
      const wall = DateTime.fromObject({ year, month, day, hour, minute }, { zone: "UTC" }).toFormat(
        "yyyy-LL-dd'T'HH:mm",
      );
      expect(toUtcIso(parseEventTime({ dateTime: wall, timeZone: zone }, "UTC"))).toBe(utc);
    });

    test("a day whose offset changed for good still starts at its own midnight", () => {
      // Scoresbysund was at -01 on 2013-01-15, whatever its offset is today.
      expect(toUtcIso(parseIsoDate("2013-01-15", "America/Scoresbysund"))).toBe("2013-01-15T01:00:00.000Z");
    });
  });

  // Every 23 minutes over two days around each change, in zones that changed their
  // standard offset: the answer is the same whatever year the clock reads.
  test.each([
    ["America/Scoresbysund", "2013-10-27T01:00:00Z"],
    ["America/Scoresbysund", "2024-03-31T01:00:00Z"],
    ["Pacific/Apia", "2011-12-30T10:00:00Z"],
    ["Europe/Moscow", "2014-10-25T22:00:00Z"],
    ["America/Caracas", "2016-05-01T06:30:00Z"],
    ["Asia/Pyongyang", "2018-05-04T15:00:00Z"],
  ])("%s around %s", (zone, change) => {
    const at = Date.parse(change);
    const answers = (ms: number) =>
      NOWS.map((now) => {
        const fixed = Date.parse(now);
        Settings.now = () => fixed;
        const w = DateTime.fromMillis(ms, { zone });
        return toUtcIso(wallTime({ year: w.year, month: w.month, day: w.day, hour: w.hour, minute: w.minute }, zone));
      });
    for (let ms = at - 86_400_000; ms <= at + 86_400_000; ms += 23 * 60_000) {
      const all = answers(ms);
      expect(new Set(all).size, `${zone} ${new Date(ms).toISOString()}: ${all.join(" ")}`).toBe(1);
    }
  });
});

describe("offsets of instants", () => {
  test.each([
    ["2025-03-09T10:00+14:00", "2025-03-08T20:00:00.000Z"],
    ["2025-03-09T10:00-12:00", "2025-03-09T22:00:00.000Z"],
    ["2025-03-09T10:00+0545", "2025-03-09T04:15:00.000Z"],
    ["2025-03-09T10:00-00:44", "2025-03-09T10:44:00.000Z"],
  ])("%s is an instant", (text, utc) => {
    expect(toUtcIso(parseInstant(text))).toBe(utc);
  });

  test.each([
    "2025-03-09T10:00+99:99",
    "2025-03-09T10:00+24:00",
    "2025-03-09T10:00+05:60",
    "2025-03-09T10:00-1500",
    "2025-03-09T10:00+14:01",
  ])("%s names no real offset", (text) => {
    expect(failure(() => parseInstant(text))).toEqual({
      code: "invalid-instant",
      message: "Invalid instant: " + text,
      name: "EngineError",
    });
  });
});

// The engine's zones keep the offsets they were asked; asked again, or past the number they keep,
// they must answer as the library's own zone does.
describe("remembered offsets", () => {
  test.each(["Europe/Berlin", "Pacific/Chatham", "America/Santiago", "Australia/Lord_Howe"])("in %s", (zone) => {
    const start = Date.UTC(2025, 0, 1);
    const instants = Array.from({ length: 5000 }, (_, i) => start + i * 105 * 60_000 + (i % 7) * 1000);
    for (let pass = 0; pass < 2; pass++) {
      for (const ms of instants) {
        const ours = parseInstant(new Date(ms).toISOString(), zone);
        expect(ours.offset, new Date(ms).toISOString()).toBe(DateTime.fromMillis(ms, { zone }).offset);
      }
    }
  });

  test("names from records in every letter case keep what the engine holds bounded, the answers right", () => {
    const name = "america/argentina/buenos_aires";
    const letters = [...name].flatMap((c, i) => (/[a-z]/.test(c) ? [i] : []));
    // The n-th spelling: the bits of n say which letters are upper case.
    const spelling = (n: number) =>
      [...name].map((c, i) => ((n >> letters.indexOf(i)) & 1 && letters.includes(i) ? c.toUpperCase() : c)).join("");
    const start = Date.UTC(2025, 0, 1);
    for (let n = 0; n < 3000; n++) {
      const zone = spelling(n * 7919);
      const ms = start + n * 3_600_000;
      expect(parseInstant(new Date(ms).toISOString(), zone).offset).toBe(-180);
      for (let i = 1; i <= 10; i++) parseInstant(new Date(ms + i * 60_000).toISOString(), zone);
    }
    const kept = rememberedCounts();
    expect(kept.zones).toBeLessThanOrEqual(256);
    expect(kept.offsets).toBeLessThanOrEqual(16_384);
  });
});

// parseInstant reads the fields itself; the library's ISO reader, then a view in the zone, is
// what it must agree with on every text of the accepted shape, the awkward ones above all.
describe("instants read as the date-time library reads them", () => {
  const libraryReading = (text: string, zone: string) => {
    const read = DateTime.fromISO(text.toUpperCase(), { setZone: true });
    return read.isValid ? read.setZone(zone) : null;
  };
  const summary = (value: DateTime | null) =>
    value === null ? "refused" : [value.isValid, value.toMillis(), value.zoneName, value.offset, value.toISO()];
  const ourReading = (text: string, zone: string) => {
    try {
      return parseInstant(text, zone);
    } catch (e) {
      if (e instanceof EngineError && e.message === "Invalid instant: " + text) return null;
      throw e;
    }
  };

  const random = seeded(11);
  const pick = <T>(list: readonly T[]) => list[Math.floor(random() * list.length)];
  const digits = (n: number, below: number) => String(Math.floor(random() * below)).padStart(n, "0");
  const drawn = Array.from({ length: 400 }, () => {
    const seconds = pick([
      "",
      ":" + digits(2, 62),
      ":" + digits(2, 60) + "." + "1234567895".slice(0, 1 + Math.floor(random() * 9)),
    ]);
    const offset = pick(["Z", "z", "+00:00", "-00:30", "+05:45", "-0330", "+14:00", "-12:00", "+0100"]);
    return `${pick(["0000", "0001", "0099", "0100", "1900", "1970", "2000", "2024", "2025", "2100", "9999"])}-${digits(2, 14)}-${digits(2, 33)}T${digits(2, 26)}:${digits(2, 61)}${seconds}${offset}`;
  });
  const awkward = [
    "2025-03-09T24:00Z",
    "2025-12-31T24:00:00.000+01:00",
    "2025-03-09T24:00:01Z",
    "2025-03-09T24:00:00.001Z",
    "0099-12-31T24:00Z",
    "0050-02-29T10:00Z",
    "0048-02-29T10:00Z",
    "2000-02-29T23:59:59.9999999Z",
    "1900-02-29T00:00Z",
    "9999-12-31T23:59:59.999-12:00",
    "0000-01-01T00:00+14:00",
    "2025-06-11t08:30:00.1z",
    "2025-03-30T01:30:00+00:00",
    "2025-10-26T01:30:00Z",
  ];

  test.each(["UTC", "Europe/Berlin", "Pacific/Chatham", "America/Santiago", "Nowhere/Special"])("in %s", (zone) => {
    for (const text of [...awkward, ...drawn]) {
      expect(summary(ourReading(text, zone)), text).toEqual(summary(libraryReading(text, zone)));
    }
  });
});
