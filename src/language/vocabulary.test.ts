import { DateTime } from "luxon";
import { describe, expect, test } from "vitest";
import {
  anchorPattern,
  countPattern,
  dateReference,
  findDates,
  leadAmountPattern,
  leadListPattern,
  leadUnitPattern,
  monthNumber,
  normaliseUnit,
  ordinalValue,
  parseNumberWord,
  sumLeadUnits,
  warning,
  weekdayCode,
  weekdayCodes,
} from "./vocabulary";
import { seeded } from "../../testing/seeded-random";

describe("word converters", () => {
  test.each<[string, number]>([
    ["12", 12],
    [" 0042 ", 42],
    ["a", 1],
    ["An", 1],
    ["twelve", 12],
    ["A  Couple\tOf", 2],
    ["couple", 2],
    ["couple of", 2],
  ])("parseNumberWord(%j) = %d", (text, value) => {
    expect(parseNumberWord(text)).toBe(value);
  });

  test.each(["few", "2.5", "", "thirteen", "constructor", "1e3"])("parseNumberWord(%j) fails", (text) => {
    expect(() => parseNumberWord(text)).toThrow(new Error("bad number " + text));
  });

  test.each<[string, string]>([
    ["m", "minutes"],
    ["Mins", "minutes"],
    ["HR", "hours"],
    ["d", "days"],
    ["wks", "weeks"],
    ["mo", "months"],
    ["mos", "months"],
    ["y", "years"],
    ["Yrs", "years"],
  ])("normaliseUnit(%j) = %s", (word, unit) => {
    expect(normaliseUnit(word)).toBe(unit);
  });

  test.each(["sec", "minutely", "toString", ""])("normaliseUnit(%j) fails", (word) => {
    expect(() => normaliseUnit(word)).toThrow(new Error("bad unit " + word));
  });

  test.each<[string, object]>([
    ["1 hour and 30 min", { hours: 1, minutes: 30 }],
    ["2d, 1 day", { days: 3 }],
    ["a couple of days", { days: 2 }],
    ["twodays", {}],
    ["Sam and Adam", {}],
    ["3 weeks + 2w 1 mo", { weeks: 5, months: 1 }],
    ["two  hours", { hours: 2 }],
    ["12345d", {}],
    ["", {}],
  ])("sumLeadUnits(%j)", (text, lead) => {
    expect(sumLeadUnits(text)).toEqual(lead);
  });

  test.each<[string, string[]]>([
    ["fri, mon & wednesday", ["MO", "WE", "FR"]],
    ["tues/thurs", ["TU", "TH"]],
    ["Sundays and sat and SAT", ["SA", "SU"]],
    ["nothing here", []],
  ])("weekdayCodes(%j)", (text, codes) => {
    expect(weekdayCodes(text)).toEqual(codes);
  });

  test("weekday, ordinal and month words", () => {
    expect(["Monday", "tues", "THURS", "weds", "sun"].map(weekdayCode)).toEqual(["MO", "TU", "TH", "WE", "SU"]);
    expect(() => weekdayCode("xyz")).toThrow("bad weekday xyz");
    expect(["last", "Fifth", "5th", "3rd", "2st"].map(ordinalValue)).toEqual([-1, 5, 5, 3, 2]);
    expect(["Sept", "may", "DECEMBER", "jan"].map(monthNumber)).toEqual([9, 5, 12, 1]);
    expect(() => monthNumber("smarch")).toThrow("bad month smarch");
  });

  test("warning form", () => {
    expect(warning("empty-title")).toBe("empty-title");
    expect(warning("multiple-priorities", "only the first priority was used")).toBe(
      "multiple-priorities: only the first priority was used",
    );
  });
});

