import { describe, expect, test } from "vitest";
import { parseInstant } from "../time/time-engine";
import {
  assignCandidates,
  candidateEventTime,
  dateCandidates,
  dateSkipPattern,
  dayOfMonthCandidate,
  endOfPeriodCandidate,
  type DateCandidate,
} from "./date-phrases";
import { TokenTape } from "./token-tape";

const ZONE = "Europe/Berlin";
const NOW = parseInstant("2025-06-11T08:30:15.250Z", ZONE);

type Plain = Omit<DateCandidate, "exact"> & { exact?: string };
const plain = (c: DateCandidate): Plain => {
  const { exact, ...rest } = c;
  return exact === undefined ? rest : { ...rest, exact: exact.toUTC().toISO()! };
};
const cand = (
  start: number,
  end: number,
  ymd: [number, number, number],
  hm: [number, number],
  hasTime: boolean,
  hasDate: boolean,
): Plain => ({
  start,
  end,
  y: ymd[0],
  mo: ymd[1],
  d: ymd[2],
  h: hm[0],
  mi: hm[1],
  hasTime,
  hasDate,
});

describe("dateCandidates", () => {
  test.each<[string, Plain[]]>([
    [
      "meet friday until monday",
      [cand(5, 11, [2025, 6, 13], [12, 0], false, true), cand(18, 24, [2025, 6, 16], [12, 0], false, true)],
    ],
    // The left part is read alone; a time without a stated day has no date, the right part always has one.
    [
      "from 3pm until 5pm",
      [cand(0, 8, [2025, 6, 11], [15, 0], true, false), cand(15, 18, [2025, 6, 11], [17, 0], true, true)],
    ],
    ["in 45 min", [{ ...cand(0, 9, [2025, 6, 11], [11, 15], true, true), exact: "2025-06-11T09:15:15.250Z" }]],
    [
      "in couple of hours",
      [{ ...cand(0, 18, [2025, 6, 11], [12, 30], true, true), exact: "2025-06-11T10:30:15.250Z" }],
    ],
    // No whole number: the library's reading, without an exact instant.
    ["in few hours", [cand(0, 12, [2025, 6, 11], [13, 30], true, true)]],
    ["in a few hours", [cand(0, 14, [2025, 6, 11], [13, 30], true, true)]],
    ["in 3 days", [cand(0, 9, [2025, 6, 14], [10, 30], false, true)]],
    ["tomorrow morning", [cand(0, 16, [2025, 6, 12], [6, 0], true, true)]],
    ["  noon", [cand(2, 6, [2025, 6, 11], [12, 0], true, false)]],
    ["ring @9pm", [cand(6, 9, [2025, 6, 11], [21, 0], true, false)]],
    ["may", []],
    ["Sun", []],
    ["sec", []],
    ["weekend", []],
    ["call now", []],
    ["today's plan", []],
    ["today’s plan", []],
    ["today, plan", [cand(0, 5, [2025, 6, 11], [10, 30], false, true)]],
    // The library stops a five-digit year after four digits; a phrase that cuts a number is no date.
    ["on 1 January 10000", []],
    ["june 2nd 20255", []],
    ["at 110:30", []],
    ["on 1 January 9999", [cand(0, 17, [9999, 1, 1], [12, 0], false, true)]],
    ["Jan 1 2026 5", [cand(0, 10, [2026, 1, 1], [12, 0], false, true)]],
  ])("%j", (text, expected) => {
    expect(dateCandidates(new TokenTape(text), NOW).map(plain)).toEqual(expected);
  });

  test("a phrase that touches a hidden position is dropped whole", () => {
    const tape = new TokenTape("tomorrow x 3pm");
    tape.consume("calendar", 9, 10);
    expect(dateCandidates(tape, NOW)).toEqual([]);
    const untouched = new TokenTape("tomorrow x 3pm");
    expect(dateCandidates(untouched, NOW).map((c) => [c.start, c.end])).toEqual([
      [0, 8],
      [11, 14],
    ]);
  });

  test("dateSkipPattern takes whole words only", () => {
    const skipped = ["May", "sept", "SUN", "tues", "thurs", "now", "second", "sec", "today's", "weekend", "Weekends"];
    const kept = ["sunday", "may 5", "today", "nowhere", "tuesday"];
    expect(skipped.filter((w) => dateSkipPattern.test(w))).toEqual(skipped);
    expect(kept.filter((w) => dateSkipPattern.test(w))).toEqual([]);
  });
});

