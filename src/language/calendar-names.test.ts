import { describe, expect, test } from "vitest";
import {
  matchCalendarName,
  normaliseName,
  resolveCalendarNames,
  splitCalendarGroup,
  splitCalendarNames,
  type CalendarChoice,
} from "./calendar-names";

const work: CalendarChoice = { id: "c-work", name: "Work" };
const workouts: CalendarChoice = { id: "c-workouts", name: "Workouts" };
const home1: CalendarChoice = { id: "c-home1", name: "Home" };
const home2: CalendarChoice = { id: "c-home2", name: "home " };
const family: CalendarChoice = { id: "c-fam", name: "Family", aliases: ["Kids", "Fam Stuff"] };

describe("normaliseName", () => {
  test.each([
    ["  Work \u00a0  Cal ", "work cal"],
    ["Caf\u00e9", "café"],
    ["Cafe\u0301", "café"],
    ["\tTeam\nFriends ", "team friends"],
    ["", ""],
    ["   ", ""],
  ])("%j -> %j", (input, expected) => {
    expect(normaliseName(input)).toBe(expected);
  });
});

describe("matchCalendarName", () => {
  test.each<[string, CalendarChoice[], ReturnType<typeof matchCalendarName>]>([
    ["work", [work, workouts], { ids: ["c-work"], how: "exact" }],
    ["WORK", [workouts, work], { ids: ["c-work"], how: "exact" }],
    ["wo", [work, workouts], { ids: ["c-work", "c-workouts"], how: "prefix" }],
    ["Wor", [work], { ids: ["c-work"], how: "prefix" }],
    ["home", [home1, work, home2], { ids: ["c-home1", "c-home2"], how: "exact" }],
    ["kids", [work, family], { ids: ["c-fam"], how: "exact" }],
    ["fam  stuff", [family], { ids: ["c-fam"], how: "exact" }],
    ["fa", [family], { ids: ["c-fam"], how: "prefix" }],
    ["nope", [work, workouts], { ids: [], how: "none" }],
    ["   ", [work], { ids: [], how: "none" }],
    ["work", [], { ids: [], how: "none" }],
  ])("%j", (name, calendars, expected) => {
    expect(matchCalendarName(name, calendars)).toEqual(expected);
  });

  test("a decomposed accent matches the composed calendar name", () => {
    expect(matchCalendarName("Cafe\u0301", [{ id: "x", name: "Caf\u00e9" }])).toEqual({ ids: ["x"], how: "exact" });
  });
});

describe("resolveCalendarNames", () => {
  test.each<[string, string[], CalendarChoice[], ReturnType<typeof resolveCalendarNames>]>([
    [
      "ambiguous prefix",
      ["wo"],
      [work, workouts],
      { names: ["wo"], ids: [], unresolved: [], ambiguous: [{ name: "wo", candidates: ["c-work", "c-workouts"] }] },
    ],
    [
      "two calendars with one exact name",
      ["home"],
      [home1, home2],
      { names: ["home"], ids: [], unresolved: [], ambiguous: [{ name: "home", candidates: ["c-home1", "c-home2"] }] },
    ],
    [
      "same calendar twice is listed once",
      ["work", "Work"],
      [work, workouts],
      { names: ["work", "Work"], ids: ["c-work"], unresolved: [], ambiguous: [] },
    ],
    [
      "unknown name twice is listed twice, as typed",
      ["Nope", "Nope"],
      [work],
      { names: ["Nope", "Nope"], ids: [], unresolved: ["Nope", "Nope"], ambiguous: [] },
    ],
    [
      "a prefix that fits one calendar resolves; ids keep first-resolved order",
      ["Workou", "wor", "  "],
      [work, workouts],
      {
        names: ["Workou", "wor", "  "],
        ids: ["c-workouts"],
        unresolved: ["  "],
        ambiguous: [{ name: "wor", candidates: ["c-work", "c-workouts"] }],
      },
    ],
    ["empty calendar list", ["work"], [], { names: ["work"], ids: [], unresolved: ["work"], ambiguous: [] }],
  ])("%s", (_label, names, calendars, expected) => {
    const result = resolveCalendarNames(names, calendars);
    expect(result).toEqual(expected);
    expect(result.names).not.toBe(names);
  });
});

describe("splitCalendarNames and splitCalendarGroup", () => {
  test.each<[string, string[]]>([
    ['work+"Team + Friends"', ["work", "Team + Friends"]],
    ["a++b", ["a", "b"]],
    ["+", []],
    ['work+"unclosed + still + one', ["work", "unclosed + still + one"]],
    ['“curly " + inside”+x', ['curly " + inside', "x"]],
    ["“a+b”", ["a+b"]],
    [" spaced + names ", ["spaced", "names"]],
    ['""+x', ["x"]],
    ["", []],
  ])("splitCalendarNames(%j)", (text, expected) => {
    expect(splitCalendarNames(text)).toEqual(expected);
  });

  test.each<[string, string[]]>([
    ["@work.", ["work"]],
    ["@a+b-", ["a", "b"]],
    ["@team/x'./", ["team/x"]],
    ['@"Big Cal"', ["Big Cal"]],
    ["@", []],
  ])("splitCalendarGroup(%j)", (group, expected) => {
    expect(splitCalendarGroup(group)).toEqual(expected);
  });
});
