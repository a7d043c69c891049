import { DateTime } from "luxon";
import { describe, expect, test } from "vitest";
import { EngineError } from "../time/time-engine";
import { findFreeSlots, type BusyEvent } from "./free-slot-finder";
import type { TimeWindow } from "./query-parser";

const ZONE = "Europe/Berlin";

/** A wall time of the zone ("2026-03-02 09:00"), as a UTC instant text. */
const t = (wall: string, zone = ZONE) => DateTime.fromISO(wall.replace(" ", "T"), { zone }).toUTC().toISO()!;
const ev = (start: string, end: string, status?: string): BusyEvent => ({ start_at: t(start), end_at: t(end), status });
/** Slots written as wall-time pairs for readability. */
const slots = (...pairs: Array<[string, string]>) => pairs.map(([s, e]) => ({ start: t(s), end: t(e) }));

// Monday 2 March 2026, one day.
const DAY = [t("2026-03-02 00:00"), t("2026-03-03 00:00")] as const;

describe("one day, the default window", () => {
  test.each<[string, BusyEvent[], number, ReturnType<typeof slots>]>([
    ["no events", [], 60, slots(["2026-03-02 08:00", "2026-03-02 20:00"])],
    [
      "one event",
      [ev("2026-03-02 09:00", "2026-03-02 10:00")],
      60,
      slots(["2026-03-02 08:00", "2026-03-02 09:00"], ["2026-03-02 10:00", "2026-03-02 20:00"]),
    ],
    [
      "overlapping events",
      [ev("2026-03-02 09:00", "2026-03-02 11:00"), ev("2026-03-02 10:00", "2026-03-02 12:00")],
      60,
      slots(["2026-03-02 08:00", "2026-03-02 09:00"], ["2026-03-02 12:00", "2026-03-02 20:00"]),
    ],
    [
      "unsorted input",
      [
        ev("2026-03-02 15:00", "2026-03-02 16:00"),
        ev("2026-03-02 10:00", "2026-03-02 12:00"),
        ev("2026-03-02 09:00", "2026-03-02 11:00"),
      ],
      60,
      slots(
        ["2026-03-02 08:00", "2026-03-02 09:00"],
        ["2026-03-02 12:00", "2026-03-02 15:00"],
        ["2026-03-02 16:00", "2026-03-02 20:00"],
      ),
    ],
    [
      "an event inside another",
      [ev("2026-03-02 09:00", "2026-03-02 14:00"), ev("2026-03-02 10:00", "2026-03-02 11:00")],
      60,
      slots(["2026-03-02 08:00", "2026-03-02 09:00"], ["2026-03-02 14:00", "2026-03-02 20:00"]),
    ],
    [
      "a gap exactly as long as asked is a slot, a minute less is not",
      [
        ev("2026-03-02 09:00", "2026-03-02 10:00"),
        ev("2026-03-02 11:00", "2026-03-02 12:00"),
        ev("2026-03-02 12:59", "2026-03-02 19:30"),
      ],
      60,
      slots(["2026-03-02 08:00", "2026-03-02 09:00"], ["2026-03-02 10:00", "2026-03-02 11:00"]),
    ],
    [
      "a cancelled event blocks nothing",
      [ev("2026-03-02 09:00", "2026-03-02 10:00", "cancelled")],
      60,
      slots(["2026-03-02 08:00", "2026-03-02 20:00"]),
    ],
    [
      "other statuses block",
      [ev("2026-03-02 09:00", "2026-03-02 19:00", "tentative")],
      60,
      slots(["2026-03-02 08:00", "2026-03-02 09:00"], ["2026-03-02 19:00", "2026-03-02 20:00"]),
    ],
    ["an event covering the whole window", [ev("2026-03-02 07:00", "2026-03-02 21:00")], 1, []],
    [
      "events outside the window",
      [ev("2026-03-02 06:00", "2026-03-02 08:00"), ev("2026-03-02 20:00", "2026-03-02 22:00")],
      60,
      slots(["2026-03-02 08:00", "2026-03-02 20:00"]),
    ],
    ["a long ask that fits nowhere", [ev("2026-03-02 13:00", "2026-03-02 14:00")], 361, []],
    [
      "a zero-length event cuts the day in two",
      [ev("2026-03-02 12:00", "2026-03-02 12:00")],
      60,
      slots(["2026-03-02 08:00", "2026-03-02 12:00"], ["2026-03-02 12:00", "2026-03-02 20:00"]),
    ],
    [
      "events without readable times are left out, the others still count",
      [
        { start_at: null, end_at: null },
        { start_at: "soon", end_at: t("2026-03-02 12:00") },
        ev("2026-03-02 09:00", "2026-03-02 10:00"),
      ],
      60,
      slots(["2026-03-02 08:00", "2026-03-02 09:00"], ["2026-03-02 10:00", "2026-03-02 20:00"]),
    ],
  ])("%s", (_name, events, minutes, expected) => {
    expect(findFreeSlots(events, DAY[0], DAY[1], minutes, ZONE)).toEqual(expected);
  });

  test("slot texts are UTC with milliseconds", () => {
    expect(findFreeSlots([], DAY[0], DAY[1], 60, ZONE)).toEqual([
      { start: "2026-03-02T07:00:00.000Z", end: "2026-03-02T19:00:00.000Z" },
    ]);
  });
});

