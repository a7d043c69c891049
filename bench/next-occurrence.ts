// nextOccurrence on long-running series, against the bare recurrence library asked the same
// question of the same rule (built afresh each call, as nextOccurrence prepares its series afresh).
// Both are measured in this run, interleaved round by round.
// Run: npx tsx bench/next-occurrence.ts [rounds]
// Goal: every case within 3x the bare library's walk: the occurrences before the bound cost a
// comparison each, so the engine's zone and exclusion work must not grow with the series' age.
import * as rruleModule from "rrule";
import { nextOccurrence, type RecurrenceSeries } from "../src/time/recurrence-engine";

const ROUNDS = Number(process.argv[2] ?? 15);
const CALLS = 20;
const GOAL = 3;
const rrule = (rruleModule as { RRule?: unknown }).RRule
  ? rruleModule
  : (rruleModule as unknown as { default: typeof rruleModule }).default;
const { RRule } = rrule;

const AFTER = "2026-06-10T12:00:00.000Z";

interface Case {
  name: string;
  series: RecurrenceSeries;
  /** The same rule for the bare library, on UTC wall time. */
  bare: string;
}

const exdates = Array.from({ length: 50 }, (_, i) => {
  const d = new Date(Date.UTC(2026, 0, 5) + i * 7 * 86_400_000);
  return { dateTime: d.toISOString().slice(0, 10) + "T18:30:00", timeZone: "America/New_York" };
});

const cases: Case[] = [
  {
    name: "daily 09:00 Berlin since 2016",
    series: { timeZone: "Europe/Berlin", dtstart: { dateTime: "2016-01-04T09:00:00", timeZone: "Europe/Berlin" }, rrule: "FREQ=DAILY" },
    bare: "DTSTART:20160104T090000Z\nRRULE:FREQ=DAILY",
  },
  {
    name: "weekly MO,WE,FR New York, 50 exclusions",
    series: {
      timeZone: "America/New_York",
      dtstart: { dateTime: "2020-01-06T18:30:00", timeZone: "America/New_York" },
      rrule: "FREQ=WEEKLY;BYDAY=MO,WE,FR",
      exdates,
    },
    bare: "DTSTART:20200106T183000Z\nRRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR",
  },
  {
    name: "monthly on the 31st since 2000",
    series: { timeZone: "Asia/Tokyo", dtstart: { dateTime: "2000-01-31T07:00:00", timeZone: "Asia/Tokyo" }, rrule: "FREQ=MONTHLY;BYMONTHDAY=31" },
    bare: "DTSTART:20000131T070000Z\nRRULE:FREQ=MONTHLY;BYMONTHDAY=31",
  },
  {
    name: "every 2 hours (UTC) since 2025",
    series: { timeZone: "UTC", dtstart: { dateTime: "2025-01-01T00:00:00.000Z" }, rrule: "FREQ=HOURLY;INTERVAL=2" },
    bare: "DTSTART:20250101T000000Z\nRRULE:FREQ=HOURLY;INTERVAL=2",
  },
  {
    name: "yearly all-day since 1990",
    series: { timeZone: "Europe/London", dtstart: { date: "1990-03-14" }, rrule: "FREQ=YEARLY" },
    bare: "DTSTART:19900314T000000Z\nRRULE:FREQ=YEARLY",
  },
];

const afterDate = new Date(AFTER);
const engine = (c: Case) => nextOccurrence(c.series, AFTER);
const bare = (c: Case) => RRule.fromString(c.bare).after(afterDate);

function timed(fn: () => unknown): number {
  const start = performance.now();
  for (let i = 0; i < CALLS; i++) fn();
  return ((performance.now() - start) / CALLS) * 1000; // µs per call
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

for (const c of cases) {
  if (engine(c) === null) throw new Error(`${c.name}: no next occurrence`);
  if (bare(c) === null) throw new Error(`${c.name}: the library finds none`);
}
for (let i = 0; i < 3; i++) for (const c of cases) timed(() => engine(c)), timed(() => bare(c));

const engineUs = cases.map(() => [] as number[]);
const bareUs = cases.map(() => [] as number[]);
for (let r = 0; r < ROUNDS; r++) {
  cases.forEach((c, i) => {
    engineUs[i].push(timed(() => engine(c)));
    bareUs[i].push(timed(() => bare(c)));
  });
}

console.log(`nextOccurrence after ${AFTER}: ${ROUNDS} rounds of ${CALLS} calls, median µs per call`);
const results = cases.map((c, i) => {
  const e = median(engineUs[i]);
  const b = median(bareUs[i]);
  const found = engine(c)!;
  console.log(`  ${c.name.padEnd(42)} engine ${e.toFixed(1).padStart(8)} µs  library ${b.toFixed(1).padStart(8)} µs  ratio ${(e / b).toFixed(2)}x  next ${JSON.stringify(found.start)}`);
  return { name: c.name, engine: e, bare: b, ratio: e / b };
});
const worst = results.reduce((a, b) => (b.ratio > a.ratio ? b : a));
const slowest = results.reduce((a, b) => (b.engine > a.engine ? b : a));
const met = worst.ratio <= GOAL;
console.log(`worst ratio ${worst.ratio.toFixed(2)}x (${worst.name}); goal within ${GOAL}x: ${met ? "met" : "missed"}`);
console.log(
  "BENCH-RESULT " +
    JSON.stringify({
      bench: "next-occurrence",
      rows: [
        {
          figure: "nextOccurrence, worst of 5 long-running series against the bare library",
          value: `${worst.ratio.toFixed(2)}x (${worst.name}: ${worst.engine.toFixed(1)} µs against ${worst.bare.toFixed(1)} µs)`,
          goal: `within ${GOAL}x`,
          met,
        },
        {
          figure: "nextOccurrence, slowest series",
          value: `${slowest.engine.toFixed(1)} µs per call (${slowest.name})`,
        },
      ],
    }),
);
