import { readFileSync } from "node:fs";
import { casual, type ParsedComponents, type ParsedResult } from "chrono-node";
import { describe, expect, test } from "vitest";
import { dateLibrary } from "./date-library";
import { seeded } from "../../testing/seeded-random";

const reference = new Date(2025, 5, 11, 10, 30, 15);
const FIELDS = ["year", "month", "day", "hour", "minute", "second", "weekday", "meridiem"] as const;

function components(c: ParsedComponents | null | undefined) {
  return c == null ? null : FIELDS.map((f) => [f, c.get(f), c.isCertain(f)]);
}

function reading(results: ParsedResult[]) {
  return results.map((r) => ({ index: r.index, text: r.text, start: components(r.start), end: components(r.end) }));
}

const read = (text: string) => reading(dateLibrary.parse(text, reference, { forwardDate: true }));
const readPlain = (text: string) => reading(casual.parse(text, reference, { forwardDate: true }));

// Lists of amounts in every joiner the library admits, closed or not by the two parsers' words.
const AMOUNTS = [
  "1d",
  "2 hours",
  "a couple of days",
  "an hour",
  "the day",
  "10 min",
  "1.5 h",
  "3mo",
  "half an hour",
  "5 s",
];
const JOINERS = [
  " ",
  "  ",
  "     ",
  " ".repeat(10),
  " ".repeat(11),
  ", ",
  " ,",
  " and ",
  ",and ",
  ", and  ",
  "and",
  "\t",
  "",
];
const CLOSINGS = ["ago", "before", "earlier", "later", "after", "from now", "out", "henceforth", "forward", ""];
const TAILS = ["", " xyz", " tomorrow", " 3pm", " june 5", "s", ". "];

function amountLines(count: number): string[] {
  const random = seeded(7);
  const pick = <T>(list: readonly T[]) => list[Math.floor(random() * list.length)];
  return Array.from({ length: count }, () => {
    let line = random() < 0.5 ? "" : pick(["call mom ", "about ", "in ", "next ", "x"]);
    const n = 1 + Math.floor(random() * 6);
    for (let i = 0; i < n; i++) line += (i > 0 ? pick(JOINERS) : "") + pick(AMOUNTS);
    return line + pick([" ", "", "  "]) + pick(CLOSINGS) + pick(TAILS);
  });
}

const corpus = readFileSync(new URL("../../bench/quick-add-corpus.txt", import.meta.url), "utf8")
  .split("\n")
  .filter((line) => line.trim() !== "");

describe("the date library reads what chrono's casual configuration reads", () => {
  test("on every line of the quick-add corpus", () => {
    for (const line of corpus) expect(read(line), line).toEqual(readPlain(line));
  });

  test("on lists of amounts in every joiner, closed by each of the two parsers' words or not", () => {
    for (const line of amountLines(1500)) expect(read(line), JSON.stringify(line)).toEqual(readPlain(line));
  });

  test("on long lines with dates at either end", () => {
    const filler = "notes about the offsite, who brings what, 2 rooms and 3 boxes, ";
    for (const date of ["tomorrow at 3pm", "3 days ago", "in 2 hours", "2 weeks from now", "1d later"]) {
      const body = filler.repeat(8);
      for (const line of [`${date} ${body}`, `${body}${date}`, `${date} ${body}${date}`]) {
        expect(line.length).toBeGreaterThan(200);
        expect(read(line), line).toEqual(readPlain(line));
      }
    }
  });
});

describe("lists of amounts that the plain configuration takes seconds over", () => {
  // Joined by five blanks, each joiner could be split six ways, and every way of every joiner was
  // tried before a list without its closing word gave up.
  const five = "1d     ";
  test.each([
    ["ten amounts, not closed", five.repeat(10) + "xyz later", 1, five.repeat(9) + "1d", "2025-06-12"],
    ["eleven amounts, closed", five.repeat(11) + "ago", 1, five.repeat(11) + "ago", "2025-06-10"],
    ["700 amounts, one blank apart", "1d ".repeat(700), 64, "1d ".repeat(10) + "1d", "2025-06-12"],
  ])("%s", (_, line, count, firstText, firstDay) => {
    const found = dateLibrary.parse(line, reference, { forwardDate: true });
    expect(found).toHaveLength(count);
    expect(found[0]).toMatchObject({ index: 0, text: firstText });
    const { start } = found[0];
    expect([start.get("year"), start.get("month"), start.get("day")]).toEqual(firstDay.split("-").map(Number));
  });
});