describe("several days, windows and cut-offs", () => {
  test("no events give one window a day for each day of the range", () => {
    expect(findFreeSlots([], t("2026-03-02 00:00"), t("2026-03-05 00:00"), 60, ZONE)).toEqual(
      slots(
        ["2026-03-02 08:00", "2026-03-02 20:00"],
        ["2026-03-03 08:00", "2026-03-03 20:00"],
        ["2026-03-04 08:00", "2026-03-04 20:00"],
      ),
    );
  });

  test("an event over midnight blocks the end of one day's window and the start of the next", () => {
    const window: TimeWindow = { start: "06:00", end: "24:00" };
    expect(
      findFreeSlots(
        [ev("2026-03-02 21:00", "2026-03-03 07:00")],
        t("2026-03-02 00:00"),
        t("2026-03-04 00:00"),
        60,
        ZONE,
        window,
      ),
    ).toEqual(slots(["2026-03-02 06:00", "2026-03-02 21:00"], ["2026-03-03 07:00", "2026-03-04 00:00"]));
  });

  test.each<[string, number, ReturnType<typeof slots>]>([
    // Free time across midnight is two slots, never one.
    [
      "each side long enough",
      60,
      slots(["2026-03-02 00:00", "2026-03-03 00:00"], ["2026-03-03 00:00", "2026-03-04 00:00"]),
    ],
    ["together long enough, each side not", 25 * 60, []],
  ])("a whole-day window over two days: %s", (_name, minutes, expected) => {
    expect(
      findFreeSlots([], t("2026-03-02 00:00"), t("2026-03-04 00:00"), minutes, ZONE, { start: "00:00", end: "24:00" }),
    ).toEqual(expected);
  });

  test.each<[string, TimeWindow, ReturnType<typeof slots>]>([
    [
      "evening to the end of the day",
      { start: "18:00", end: "24:00" },
      slots(["2026-03-02 18:00", "2026-03-02 22:00"]),
    ],
    ["after midnight: no room", { start: "24:00", end: "24:00" }, []],
    ["a window of no length", { start: "09:00", end: "09:00" }, []],
    ["up to noon", { start: "00:00", end: "12:00" }, slots(["2026-03-02 00:00", "2026-03-02 12:00"])],
  ])("window %s", (_name, window, expected) => {
    const late = [ev("2026-03-02 22:00", "2026-03-03 01:00")];
    expect(findFreeSlots(late, DAY[0], DAY[1], 60, ZONE, window)).toEqual(expected);
  });

  test("the range cuts the first and the last window", () => {
    expect(findFreeSlots([], t("2026-03-02 13:30"), t("2026-03-03 10:00"), 60, ZONE)).toEqual(
      slots(["2026-03-02 13:30", "2026-03-02 20:00"], ["2026-03-03 08:00", "2026-03-03 10:00"]),
    );
    expect(findFreeSlots([], t("2026-03-02 19:30"), t("2026-03-03 08:30"), 31, ZONE)).toEqual([]);
  });

  test("the range's end stops the day walk at a midnight", () => {
    expect(
      findFreeSlots([], t("2026-03-02 00:00"), t("2026-03-03 00:00"), 60, ZONE, { start: "00:00", end: "24:00" }),
    ).toEqual(slots(["2026-03-02 00:00", "2026-03-03 00:00"]));
  });

  test("an event that starts at the window's end ends the walk; earlier events that ended are passed", () => {
    const events = [
      ev("2026-03-01 09:00", "2026-03-01 23:00"),
      ev("2026-03-02 20:00", "2026-03-02 21:00"),
      ev("2026-03-03 09:00", "2026-03-03 10:00"),
    ];
    expect(findFreeSlots(events, t("2026-03-02 00:00"), t("2026-03-04 00:00"), 60, ZONE)).toEqual(
      slots(
        ["2026-03-02 08:00", "2026-03-02 20:00"],
        ["2026-03-03 08:00", "2026-03-03 09:00"],
        ["2026-03-03 10:00", "2026-03-03 20:00"],
      ),
    );
  });

  test("a long early event still blocks later days after shorter ones that ended", () => {
    const events = [ev("2026-03-01 09:00", "2026-03-03 12:00"), ev("2026-03-01 10:00", "2026-03-01 11:00")];
    expect(findFreeSlots(events, t("2026-03-02 00:00"), t("2026-03-04 00:00"), 60, ZONE)).toEqual(
      slots(["2026-03-03 12:00", "2026-03-03 20:00"]),
    );
  });

  test.each<[string, string, string]>([
    ["an empty range", t("2026-03-02 00:00"), t("2026-03-02 00:00")],
    ["a range backwards", t("2026-03-03 00:00"), t("2026-03-02 00:00")],
    ["unreadable bounds", "tomorrow", t("2026-03-02 00:00")],
  ])("%s has no slots", (_name, from, to) => {
    expect(findFreeSlots([], from, to, 60, ZONE)).toEqual([]);
  });

  test("the range is not cut at the current time: the whole of today is listed", () => {
    // No clock is read; a range in the past still has its slots.
    expect(findFreeSlots([], t("2001-01-01 00:00"), t("2001-01-02 00:00"), 60, ZONE)).toHaveLength(1);
  });

  test("an unknown zone raises the engine's error", () => {
    expect(() => findFreeSlots([], DAY[0], DAY[1], 60, "Mars/Olympus")).toThrow(EngineError);
  });
});

