// The engine's walk against the plain walk of the standard's definition
// (reference-walk-test-helpers.ts), on seeded random rules: unsorted lists, plain and
// numbered weekdays mixed, week numbers, positions, COUNT and UNTIL, every
// frequency, in several zones and around their clock changes. The seed is in
// every failure message; RECURRENCE_SEED=<n> runs another set.
import { DateTime } from "luxon";
import { isExactRule, nextOccurrence, parseUntil, validateRrule, type RecurrenceSeries } from "./recurrence-engine";
import { referenceOccurrences, referenceRule } from "./reference-walk-test-helpers";
import { parseInstant, toUtcIso, wallTime } from "./time-engine";

const SEED = Number(process.env.RECURRENCE_SEED ?? 20_260_118);

/** mulberry32: small, seedable, good enough to draw cases. */
function generator(seed: number) {
  let state = seed >>> 0;
  const random = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4_294_967_296;
  };
  const pick = <T>(list: readonly T[]): T => list[Math.floor(random() * list.length)];
  return { random, pick };
}

const FREQS = ["YEARLY", "MONTHLY", "WEEKLY", "DAILY", "HOURLY", "MINUTELY", "SECONDLY"] as const;
const WEEKDAYS = ["MO", "TU", "WE", "TH", "FR", "SA", "SU"];
// [zone, instant of a clock change from zdump -v]
const CHANGES: [string, string][] = [
  ["America/New_York", "2025-03-09T07:00:00Z"],
  ["America/New_York", "2025-11-02T06:00:00Z"],
  ["Europe/Berlin", "2025-03-30T01:00:00Z"],
  ["Europe/Berlin", "2025-10-26T01:00:00Z"],
  ["Australia/Lord_Howe", "2025-04-05T15:00:00Z"],
  ["Australia/Lord_Howe", "2025-10-04T15:30:00Z"],
  ["America/Santiago", "2025-04-06T03:00:00Z"],
  ["America/Santiago", "2025-09-07T04:00:00Z"],
  ["Pacific/Chatham", "2025-04-05T14:00:00Z"],
  ["Antarctica/Troll", "2025-03-30T01:00:00Z"],
];
const ZONES = ["UTC", "Asia/Tokyo", ...new Set(CHANGES.map(([zone]) => zone))];

// How far after the start the instant asked about may lie, and how many periods the reference may walk.
const REACH: Record<string, { reachMs: number; periods: number }> = {
  YEARLY: { reachMs: 6 * 365 * 86_400_000, periods: 40 },
  MONTHLY: { reachMs: 3 * 365 * 86_400_000, periods: 120 },
  WEEKLY: { reachMs: 365 * 86_400_000, periods: 300 },
  DAILY: { reachMs: 200 * 86_400_000, periods: 3000 },
  HOURLY: { reachMs: 10 * 86_400_000, periods: 5000 },
  MINUTELY: { reachMs: 86_400_000, periods: 20_000 },
  SECONDLY: { reachMs: 2 * 3_600_000, periods: 40_000 },
};

function drawRule(random: () => number, pick: <T>(list: readonly T[]) => T): string {
  const freq = pick([...FREQS, "YEARLY", "MONTHLY", "WEEKLY", "DAILY", "HOURLY", "MINUTELY"]);
  const subDaily = freq === "HOURLY" || freq === "MINUTELY" || freq === "SECONDLY";
  const parts = [`FREQ=${freq}`];
  const chance = (p: number) => random() < p;
  if (chance(0.4)) parts.push(`INTERVAL=${pick(subDaily ? [2, 3, 5, 7, 15, 90] : [2, 3, 4])}`);
  if (chance(0.3)) parts.push(`COUNT=${pick([1, 2, 5, 13, 40, 120])}`);
  else if (chance(0.2))
    parts.push(`UNTIL=${pick(["20250610", "20251102T013000", "20260330T120000Z", "20270101", "20251026T023000"])}`);
  if (chance(0.3)) parts.push(`BYMONTH=${pick(["3", "11,3", "12,1,6", "10,4", "2"])}`);
  if (freq === "YEARLY" && chance(0.3)) parts.push(`BYWEEKNO=${pick(["1", "20,2", "-1", "53", "52,1", "-2,10"])}`);
  if ((freq === "YEARLY" || subDaily) && chance(0.15))
    parts.push(`BYYEARDAY=${pick(["1", "-1", "100,60", "366", "-306,200"])}`);
  if (freq !== "WEEKLY" && chance(0.3))
    parts.push(`BYMONTHDAY=${pick(["1", "15,1", "-1", "31", "30,29", "-3,10", "13"])}`);
  if (chance(0.45)) {
    const numbered =
      (freq === "MONTHLY" || (freq === "YEARLY" && !parts.some((p) => p.startsWith("BYWEEKNO")))) && chance(0.6);
    const values = numbered
      ? pick(["1MO,FR", "-1SU,WE", "2TU", "SA,-2FR,1MO", "-1MO,SA", "5FR", "1MO,-1MO", "TH,3TH"])
      : pick(["FR,MO", "SU", "WE,TU,MO", "SA,SU", "MO,TU,WE,TH,FR", "TH"]);
    parts.push(`BYDAY=${values}`);
  }
  if (chance(freq === "HOURLY" ? 0.4 : 0.3))
    parts.push(`BYHOUR=${pick(["17,9", "23,0,12", "1,0", "2", "3,2,1", "13,12"])}`);
  if (freq !== "SECONDLY" ? chance(0.3) : chance(0.15)) parts.push(`BYMINUTE=${pick(["45,15", "0", "59,0,30", "30"])}`);
  if (chance(freq === "SECONDLY" ? 0.4 : 0.15)) parts.push(`BYSECOND=${pick(["30,0", "0", "59,1"])}`);
  if (parts.some((p) => p.startsWith("BY")) && chance(0.3))
    parts.push(`BYSETPOS=${pick(["1", "-1", "2", "-1,-3", "3,1", "-2", "7"])}`);
  if (chance(0.2)) parts.push(`WKST=${pick(["SU", "TU", "SA", "MO"])}`);
  // Sub-daily rules with no BY part are the exact (UTC) ones: keep some, give most a part.
  if (subDaily && !parts.some((p) => p.startsWith("BY")) && chance(0.7))
    parts.push(`BYHOUR=${pick(["0,1,2,3,4,5,6,7", "9,10"])}`);
  // Shuffle the parts: their order in the text means nothing.
  return parts.sort(() => random() - 0.5).join(";");
}

