import { describe, expect, test } from "vitest";
import {
  calendarChoices,
  isRecord,
  keyOf,
  recordValues,
  recordsOf,
  scalarText,
  textOf,
  textsOf,
} from "./record-guards";

// A value that throws as soon as anything turns it into text.
const refusesText = { toString: 1, valueOf: 1 };

describe("record guards", () => {
  test.each<[string, unknown, boolean]>([
    ["a plain object", { id: "x" }, true],
    ["an empty object", {}, true],
    ["null", null, false],
    ["a list", [{ id: "x" }], false],
    ["a text", "x", false],
    ["a number", 1, false],
    ["undefined", undefined, false],
  ])("isRecord of %s", (_name, value, expected) => {
    expect(isRecord(value)).toBe(expected);
  });

  test("recordsOf keeps the records of a list in order and skips the rest; a non-list gives none", () => {
    const a = { id: "a" };
    const b = { id: "b" };
    expect(recordsOf([null, a, 3, "x", [b], undefined, b])).toEqual([a, b]);
    for (const odd of [null, undefined, 5, "abc", { 0: a, length: 1 }]) expect(recordsOf(odd)).toEqual([]);
  });

  test("recordValues keeps a map's order and skips what is no record", () => {
    const map = new Map<string, unknown>([
      ["c1", { id: "c1" }],
      ["c2", null],
      ["c3", 7],
      ["c4", { id: "c4" }],
    ]);
    expect(recordValues(map)).toEqual([{ id: "c1" }, { id: "c4" }]);
  });

  test.each<[string, unknown, string, string]>([
    ["a text", "Dentist", "Dentist", "Dentist"],
    ["an empty text stays empty", "", "", ""],
    ["a number", 42, "(untitled)", "42"],
    ["a flag", true, "(untitled)", "true"],
    ["NaN", Number.NaN, "(untitled)", "(untitled)"],
    ["an object", { en: "Dentist" }, "(untitled)", "(untitled)"],
    ["a list", ["Dentist"], "(untitled)", "(untitled)"],
    ["null", null, "(untitled)", "(untitled)"],
    ["an object that refuses to become text", refusesText, "(untitled)", "(untitled)"],
  ])("%s: textOf and scalarText", (_name, value, text, scalar) => {
    expect(textOf(value, "(untitled)")).toBe(text);
    expect(scalarText(value, "(untitled)")).toBe(scalar);
  });

  test("textsOf keeps the texts of a list only", () => {
    expect(textsOf(["a", 1, null, "b", { x: 1 }])).toEqual(["a", "b"]);
    expect(textsOf("a,b")).toEqual([]);
  });

  test("keyOf uses a text id and falls back to the position otherwise", () => {
    expect(keyOf("e1", 3)).toBe("e1");
    expect(keyOf(refusesText, 3)).toBe("#3");
    expect(keyOf(null, 0)).toBe("#0");
    expect(keyOf(12, 1)).toBe("#1");
  });

  test("calendarChoices hands the grammars only calendars whose id and name are texts", () => {
    expect(
      calendarChoices([
        { id: "c1", name: "Work", color: "#fff" },
        null,
        { id: "c2", name: { en: "Home" } },
        { id: 3, name: "Three" },
        { id: "c4", name: "Family" },
      ]),
    ).toEqual([
      { id: "c1", name: "Work" },
      { id: "c4", name: "Family" },
    ]);
    expect(calendarChoices(undefined)).toEqual([]);
  });
});