describe("clock changes", () => {
  test.each<[string, string, string, string, string[]]>([
    // Berlin skips 02:00–03:00 on 29 March: 08:00 is 06:00 UTC that day, 07:00 UTC the day before.
    [
      "Europe/Berlin",
      "2026-03-28",
      "2026-03-30",
      "",
      ["2026-03-28T07:00:00.000Z", "2026-03-28T19:00:00.000Z", "2026-03-29T06:00:00.000Z", "2026-03-29T18:00:00.000Z"],
    ],
    ["Europe/Berlin", "2026-10-25", "2026-10-26", "", ["2026-10-25T07:00:00.000Z", "2026-10-25T19:00:00.000Z"]],
    // Whole-day windows follow the local midnights: 23 and 25 hours long.
    [
      "Europe/Berlin",
      "2026-03-29",
      "2026-03-30",
      "00:00-24:00",
      ["2026-03-28T23:00:00.000Z", "2026-03-29T22:00:00.000Z"],
    ],
    [
      "Europe/Berlin",
      "2026-10-25",
      "2026-10-26",
      "00:00-24:00",
      ["2026-10-24T22:00:00.000Z", "2026-10-25T23:00:00.000Z"],
    ],
    [
      "America/New_York",
      "2026-03-08",
      "2026-03-09",
      "00:00-24:00",
      ["2026-03-08T05:00:00.000Z", "2026-03-09T04:00:00.000Z"],
    ],
    // A window that starts in the skipped hour moves forward by the jump: 02:30 reads as 03:30.
    [
      "America/New_York",
      "2026-03-08",
      "2026-03-09",
      "02:30-04:00",
      ["2026-03-08T07:30:00.000Z", "2026-03-08T08:00:00.000Z"],
    ],
    // A window that starts in the repeated hour starts at its first occurrence.
    [
      "America/New_York",
      "2026-11-01",
      "2026-11-02",
      "01:30-03:00",
      ["2026-11-01T05:30:00.000Z", "2026-11-01T08:00:00.000Z"],
    ],
  ])("%s from %s to %s, window %j", (zone, fromDay, toDay, windowText, bounds) => {
    const [start, end] = windowText === "" ? [] : windowText.split("-");
    const window = windowText === "" ? null : { start, end };
    const from = DateTime.fromISO(fromDay, { zone }).toUTC().toISO()!;
    const to = DateTime.fromISO(toDay, { zone }).toUTC().toISO()!;
    const found = findFreeSlots([], from, to, 30, zone, window).flatMap((s) => [s.start, s.end]);
    expect(found).toEqual(bounds);
  });
});
