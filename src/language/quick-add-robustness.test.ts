import { DateTime } from "luxon";
import { describe, expect, test } from "vitest";
import type { CalendarChoice } from "./calendar-names";
import { parseQuickAdd, type QuickAddParse } from "./quick-add-parser";
import { seeded } from "../../testing/seeded-random";

const OPTIONS = {
  now: "2025-06-11T08:30:15.250Z",
  timeZone: "Europe/Berlin",
  calendars: [
    { id: "w", name: "Work" },
    { id: "h", name: "Home" },
    { id: "x", name: "Work stuff" },
  ] satisfies CalendarChoice[],
};

// No line may hang the preview; the real speed goal lives in the benchmark.
const GENEROUS_MS = 1500;

const WORDS = [
  "every",
  "every!",
  "other",
  "mon",
  "tues",
  "fridays",
  "weekday",
  "weekend",
  "the",
  "1st",
  "31st",
  "last",
  "day",
  "of",
  "month",
  "week",
  "year",
  "on",
  "at",
  "by",
  "due",
  "until",
  "starting",
  "from",
  "for",
  "times",
  "3",
  "10",
  "0",
  "9999",
  "tomorrow",
  "today's",
  "tonight",
  "noon",
  "3pm",
  "9:30",
  "6/7",
  "in",
  "30",
  "minutes",
  "hours",
  "few",
  "eod",
  "eow",
  "eom",
  "end",
  "before",
  "after",
  "ahead",
  "prior",
  "to",
  "and",
  "then",
  "&",
  "+",
  ",",
  ".",
  "p1",
  "!2",
  "p9",
  "#proj",
  "#",
  "#123",
  "@work",
  "@",
  "@3pm",
  '@"Work stuff"',
  "@a+b",
  '"',
  "“",
  "”",
  "'",
  "‘",
  "’",
  '"quoted text"',
  "“curly”",
  "task:T1",
  "evt:e.1",
  "event:",
  "nag",
  "me",
  "daily",
  "no",
  "nags",
  "asap",
  "silently",
  "keep",
  "nagging",
  "my",
  "first",
  "meeting",
  "call",
  "hourly",
  "quarterly",
  "bi-weekly",
  "feb",
  "30",
  "may",
  "sept",
  "2d",
  "1",
  "hour",
  "a",
  "couple",
  "Füße",
  "東京",
  "مرحبا",
  "😀",
  "e\u0301",
  "\u200b",
  "\t",
  "\n",
  "  ",
  "\u00a0",
  "\ud800",
  "\udfff",
  "\u0000",
  "-",
  "—",
  "!",
  "?",
  ";",
  ":",
];

function wordLine(random: () => number, maxLength: number): string {
  let line = "";
  const target = Math.floor(random() * maxLength);
  while (line.length < target) {
    line += WORDS[Math.floor(random() * WORDS.length)];
    if (random() < 0.7) line += " ";
  }
  return line.slice(0, maxLength);
}

function unitLine(random: () => number, maxLength: number): string {
  const length = Math.floor(random() * maxLength);
  let line = "";
  for (let i = 0; i < length; i++) {
    const r = random();
    // Mostly printable ASCII, some blanks and sigils, some of any code unit at all.
    line +=
      r < 0.6
        ? String.fromCharCode(32 + Math.floor(random() * 95))
        : r < 0.8
          ? ' @#"!p1d'[Math.floor(random() * 8)]
          : String.fromCharCode(Math.floor(random() * 0x10000));
  }
  return line;
}

const RUNS = [
  "1d ",
  "1 day ",
  "2 hours, ",
  "1 day and 2 hours, ",
  "a couple of days + ",
  " ",
  '"',
  "“",
  "'",
  "@",
  "#",
  "@a+",
  "#a ",
  "mon, ",
  "every mon and ",
  "mondays and ",
  "tomorrow at 3pm ",
  "friday until monday ",
  "in 30 minutes ",
  "the 1st ",
  "eod ",
  "due on ",
  "after my last ",
  "every ",
  "p1 ",
  "!",
  "1 ",
  "Füße 東京 مرحبا 😀 ",
  "e\u0301",
  "until ",
  'before "x" ',
  "nag me ",
  '@"',
  '#"',
  "every! ",
  "for 3 times ",
  "\ud83d",
  "1d before ",
  "the day before ",
];

function adversarialLines(): string[] {
  const lines: string[] = [];
  for (const run of RUNS) {
    for (const length of [60, 250, 1000]) {
      const body = run.repeat(Math.ceil(length / run.length)).slice(0, length);
      lines.push(body, body.slice(0, length - 12) + ' before "X"', "x " + body.slice(0, length - 2));
    }
  }
  return lines;
}

function checkReading(line: string, result: QuickAddParse): void {
  const src = line.normalize("NFC");
  expect(typeof result.title).toBe("string");
  for (const token of result.tokens) {
    expect(token.start).toBeGreaterThanOrEqual(0);
    expect(token.end).toBeLessThanOrEqual(src.length);
    expect(token.text).toBe(src.slice(token.start, token.end));
  }
  for (let i = 1; i < result.tokens.length; i++)
    expect(result.tokens[i - 1].start).toBeLessThanOrEqual(result.tokens[i].start);
  expect(result.dependencies.length).toBeLessThanOrEqual(8);
  if (result.priority !== null) expect([1, 2, 3, 4]).toContain(result.priority);
  if (result.due !== null) {
    const valid =
      "date" in result.due ? DateTime.fromISO(result.due.date).isValid : DateTime.fromISO(result.due.dateTime).isValid;
    expect(valid).toBe(true);
  }
  for (const w of result.warnings) expect(w).toMatch(/^[a-z]+(?:-[a-z]+)*(?:: .*)?$/s);
}

function runAll(lines: string[]): void {
  let slowest = { ms: 0, line: "" };
  for (const line of lines) {
    const started = performance.now();
    let result: QuickAddParse | undefined;
    try {
      result = parseQuickAdd(line, OPTIONS);
    } catch (error) {
      throw new Error(`threw on ${JSON.stringify(line.slice(0, 120))}: ${String(error)}`);
    }
    const ms = performance.now() - started;
    if (ms > slowest.ms) slowest = { ms, line };
    checkReading(line, result);
  }
  expect(slowest.ms, JSON.stringify(slowest.line.slice(0, 120))).toBeLessThan(GENEROUS_MS);
}

describe("robustness of parseQuickAdd on typed text", () => {
  // Warm the date library once so its first-use cost does not count against a line.
  parseQuickAdd("warm up tomorrow at 3pm every monday", OPTIONS);

  test("adversarial runs up to 1,000 characters", () => {
    const lines = adversarialLines();
    expect(lines.length).toBeGreaterThan(300);
    runAll(lines);
  }, 120_000);

  test.each([1, 2, 3, 4])(
    "random word lines, batch %i",
    (batch) => {
      const random = seeded(1000 + batch);
      runAll(Array.from({ length: 2000 }, (_, i) => wordLine(random, i % 20 === 0 ? 1000 : 160)));
    },
    120_000,
  );

  test("random code-unit lines", () => {
    const random = seeded(99);
    runAll(Array.from({ length: 2000 }, (_, i) => unitLine(random, i % 20 === 0 ? 1000 : 120)));
  }, 120_000);
});
