// Quick-add preview speed: parseQuickAdd against a bare date-library parse of
// the same lines, measured in the same run. Prints figures and the two goals:
// the median within 3x the bare parse, and no line above one frame (16 ms).
// Run: npx tsx bench/quick-add.ts
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { parseInstant } from "../src/time/time-engine";
import { parseQuickAdd, type QuickAddOptions } from "../src/language/quick-add-parser";
import { dateLibrary, dateReference } from "../src/language/vocabulary";

const FRAME_MS = 16;
const MEDIAN_FACTOR = 3;
const ROUNDS = 15;

const options: QuickAddOptions = {
  now: "2025-06-11T08:30:00Z",
  timeZone: "Europe/Berlin",
  calendars: [
    { id: "c1", name: "Work" },
    { id: "c2", name: "Home" },
    { id: "c3", name: "Family" },
    { id: "c4", name: "Personal" },
  ],
};
const reference = dateReference(parseInstant(options.now, options.timeZone));

const corpusPath = fileURLToPath(new URL("./quick-add-corpus.txt", import.meta.url));
const corpus = readFileSync(corpusPath, "utf8")
  .split("\n")
  .filter((line) => line.trim() !== "");

// Long lines that stress the patterns; only the one-frame goal applies to them.
const RUNS = [
  "1d ",
  "1 day and 2 hours, ",
  "mon, ",
  "tomorrow at 3pm ",
  '"',
  "@a+",
  "#a ",
  "every ",
  "Füße 東京 😀 ",
  "the 1st ",
];
const longLines = RUNS.map((run) => run.repeat(Math.ceil(1000 / run.length)).slice(0, 1000));

function timeEach(lines: string[], work: (line: string) => unknown): number[] {
  const best = lines.map(() => Infinity);
  for (let round = 0; round < ROUNDS; round++) {
    lines.forEach((line, i) => {
      const started = performance.now();
      work(line);
      const ms = performance.now() - started;
      // The fastest round per line: the cost of the work, not of a collection pause.
      if (ms < best[i]) best[i] = ms;
    });
  }
  return best;
}

function quantile(sorted: number[], q: number): number {
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
}

function summary(label: string, times: number[]) {
  const sorted = [...times].sort((a, b) => a - b);
  const figures = { median: quantile(sorted, 0.5), p99: quantile(sorted, 0.99), max: sorted[sorted.length - 1] };
  console.log(
    `${label.padEnd(28)} median ${figures.median.toFixed(3)} ms  p99 ${figures.p99.toFixed(3)} ms  max ${figures.max.toFixed(3)} ms`,
  );
  return figures;
}

const grammar = (line: string) => parseQuickAdd(line, options);
const bare = (line: string) => dateLibrary.parse(line, reference, { forwardDate: true });

// Warm both paths so that compiling the patterns is not counted.
for (const line of [...corpus, ...longLines]) {
  grammar(line);
  bare(line);
}

console.log(`corpus: ${corpus.length} lines, ${ROUNDS} rounds, fastest round per line`);
const grammarTimes = timeEach(corpus, grammar);
const bareTimes = timeEach(corpus, bare);
const g = summary("parseQuickAdd", grammarTimes);
const b = summary("date library alone", bareTimes);
const longGrammar = summary("parseQuickAdd, 1,000 chars", timeEach(longLines, grammar));
summary("date library, 1,000 chars", timeEach(longLines, bare));

const slowest = grammarTimes.indexOf(Math.max(...grammarTimes));
console.log(`slowest corpus line: ${JSON.stringify(corpus[slowest])}`);
const ratio = g.median / b.median;
const worst = Math.max(g.max, longGrammar.max);
console.log(
  `median ratio ${ratio.toFixed(2)}x (goal <= ${MEDIAN_FACTOR}x): ${ratio <= MEDIAN_FACTOR ? "met" : "missed"}`,
);
console.log(`slowest line ${worst.toFixed(3)} ms (goal <= ${FRAME_MS} ms): ${worst <= FRAME_MS ? "met" : "missed"}`);
console.log(
  "BENCH-RESULT " +
    JSON.stringify({
      bench: "quick-add",
      rows: [
        {
          figure: "quick-add preview (parseQuickAdd), median line",
          value: `${g.median.toFixed(3)} ms (${ratio.toFixed(2)}x the date library alone, ${corpus.length} lines)`,
          goal: `<= ${MEDIAN_FACTOR}x the date library`,
          met: ratio <= MEDIAN_FACTOR,
        },
        {
          figure: "quick-add preview, slowest line (corpus and 1,000-character lines)",
          value: `${worst.toFixed(3)} ms`,
          goal: `<= ${FRAME_MS} ms`,
          met: worst <= FRAME_MS,
        },
      ],
    }),
);
