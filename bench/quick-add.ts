// Quick-add preview speed: parseQuickAdd against a bare date-library parse of
// the same lines, interleaved call by call in the same run, each line scored by
// the median of its rounds. As in the dialog, every call reads the line at a
// later instant (a keystroke's); the bare side makes its reference from that
// instant and zone too. Prints figures and the two goals: the median line
// within 3x the bare parse, and no line, corpus or long (1,000 and 2,000
// characters), above one frame (16 ms).
// Run: npx tsx bench/quick-add.ts
import { parseInstant } from "../src/time/time-engine";
import { parseQuickAdd } from "../src/language/quick-add-parser";
import { dateLibrary, dateReference } from "../src/language/vocabulary";
import { CORPUS_OPTIONS, quickAddCorpus } from "./lib/quick-add-corpus";

const FRAME_MS = 16;
const MEDIAN_FACTOR = 3;
const ROUNDS = 21;

const options = CORPUS_OPTIONS;
// Each keystroke comes a little later: a fresh instant per call, the same for both sides of a pair.
const startMs = Date.parse(options.now);
let calls = 0;
const nextNow = () => new Date(startMs + 16 * calls++).toISOString();

const corpus = quickAddCorpus;

// Long lines that stress the patterns; only the one-frame goal applies to them.
const RUNS = [
  "1d ",
  "1d     ",
  "1 day and 2 hours, ",
  "1d later ",
  "mon, ",
  "tomorrow at 3pm ",
  '"',
  "@a+",
  "#a ",
  "every ",
  "Füße 東京 😀 ",
  "the 1st ",
  "notes on who brings what to the offsite ",
];
const longLines = [1000, 2000].flatMap((length) =>
  RUNS.map((run) => run.repeat(Math.ceil(length / run.length)).slice(0, length)),
);

const grammar = (line: string, now: string) => parseQuickAdd(line, { ...options, now });
const bare = (line: string, now: string) =>
  dateLibrary.parse(line, dateReference(parseInstant(now, options.timeZone)), { forwardDate: true });

/**
 * Both sides, call by call: each round runs every line once on each side, the side that goes
 * first alternating from round to round, so that the load of the moment falls on both alike.
 * Each line's figure is the median of its rounds.
 */
function timeInterleaved(lines: string[]): { grammar: number[]; bare: number[] } {
  const times = { grammar: lines.map((): number[] => []), bare: lines.map((): number[] => []) };
  const once = (work: (line: string, now: string) => unknown, line: string, now: string) => {
    const started = performance.now();
    work(line, now);
    return performance.now() - started;
  };
  for (let round = 0; round < ROUNDS; round++) {
    lines.forEach((line, i) => {
      const now = nextNow();
      if (round % 2 === 0) {
        times.grammar[i].push(once(grammar, line, now));
        times.bare[i].push(once(bare, line, now));
      } else {
        times.bare[i].push(once(bare, line, now));
        times.grammar[i].push(once(grammar, line, now));
      }
    });
  }
  return { grammar: times.grammar.map(median), bare: times.bare.map(median) };
}

function median(xs: number[]): number {
  const s = [...xs].sort((a, b) => a - b);
  const mid = s.length >> 1;
  return s.length % 2 === 1 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
}

function quantile(sorted: number[], q: number): number {
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
}

function summary(label: string, times: number[]) {
  const sorted = [...times].sort((a, b) => a - b);
  const figures = { median: median(sorted), p99: quantile(sorted, 0.99), max: sorted[sorted.length - 1] };
  console.log(
    `${label.padEnd(30)} median ${figures.median.toFixed(3)} ms  p99 ${figures.p99.toFixed(3)} ms  max ${figures.max.toFixed(3)} ms`,
  );
  return figures;
}

// Warm both paths so that compiling the patterns is not counted.
for (let i = 0; i < 3; i++) {
  for (const line of [...corpus, ...longLines]) {
    grammar(line, nextNow());
    bare(line, nextNow());
  }
}

console.log(`corpus: ${corpus.length} lines, ${ROUNDS} rounds interleaved call by call, median round per line`);
const short = timeInterleaved(corpus);
const long = timeInterleaved(longLines);
const g = summary("parseQuickAdd", short.grammar);
const b = summary("date library alone", short.bare);
const longGrammar = summary("parseQuickAdd, 1,000-2,000 chars", long.grammar);
summary("date library, 1,000-2,000 chars", long.bare);
const lineRatios = short.grammar.map((t, i) => t / short.bare[i]);
console.log(`median of the lines' own ratios ${median(lineRatios).toFixed(2)}x`);

const slowest = short.grammar.indexOf(Math.max(...short.grammar));
const slowestLong = long.grammar.indexOf(longGrammar.max);
console.log(`slowest corpus line: ${JSON.stringify(corpus[slowest])}`);
console.log(
  `slowest long line: ${longLines[slowestLong].length} chars of ${JSON.stringify(longLines[slowestLong].slice(0, 24))}`,
);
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
          value: `${g.median.toFixed(3)} ms (${ratio.toFixed(2)}x the date library alone, ${corpus.length} lines, a fresh instant per call, medians)`,
          goal: `<= ${MEDIAN_FACTOR}x the date library`,
          met: ratio <= MEDIAN_FACTOR,
        },
        {
          figure: "quick-add preview, slowest line (corpus and 1,000/2,000-character lines, medians)",
          value: `${worst.toFixed(3)} ms`,
          goal: `<= ${FRAME_MS} ms`,
          met: worst <= FRAME_MS,
        },
      ],
    }),
);
