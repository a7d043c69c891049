import { describe, expect, test } from "vitest";
import { connectorStart, findFreeMatch, TokenTape } from "./token-tape";

function tapeWith(src: string, consumed: Array<[number, number]> = [], protectedSpans: Array<[number, number]> = []) {
  const tape = new TokenTape(src);
  for (const [start, end] of consumed) tape.consume("x", start, end);
  for (const [start, end] of protectedSpans) tape.protect(start, end);
  return tape;
}

const span = (src: string, part: string): [number, number] => {
  const start = src.indexOf(part);
  return [start, start + part.length];
};

describe("TokenTape", () => {
  const line = "Buy milk tomorrow, p1";

  test.each<[string, string[], string]>([
    ["tomorrow and p1 consumed", ["tomorrow", "p1"], "Buy milk"],
    ["only p1 consumed", ["p1"], "Buy milk tomorrow"],
    ["nothing consumed", [], "Buy milk tomorrow, p1"],
    ["everything consumed", [line], ""],
  ])("title with %s", (_label, parts, title) => {
    expect(
      tapeWith(
        line,
        parts.map((p) => span(line, p)),
      ).title(),
    ).toBe(title);
  });

  test.each<[string, string, string]>([
    ["blank runs and blanks before punctuation", "a   b , c . d ; e : f ! g ?", "a b, c. d; e: f! g?"],
    ["leading and trailing joiners", " -– , ; : —title here— ;, ", "title here"],
    ["line breaks and tabs", "one\n\ttwo", "one two"],
    ["inner dashes stay", "a - b", "a - b"],
  ])("title tidies %s", (_label, src, title) => {
    expect(new TokenTape(src).title()).toBe(title);
  });

  test("a protected span is blank in every view and stays in the title", () => {
    const src = 'Call "Mom tomorrow" now';
    const tape = tapeWith(src, [], [span(src, '"Mom tomorrow"')]);
    expect(tape.view()).toBe("Call                now");
    expect(tape.title()).toBe(src);
    tape.consume("x", ...span(src, "now"));
    expect(tape.view()).toBe("Call" + " ".repeat(src.length - 4));
    expect(tape.title()).toBe('Call "Mom tomorrow"');
    expect(tape.free(0, 4)).toBe(true);
    expect(tape.free(3, 6)).toBe(false);
  });

  test("consume records tokens in order, with text from the line, and tolerates overlap", () => {
    const src = "abcdef";
    const tape = tapeWith(src, [
      [2, 4],
      [0, 3],
    ]);
    expect(tape.tokens).toEqual([
      { kind: "x", text: "cd", start: 2, end: 4 },
      { kind: "x", text: "abc", start: 0, end: 3 },
    ]);
    expect(tape.view()).toBe("    ef");
    expect(tape.view().length).toBe(src.length);
  });
});

describe("findFreeMatch", () => {
  test.each<[string, string, RegExp, Array<[number, number]>, [number, string] | null]>([
    ["first match free", "p1 p2", /p\d/g, [], [0, "p1"]],
    ["second of two when the first covers a consumed position", "a b ab", /a\s*b/g, [[1, 2]], [4, "ab"]],
    // The scan resumes after the rejected "a bc": the free "bc" inside it is never found.
    ["nothing when the only free match begins inside the rejected one", "a bc", /a\sbc|bc/g, [[1, 2]], null],
    ["blank matches are passed over", "a   b", /\s*b?/g, [], [1, "   b"]],
    ["empty matches advance the scan", "xxb", /b?/g, [], [2, "b"]],
    ["no match at all", "abc", /z/g, [], null],
  ])("%s", (_label, src, pattern, consumed, expected) => {
    const match = findFreeMatch(tapeWith(src, consumed), pattern);
    expect(match === null ? null : [match.index, match[0]]).toEqual(expected);
  });

  test("searches a fresh view each time", () => {
    const tape = new TokenTape("p1 p2");
    const pattern = /p\d/g;
    const first = findFreeMatch(tape, pattern)!;
    tape.consume("priority", first.index, first.index + 2);
    expect(findFreeMatch(tape, pattern)?.index).toBe(3);
  });
});

describe("connectorStart", () => {
  const dueWords = "due on|due by|due|on|by|at|before";
  // The position is where "|" stands in the text.
  test.each<[string, string, string, number | "same"]>([
    ["until and three blanks", "x until   |friday", "until", 2],
    ["until touching the position", "x until|friday", "until", "same"],
    ["earliest connector wins", "call due on |friday", dueWords, 5],
    ["connector at the start of the line", "by |friday", dueWords, 0],
    ["connector must follow a blank", "xdue |friday", dueWords, "same"],
    ["ignores letter case", "lunch AT |noon", dueWords, 6],
    ["no connector", "lunch |friday", dueWords, "same"],
  ])("%s", (_label, marked, alternatives, expected) => {
    const position = marked.indexOf("|");
    const src = marked.replace("|", "");
    expect(connectorStart(new TokenTape(src), position, alternatives)).toBe(expected === "same" ? position : expected);
  });

  test("a consumed connector is not seen", () => {
    const src = "call by friday";
    expect(connectorStart(tapeWith(src, [span(src, "by")]), 8, "by")).toBe(8);
  });
});