interface Case {
  index: number;
  rule: string;
  timeZone: string;
  wall: string;
  after: string;
  inclusive: boolean;
  periods: number;
}

function drawCases(seed: number, howMany: number): Case[] {
  const { random, pick } = generator(seed);
  const cases: Case[] = [];
  while (cases.length < howMany) {
    const rule = drawRule(random, pick);
    try {
      validateRrule(rule);
    } catch {
      continue;
    }
    const freq = /FREQ=(\w+)/.exec(rule)![1];
    const { reachMs, periods } = REACH[freq];
    // Half the starts near a clock change of their zone, the rest anywhere in 2024-2026.
    let timeZone: string;
    let startMs: number;
    if (random() < 0.5) {
      const [zone, change] = pick(CHANGES);
      timeZone = zone;
      startMs = Date.parse(change) - Math.floor(random() * Math.min(reachMs, 20 * 86_400_000));
    } else {
      timeZone = pick(ZONES);
      startMs = Date.UTC(2024, 0, 1) + Math.floor(random() * 3 * 365 * 86_400_000);
    }
    startMs = Math.floor(startMs / 1000) * 1000;
    if (freq === "SECONDLY" || random() < 0.5) startMs += Math.floor(random() * 60) * 1000;
    const wall = DateTime.fromMillis(startMs, { zone: timeZone }).toFormat("yyyy-LL-dd'T'HH:mm:ss");
    const afterMs = startMs + Math.floor((random() - 0.1) * reachMs);
    cases.push({
      index: cases.length,
      rule,
      timeZone,
      wall,
      after: new Date(afterMs).toISOString(),
      inclusive: random() < 0.5,
      periods,
    });
  }
  return cases;
}

/** Clock milliseconds (UTC fields) of a moment's wall clock. */
const clockMs = (moment: DateTime) =>
  Date.UTC(moment.year, moment.month - 1, moment.day, moment.hour, moment.minute, moment.second);

/** The reference's answer: the first occurrence in walking order whose moment qualifies, null for none, or how far it got. */
function referenceNext({
  rule,
  timeZone,
  wall,
  after,
  inclusive,
  periods,
}: Case): string | null | { walkedTo: number } {
  const { parts } = validateRrule(rule);
  const exact = isExactRule(parts);
  const start = DateTime.fromISO(wall, { zone: "UTC" });
  const startMoment = wallTime(
    {
      year: start.year,
      month: start.month,
      day: start.day,
      hour: start.hour,
      minute: start.minute,
      second: start.second,
    },
    timeZone,
  );
  const startClock = exact ? Math.floor(startMoment.toMillis() / 1000) * 1000 : clockMs(startMoment);
  const untilText = parts.get("UNTIL");
  const until = untilText === undefined ? null : parseUntil(untilText, timeZone, false);
  const untilClock = until === null ? null : exact ? Math.floor(until.toMillis() / 1000) * 1000 : clockMs(until);
  const asked = parseInstant(after);
  for (const ms of referenceOccurrences(referenceRule(parts, untilClock), startClock, periods)) {
    if (typeof ms !== "number") return ms;
    const moment = exact
      ? DateTime.fromMillis(ms, { zone: timeZone })
      : wallTime(
          DateTime.fromMillis(ms, { zone: "UTC" }).toObject() as {
            year: number;
            month: number;
            day: number;
            hour: number;
            minute: number;
            second: number;
          },
          timeZone,
        );
    if (inclusive ? moment >= asked : moment > asked) return toUtcIso(moment);
  }
  return null;
}

