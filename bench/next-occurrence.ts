// nextOccurrence on long-running series, against the bare recurrence library asked the same
// question of the same rule (built afresh each call, as nextOccurrence prepares its series afresh).
// Both are measured in this run, interleaved round by round.
// Run: npx tsx bench/next-occurrence.ts [rounds]
// Goal: every case within 3x the bare library's walk: the occurrences before the bound cost a
// comparison each, so the engine's zone and exclusion work must not grow with the series' age.
// Second part: typical quick-add series and the worst rules that still validate (some never
// occur), one call at a time, median and maximum against the library's own after() on the same
// rule. Goal: every call of the engine within 5 ms, since the quick-add preview calls it on every
// keystroke. The library's after() runs fewer times where it takes seconds, and not at all where
// it never returns.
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
    series: {
      timeZone: "Europe/Berlin",
      dtstart: { dateTime: "2016-01-04T09:00:00", timeZone: "Europe/Berlin" },
      rrule: "FREQ=DAILY",
    },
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
    series: {
      timeZone: "Asia/Tokyo",
      dtstart: { dateTime: "2000-01-31T07:00:00", timeZone: "Asia/Tokyo" },
      rrule: "FREQ=MONTHLY;BYMONTHDAY=31",
    },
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
for (let i = 0; i < 3; i++) for (const c of cases) (timed(() => engine(c)), timed(() => bare(c)));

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
  console.log(
    `  ${c.name.padEnd(42)} engine ${e.toFixed(1).padStart(8)} µs  library ${b.toFixed(1).padStart(8)} µs  ratio ${(e / b).toFixed(2)}x  next ${JSON.stringify(found.start)}`,
  );
  return { name: c.name, engine: e, bare: b, ratio: e / b };
});
const worst = results.reduce((a, b) => (b.ratio > a.ratio ? b : a));
const slowest = results.reduce((a, b) => (b.engine > a.engine ? b : a));
const met = worst.ratio <= GOAL;
console.log(`worst ratio ${worst.ratio.toFixed(2)}x (${worst.name}); goal within ${GOAL}x: ${met ? "met" : "missed"}`);
// Part two: single calls, median and maximum.
interface Single {
  name: string;
  rule: string;
  start: string;
  libraryRuns: number; // 0: the library's after() never returns for this rule
}
const ZONE = "Europe/Berlin";
const SINGLE_AFTER = "2026-12-21T10:00:00.000Z";
const singles: Single[] = [
  { name: "daily", rule: "FREQ=DAILY", start: "2026-12-01T09:00:00", libraryRuns: 200 },
  { name: "weekly on days", rule: "FREQ=WEEKLY;BYDAY=MO,WE,FR", start: "2026-11-02T18:30:00", libraryRuns: 200 },
  {
    name: "monthly on the last day",
    rule: "FREQ=MONTHLY;BYMONTHDAY=-1",
    start: "2026-01-31T08:00:00",
    libraryRuns: 200,
  },
  { name: "yearly", rule: "FREQ=YEARLY", start: "2020-03-14T12:00:00", libraryRuns: 200 },
  {
    name: "every 15 minutes from a year back",
    rule: "FREQ=MINUTELY;INTERVAL=15;BYDAY=MO",
    start: "2025-12-21T00:00:00",
    libraryRuns: 10,
  },
  {
    name: "every 7 minutes in hour 9 on weekdays",
    rule: "FREQ=MINUTELY;INTERVAL=7;BYHOUR=9;BYDAY=MO,TU,WE,TH,FR",
    start: "2025-01-06T09:00:00",
    libraryRuns: 10,
  },
  {
    name: "every 97 s at 09:59:30",
    rule: "FREQ=SECONDLY;INTERVAL=97;BYHOUR=9;BYMINUTE=59;BYSECOND=30",
    start: "2026-12-21T09:00:00",
    libraryRuns: 10,
  },
  {
    name: "5,000 minutes of 1 January",
    rule: "FREQ=MINUTELY;COUNT=5000;BYMONTH=1,12;BYMONTHDAY=1;BYYEARDAY=1",
    start: "2026-01-01T09:00:00",
    libraryRuns: 3,
  },
  {
    name: "50 million seconds of hour 10",
    rule: "FREQ=SECONDLY;COUNT=50000000;BYHOUR=10",
    start: "2026-01-01T09:00:00",
    libraryRuns: 1,
  },
  {
    name: "100,000 days counted since 1800",
    rule: "FREQ=DAILY;COUNT=100000",
    start: "1800-01-01T09:00:00",
    libraryRuns: 1,
  },
  {
    name: "last weekday of the month, counted since 1900",
    rule: "FREQ=MONTHLY;COUNT=5000;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
    start: "1900-01-01T09:00:00",
    libraryRuns: 1,
  },
  {
    name: "fifth Monday from the end of the month",
    rule: "FREQ=MONTHLY;BYDAY=MO;BYSETPOS=-5",
    start: "2026-01-01T09:00:00",
    libraryRuns: 10,
  },
  {
    name: "leap day on a Monday (2044)",
    rule: "FREQ=DAILY;BYMONTH=2;BYMONTHDAY=29;BYDAY=MO",
    start: "2026-12-01T09:00:00",
    libraryRuns: 10,
  },
  {
    name: "never: daily on 30 February",
    rule: "FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30",
    start: "2026-12-01T09:00:00",
    libraryRuns: 1,
  },
  {
    name: "never: yearly on 30 February",
    rule: "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30",
    start: "2026-12-01T09:00:00",
    libraryRuns: 5,
  },
  {
    name: "never: hourly on 30 February",
    rule: "FREQ=HOURLY;BYMONTH=2;BYMONTHDAY=30",
    start: "2026-12-01T09:00:00",
    libraryRuns: 1,
  },
  {
    name: "never: 5th Monday on the 1st to 3rd",
    rule: "FREQ=MONTHLY;BYDAY=5MO;BYMONTHDAY=1,2,3",
    start: "2026-12-01T09:00:00",
    libraryRuns: 3,
  },
  {
    name: "never: BYSETPOS past the Mondays",
    rule: "FREQ=MONTHLY;BYDAY=MO;BYSETPOS=6",
    start: "2026-12-01T09:00:00",
    libraryRuns: 3,
  },
  {
    name: "never: week 1 in June",
    rule: "FREQ=YEARLY;BYWEEKNO=1;BYMONTH=6",
    start: "2026-12-01T09:00:00",
    libraryRuns: 1,
  },
  {
    name: "week 20's last of Monday and Friday",
    rule: "FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO,FR;BYSETPOS=-1,-3",
    start: "2025-05-16T09:00:00",
    libraryRuns: 10,
  },
  {
    name: "Saturdays and the year's last Monday",
    rule: "FREQ=YEARLY;BYDAY=-1MO,SA",
    start: "2025-01-04T09:00:00",
    libraryRuns: 10,
  },
  {
    name: "last hour of Wednesday or Friday",
    rule: "FREQ=WEEKLY;BYDAY=WE,FR;BYHOUR=1,0;BYSETPOS=-1",
    start: "2025-01-03T01:00:00",
    libraryRuns: 3,
  },
  {
    name: "never: a weekly grid of Tuesdays on Mondays",
    rule: "FREQ=MINUTELY;INTERVAL=10080;BYHOUR=9;BYDAY=MO",
    start: "2026-12-01T09:00:00",
    libraryRuns: 1,
  },
  {
    name: "never: 2-hour step misses BYHOUR",
    rule: "FREQ=HOURLY;INTERVAL=2;BYHOUR=1",
    start: "2026-12-01T08:00:00",
    libraryRuns: 0,
  },
];
const SINGLE_ROUNDS = 200;
const singleAfter = new Date(Date.parse(SINGLE_AFTER) + 3_600_000); // the instant on Berlin's winter wall clock
const singleRows = singles.map((c) => {
  const series: RecurrenceSeries = { timeZone: ZONE, dtstart: { dateTime: c.start, timeZone: ZONE }, rrule: c.rule };
  const bareText = `DTSTART:${c.start.replace(/[-:]/g, "")}Z\nRRULE:${c.rule}`;
  const engineMs: number[] = [];
  const libraryMs: number[] = [];
  nextOccurrence(series, SINGLE_AFTER, true);
  for (let r = 0; r < SINGLE_ROUNDS; r++) {
    let t = performance.now();
    nextOccurrence(series, SINGLE_AFTER, true);
    engineMs.push(performance.now() - t);
    if (r < c.libraryRuns) {
      t = performance.now();
      RRule.fromString(bareText).after(singleAfter, true);
      libraryMs.push(performance.now() - t);
    }
  }
  return { ...c, engineMs, libraryMs, found: nextOccurrence(series, SINGLE_AFTER, true) };
});
const fmt = (xs: number[]) =>
  xs.length
    ? `${median(xs).toFixed(3).padStart(9)} / ${Math.max(...xs)
        .toFixed(3)
        .padStart(9)} ms`
    : "      never returns     ";
console.log(`\nsingle calls after ${SINGLE_AFTER} in ${ZONE}, ${SINGLE_ROUNDS} calls each; median / max`);
for (const r of singleRows) {
  const next = r.found ? JSON.stringify(r.found.start) : "none";
  console.log(
    `  ${r.name.padEnd(38)} engine ${fmt(r.engineMs)}  library after() ${fmt(r.libraryMs)} (${r.libraryMs.length} calls)  next ${next}`,
  );
}
const slowestSingle = singleRows.reduce((a, b) => (Math.max(...b.engineMs) > Math.max(...a.engineMs) ? b : a));
const slowestSingleMs = Math.max(...slowestSingle.engineMs);
const SINGLE_GOAL_MS = 5;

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
        {
          figure: `nextOccurrence, slowest single call over ${singles.length} typical and worst validating rules`,
          value: `${slowestSingleMs.toFixed(2)} ms (${slowestSingle.name}; its median ${median(slowestSingle.engineMs).toFixed(2)} ms)`,
          goal: `within ${SINGLE_GOAL_MS} ms`,
          met: slowestSingleMs <= SINGLE_GOAL_MS,
        },
      ],
    }),
);
