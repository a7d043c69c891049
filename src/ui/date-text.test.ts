import { describe, expect, test } from "vitest";
import { durationLabel, eventTimeLabel } from "./date-text";

describe("durationLabel", () => {
  test.each([
    ["P14D", "14 days"],
    ["PT1H30M", "1 hour 30 minutes"],
    ["P1W", "1 week"],
    ["P1D", "1 day"],
    ["P1Y2M3W4DT5H6M", "1 year 2 months 3 weeks 4 days 5 hours 6 minutes"],
    ["P0D", "at the time"],
    ["P", "at the time"],
    ["PT", "at the time"],
    ["P0DT0H0M", "at the time"],
    ["P01D", "01 day"],
    ["P002W", "002 weeks"],
    ["P1DT0H", "1 day"],
    ["PT30S", "PT30S"],
    ["P1.5D", "P1.5D"],
    ["-P1D", "-P1D"],
    ["p1d", "p1d"],
    ["P1H", "P1H"],
    ["", ""],
    ["tomorrow", "tomorrow"],
  ])("%s reads %s", (text, label) => {
    expect(durationLabel(text)).toBe(label);
  });
});

describe("eventTimeLabel", () => {
  const dateOnly = (y: number, m: number, d: number) =>
    new Date(y, m - 1, d, 12).toLocaleDateString(undefined, { weekday: "short", month: "short", day: "numeric" });
  const withTime = (d: Date) =>
    new Intl.DateTimeFormat(undefined, {
      weekday: "short",
      month: "short",
      day: "numeric",
      hour: "numeric",
      minute: "2-digit",
    }).format(d);

  test.each<[string, unknown, string]>([
    ["missing", undefined, "—"],
    ["null", null, "—"],
    ["a number", 42, "—"],
    ["a text", "2025-03-10", "—"],
    ["a date", { date: "2025-03-10" }, dateOnly(2025, 3, 10)],
    ["a date whose timeZone is ignored", { date: "2025-03-10", timeZone: "Pacific/Kiritimati" }, dateOnly(2025, 3, 10)],
    ["a dateTime with Z", { dateTime: "2025-03-10T15:04:00Z" }, withTime(new Date(Date.UTC(2025, 2, 10, 15, 4)))],
    [
      "a dateTime with an offset",
      { dateTime: "2025-03-10T15:04:00+02:00" },
      withTime(new Date(Date.UTC(2025, 2, 10, 13, 4))),
    ],
    [
      "a floating dateTime is a local wall time",
      { dateTime: "2025-03-10T15:04:00", timeZone: "Asia/Tokyo" },
      withTime(new Date(2025, 2, 10, 15, 4)),
    ],
    [
      "dateTime wins over date",
      { date: "2025-01-01", dateTime: "2025-03-10T15:04:00Z" },
      withTime(new Date(Date.UTC(2025, 2, 10, 15, 4))),
    ],
    ["an empty dateTime falls back to date", { date: "2025-03-10", dateTime: "" }, dateOnly(2025, 3, 10)],
    ["neither", { timeZone: "UTC" }, '{"timeZone":"UTC"}'],
    ["an empty object", {}, "{}"],
    // a text that no date can hold reads as itself, not as the record's JSON
    ["an unreadable dateTime", { dateTime: "soon" }, "soon"],
    ["an unreadable date", { date: "2025-3-1" }, "2025-3-1"],
    ["a dateTime past what a date holds", { dateTime: "+300000-01-01T00:00:00Z" }, "+300000-01-01T00:00:00Z"],
    // a year of more than four digits is written out, so it can't pass for this year's day
    [
      "a date of a six-digit year",
      { date: "+012025-12-30" },
      new Intl.DateTimeFormat(undefined, { weekday: "short", month: "short", day: "numeric", year: "numeric" }).format(
        new Date(new Date(2000, 0, 1, 12).setFullYear(12025, 11, 30)),
      ),
    ],
  ])("%s", (_name, value, label) => {
    expect(eventTimeLabel(value)).toBe(label);
  });

  test("a date alone shows no time", () => {
    expect(eventTimeLabel({ date: "2025-03-10" })).not.toMatch(/\d:\d\d/);
  });
});