function engineNext({ rule, timeZone, wall, after, inclusive }: Case): string | null {
  const series: RecurrenceSeries = { timeZone, dtstart: { dateTime: wall, timeZone }, rrule: rule };
  const found = nextOccurrence(series, after, inclusive);
  return found === null ? null : (found.start as { dateTime: string }).dateTime;
}

function compare(seed: number, testCase: Case): void {
  const expected = referenceNext(testCase);
  const got = engineNext(testCase);
  const label = `seed ${seed}, case ${testCase.index}: ${testCase.rule} in ${testCase.timeZone} from ${testCase.wall} after ${testCase.after} (inclusive ${testCase.inclusive})`;
  if (expected !== null && typeof expected === "object") {
    // The reference stopped walking: the engine may only answer later than it got, or not at all.
    if (got !== null) {
      const gotClock = clockMs(DateTime.fromISO(got, { zone: testCase.timeZone }));
      expect(gotClock, label).toBeGreaterThan(expected.walkedTo - 86_400_000);
    }
    return;
  }
  expect(got, label).toBe(expected);
}

describe(`the walk agrees with the standard's definition (seed ${SEED})`, () => {
  const cases = drawCases(SEED, 1200);
  test.each(cases)("$rule in $timeZone from $wall after $after", (testCase) => compare(SEED, testCase));

  test("most cases have an answer the reference walked to", () => {
    const answered = cases.filter((c) => typeof referenceNext(c) === "string").length;
    expect(answered).toBeGreaterThan(cases.length / 2);
  });
});

describe("the reference walk itself, on the standard's own examples", () => {
  // From the examples of RFC 5545 3.8.5.3, with their DTSTART (New York), counted from it.
  const first = (rule: string, start: string, howMany: number) => {
    const { parts } = validateRrule(rule);
    const startMs = Date.parse(start + "Z");
    const out: string[] = [];
    for (const ms of referenceOccurrences(referenceRule(parts, null), startMs, 1000)) {
      if (typeof ms !== "number" || out.length === howMany) break;
      out.push(new Date(ms).toISOString().slice(0, 16));
    }
    return out;
  };
  test.each([
    [
      "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-2",
      "1997-09-29T09:00",
      ["1997-09-29T09:00", "1997-10-30T09:00", "1997-11-27T09:00"],
    ],
    [
      "FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO",
      "1997-05-12T09:00",
      ["1997-05-12T09:00", "1998-05-11T09:00", "1999-05-17T09:00"],
    ],
    [
      "FREQ=MONTHLY;BYDAY=-2MO;COUNT=6",
      "1997-09-22T09:00",
      ["1997-09-22T09:00", "1997-10-20T09:00", "1997-11-17T09:00"],
    ],
    [
      "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=SU",
      "1997-08-05T09:00",
      ["1997-08-05T09:00", "1997-08-17T09:00", "1997-08-19T09:00", "1997-08-31T09:00"],
    ],
    [
      "FREQ=WEEKLY;INTERVAL=2;COUNT=4;BYDAY=TU,SU;WKST=MO",
      "1997-08-05T09:00",
      ["1997-08-05T09:00", "1997-08-10T09:00", "1997-08-19T09:00", "1997-08-24T09:00"],
    ],
    [
      "FREQ=MONTHLY;BYDAY=FR;BYMONTHDAY=13",
      "1997-09-02T09:00",
      ["1998-02-13T09:00", "1998-03-13T09:00", "1998-11-13T09:00"],
    ],
    [
      "FREQ=YEARLY;INTERVAL=4;BYMONTH=11;BYDAY=TU;BYMONTHDAY=2,3,4,5,6,7,8",
      "1996-11-05T09:00",
      ["1996-11-05T09:00", "2000-11-07T09:00", "2004-11-02T09:00"],
    ],
    [
      "FREQ=DAILY;BYHOUR=9,10,11,12,13,14,15,16;BYMINUTE=0,20,40",
      "1997-09-02T09:00",
      ["1997-09-02T09:00", "1997-09-02T09:20", "1997-09-02T09:40", "1997-09-02T10:00"],
    ],
    [
      "FREQ=MINUTELY;INTERVAL=20;BYHOUR=9,10,11,12,13,14,15,16",
      "1997-09-02T16:40",
      ["1997-09-02T16:40", "1997-09-03T09:00", "1997-09-03T09:20"],
    ],
    ["FREQ=YEARLY;BYDAY=20MO", "1997-05-19T09:00", ["1997-05-19T09:00", "1998-05-18T09:00", "1999-05-17T09:00"]],
  ])("%s from %s", (rule, start, expected) => {
    expect(first(rule, start, expected.length)).toEqual(expected);
  });
});
