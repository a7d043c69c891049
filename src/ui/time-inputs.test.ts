import { Settings } from "luxon";
import { afterEach, describe, expect, test } from "vitest";
import { localInputToUtc, toLocalInputValue } from "./time-inputs";

describe("input value conversions", () => {
  afterEach(() => {
    Settings.now = () => Date.now();
  });

  test.each([
    ["2025-03-09T14:00:00.000Z", "America/New_York", "2025-03-09T10:00"],
    ["2025-03-09T14:00:00+01:00", "Europe/Berlin", "2025-03-09T14:00"],
    ["2025-07-01T23:59:00.000Z", "Asia/Tokyo", "2025-07-02T08:59"],
    ["garbage", "UTC", "Invalid DateTime"],
    ["2025-03-09T14:00:00.000Z", "No/Such_Zone", "Invalid DateTime"],
  ])("toLocalInputValue(%s, %s) = %s", (instant, zone, value) => {
    expect(toLocalInputValue(instant, zone)).toBe(value);
  });

  test("toLocalInputValue of a missing instant is the invalid text", () => {
    expect(toLocalInputValue(null, "UTC")).toBe("Invalid DateTime");
    expect(toLocalInputValue(undefined, "UTC")).toBe("Invalid DateTime");
  });

  // Luxon alone settles a repeated wall time by today's offset; the reading must not depend on the day it runs.
  const winter = Date.UTC(2026, 0, 15, 12);
  const summer = Date.UTC(2026, 6, 15, 12);
  test.each([
    ["2025-03-09T10:00", "America/New_York", "2025-03-09T14:00:00.000Z"],
    ["2025-11-02T01:30", "America/New_York", "2025-11-02T05:30:00.000Z"],
    ["2025-10-26T02:30", "Europe/Berlin", "2025-10-26T00:30:00.000Z"],
    ["2025-04-06T01:45", "Australia/Lord_Howe", "2025-04-05T14:45:00.000Z"],
    ["2025-03-09T02:30", "America/New_York", "2025-03-09T07:30:00.000Z"],
    ["2025-03-30T02:30", "Europe/Berlin", "2025-03-30T01:30:00.000Z"],
    ["2025-11-02T01:30-05:00", "America/New_York", "2025-11-02T06:30:00.000Z"],
    ["2025-11-02T06:30:00.000Z", "America/New_York", "2025-11-02T06:30:00.000Z"],
  ])("localInputToUtc(%s, %s) = %s in winter and summer", (value, zone, utc) => {
    for (const now of [winter, summer]) {
      Settings.now = () => now;
      expect(localInputToUtc(value, zone)).toBe(utc);
    }
  });

  test.each([[""], ["Invalid DateTime"], ["2025-02-30T10:00"], ["tomorrow"], [null], [undefined]])(
    "localInputToUtc(%s) is null",
    (value) => {
      expect(localInputToUtc(value as string | null, "America/New_York")).toBeNull();
    },
  );

  test("an unusable zone reads nothing", () => {
    expect(localInputToUtc("2025-03-09T10:00", "No/Such_Zone")).toBeNull();
  });

  test("a value written by toLocalInputValue reads back to the same minute", () => {
    for (const zone of ["America/New_York", "Europe/Berlin", "Asia/Kolkata"]) {
      const iso = "2025-06-01T09:45:00.000Z";
      expect(localInputToUtc(toLocalInputValue(iso, zone), zone)).toBe(iso);
    }
  });
});