describe("endOfPeriodCandidate and dayOfMonthCandidate", () => {
  test.each<[string, [number, number] | null]>([
    ["due end of the day", [0, 18]],
    ["by the end of this week!", [0, 23]],
    ["send EOM", [5, 8]],
    ["weekend of fun", null],
    ["geodesy", null],
  ])("end-of-period span of %j", (text, span) => {
    const found = endOfPeriodCandidate(new TokenTape(text), NOW);
    expect(found === null ? null : [found.start, found.end]).toEqual(span);
  });

  test.each<[string, [number, number, number, number] | null]>([
    ["on the 15th", [0, 11, 6, 15]],
    ["by the 11th", [0, 11, 6, 11]],
    ["due the 10th", [0, 12, 7, 10]],
    ["the 2nd each month", null],
    ["the 15th of june", null],
    ["the 32nd", null],
    ["the 1stx", null],
  ])("day-of-month reading of %j", (text, expected) => {
    const found = dayOfMonthCandidate(new TokenTape(text), NOW);
    expect(found === null ? null : [found.start, found.end, found.mo, found.d]).toEqual(expected);
  });

  test("the 31st is found within fourteen months, in the next month that has it", () => {
    const found = dayOfMonthCandidate(new TokenTape("the 31st"), parseInstant("2025-02-10T09:00:00Z", ZONE))!;
    expect([found.y, found.mo, found.d, found.hasTime, found.hasDate]).toEqual([2025, 3, 31, false, true]);
  });
});

describe("assignCandidates", () => {
  const at = (start: number, end: number, hasDate = true): DateCandidate => ({
    start,
    end,
    y: 2025,
    mo: 6,
    d: 20,
    h: 9,
    mi: 0,
    hasTime: !hasDate,
    hasDate,
  });

  test("until and start need a recurrence; the rest is due or left over", () => {
    const line = "x until fri from sat starting on sun";
    const warnings: string[] = [];
    const tape = new TokenTape(line);
    const dates = assignCandidates(tape, [at(33, 36), at(8, 11), at(17, 20)], false, warnings);
    expect(dates).toEqual({ due: at(8, 11), start: null, until: null });
    expect(warnings).toEqual(['extra-date: "sat" left in title', 'extra-date: "sun" left in title']);
    expect(tape.tokens).toEqual([{ kind: "date", text: "fri", start: 8, end: 11 }]);
  });

  test("with a recurrence the connectors are claimed with their dates", () => {
    const line = "x until fri from sat starting on sun";
    const warnings: string[] = [];
    const tape = new TokenTape(line);
    const dates = assignCandidates(tape, [at(8, 11), at(17, 20), at(33, 36)], true, warnings);
    expect(dates).toEqual({ due: at(33, 36), start: at(17, 20), until: at(8, 11) });
    expect(tape.tokens).toEqual([
      { kind: "recurrence-modifier", text: "until fri", start: 2, end: 11 },
      { kind: "recurrence-modifier", text: "from sat", start: 12, end: 20 },
      { kind: "date", text: "on sun", start: 30, end: 36 },
    ]);
    expect(warnings).toEqual([]);
  });

  test("a due date with a day also starts the series; a time alone does not", () => {
    expect(assignCandidates(new TokenTape("due fri"), [at(4, 7)], true, []).start).toEqual(at(4, 7));
    expect(assignCandidates(new TokenTape("at 9am"), [at(3, 6, false)], true, []).start).toBeNull();
  });

  test("the due span reaches back over its connector and any @ before it", () => {
    const tape = new TokenTape("call due on @@3pm");
    assignCandidates(tape, [at(14, 17, false)], false, []);
    expect(tape.tokens).toEqual([{ kind: "date", text: "@@3pm", start: 12, end: 17 }]);
  });
});

describe("candidateEventTime", () => {
  const base = { start: 0, end: 1, y: 2025, mo: 3, d: 30, h: 2, mi: 30 };
  test.each<[string, DateCandidate, object]>([
    ["a date", { ...base, hasTime: false, hasDate: true }, { date: "2025-03-30" }],
    ["a skipped wall time", { ...base, hasTime: true, hasDate: true }, { dateTime: "2025-03-30T01:30:00.000Z" }],
    [
      "a repeated wall time",
      { ...base, mo: 10, d: 26, hasTime: true, hasDate: true },
      { dateTime: "2025-10-26T00:30:00.000Z" },
    ],
    [
      "an exact instant",
      { ...base, hasTime: true, hasDate: true, exact: NOW },
      { dateTime: "2025-06-11T08:30:15.250Z" },
    ],
  ])("%s", (_label, candidate, expected) => {
    expect(candidateEventTime(candidate, ZONE)).toEqual(expected);
  });
});