// The amount and the list as first written: digits readable by both branches of
// the amount, and an optional joiner between two optional blank runs.
const literalLeadAmount = `\\b(?:\\d{1,4}\\s*|${countPattern}\\s+)${leadUnitPattern}\\b`;
const literalLeadList = `${literalLeadAmount}(?:\\s*(?:,|and|\\+)?\\s*${literalLeadAmount})*`;
const dependencyAround = (list: string) =>
  `(?:\\bdue\\s+)?(?:(${list})\\s+|\\bthe\\s+(day|week|month)\\s+)?\\b(before|after|ahead\\s+of|prior\\s+to)\\s+${anchorPattern}`;

const PIECES = [
  "1",
  "2d",
  "30",
  " ",
  "  ",
  ",",
  "and",
  "+",
  "d",
  "h",
  "min",
  "days",
  "a",
  "couple",
  "of",
  "two",
  "an",
  "hour",
  "before",
  "after",
  '"X"',
  "task:T1",
  "Sam",
  "x",
  "\t",
  "9999",
  "12345",
  "mo",
  "m",
];

function randomLine(random: () => number): string {
  const n = 1 + Math.floor(random() * 12);
  let line = "";
  for (let i = 0; i < n; i++) {
    line += PIECES[Math.floor(random() * PIECES.length)];
    if (random() < 0.5) line += " ";
  }
  return line;
}

function allMatches(source: string, text: string) {
  return [...text.matchAll(new RegExp(source, "gi"))].map((m) => [m.index, ...m]);
}

describe("lead list pattern", () => {
  test("matches exactly what the literal pattern matches, alone and inside a dependency phrase", () => {
    const random = seeded(7);
    let nonEmpty = 0;
    for (let i = 0; i < 5000; i++) {
      const line = randomLine(random);
      expect(allMatches(leadAmountPattern, line), line).toEqual(allMatches(literalLeadAmount, line));
      const rewritten = allMatches(leadListPattern, line);
      expect(rewritten, line).toEqual(allMatches(literalLeadList, line));
      expect(allMatches(dependencyAround(leadListPattern), line), line).toEqual(
        allMatches(dependencyAround(literalLeadList), line),
      );
      if (rewritten.length > 0) nonEmpty++;
    }
    // The random lines must exercise the pattern, not only miss it.
    expect(nonEmpty).toBeGreaterThan(500);
  });

  test.each(["1d ", "1 day ", "1 day and 2 hours, ", "a couple of days + ", "3 wks,"])(
    "a long run of %j amounts that ends in no anchor is rejected without blowing up",
    (amount) => {
      const line = amount.repeat(Math.ceil(1000 / amount.length)).slice(0, 1000) + "x";
      const started = performance.now();
      expect(new RegExp(dependencyAround(leadListPattern), "gi").test(line)).toBe(false);
      // Generous: the literal forms need seconds already at 25 amounts.
      expect(performance.now() - started).toBeLessThan(2000);
    },
  );

  test("the pattern pieces hold no capturing group", () => {
    for (const piece of [countPattern, leadUnitPattern, leadAmountPattern, leadListPattern]) {
      expect(new RegExp(`${piece}|`).exec("")!.length).toBe(1);
    }
  });
});

describe("date library reference", () => {
  test("carries the wall clock of the user's zone without milliseconds", () => {
    const now = DateTime.fromISO("2025-06-11T08:30:15.250Z").setZone("Europe/Berlin");
    const reference = dateReference(now);
    expect([
      reference.getFullYear(),
      reference.getMonth() + 1,
      reference.getDate(),
      reference.getHours(),
      reference.getMinutes(),
      reference.getSeconds(),
      reference.getMilliseconds(),
    ]).toEqual([2025, 6, 11, 10, 30, 15, 0]);
  });

  test("reads forward dates with the month before the day", () => {
    const now = DateTime.fromISO("2025-06-11T08:30:00Z").setZone("Europe/Berlin");
    const [first, second] = findDates("6/7 and monday", now);
    expect([first.text, first.start.get("year"), first.start.get("month"), first.start.get("day")]).toEqual([
      "6/7",
      2026,
      6,
      7,
    ]);
    expect([second.start.get("month"), second.start.get("day")]).toEqual([6, 16]);
  });
});
