// The engine's walk against the plain walk of the standard's definition
// (reference-walk-test-helpers.ts), on seeded random rules: unsorted lists, plain and
// numbered weekdays mixed, week numbers, positions, COUNT and UNTIL, every
// frequency, in several zones and around their clock changes; a second set
// starts inside skipped and repeated hours, on days without a midnight, and
// ends with an UNTIL within a day of a change. The seed is in every failure
// message; RECURRENCE_SEED=<n> runs another set.
import { DateTime } from "luxon";
import {
  isExactRule,
  nextOccurrence,
  parseUntil,
  validateRrule,
  type Occurrence,
  type RecurrenceSeries,
} from "./recurrence-engine";
import { fields, referenceOccurrences, referenceRule } from "./reference-walk-test-helpers";
import { parseInstant, parseIsoDate, toUtcIso, wallTime } from "./time-engine";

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
  /** The start as written: a floating wall time, or a date for an all-day series. */
  wall: string;
  allDay?: boolean;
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

// Changes at midnight too: Havana 00:00 → 01:00 and 01:00 → 00:00, Beirut 00:00 → 01:00 and 00:00 → 23:00.
const MORE_CHANGES: [string, string][] = [
  ...CHANGES,
  ["America/Havana", "2025-03-09T05:00:00Z"],
  ["America/Havana", "2025-11-02T05:00:00Z"],
  ["Asia/Beirut", "2025-03-29T22:00:00Z"],
  ["Asia/Beirut", "2025-10-25T21:00:00Z"],
];
const DAY_MS = 86_400_000;
const TIME_PARTS = /(^|;)(BYHOUR|BYMINUTE|BYSECOND)=/;
const SUB_DAILY = /FREQ=(HOURLY|MINUTELY|SECONDLY)/;
const FREQUENT_RULES = [
  "FREQ=DAILY",
  "FREQ=DAILY;INTERVAL=2",
  "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR,SA,SU",
  "FREQ=DAILY;BYHOUR=0,1,2,3,22,23;BYMINUTE=15,45",
  "FREQ=DAILY;BYMINUTE=0,30;BYHOUR=1,2;BYSETPOS=-1,2",
  "FREQ=HOURLY;BYMINUTE=45",
  "FREQ=HOURLY;BYMINUTE=0,30;BYSECOND=0",
  "FREQ=MINUTELY;INTERVAL=15;BYSECOND=0",
  "FREQ=MINUTELY;INTERVAL=20;BYHOUR=0,1,2,3,23",
  "FREQ=HOURLY;INTERVAL=2",
];

const clockText = (clockMs: number) => new Date(clockMs).toISOString().slice(0, 19);

/** The wall clock range [from, to) that a change skips or shows twice, as clock ms. */
function changedStretch(zone: string, change: string): [number, number] {
  const at = Date.parse(change);
  const before = DateTime.fromMillis(at - 1, { zone }).offset;
  const after = DateTime.fromMillis(at, { zone }).offset;
  return [at + Math.min(before, after) * 60_000, at + Math.max(before, after) * 60_000];
}

/**
 * Cases at the changes themselves: timed starts written inside a skipped or
 * repeated stretch; all-day starts on, or a few days before, a day whose
 * midnight is skipped or shown twice; timed starts before a change with an
 * UNTIL (UTC or wall clock) within a day of it.
 */
function drawChangeCases(seed: number, howMany: number): Case[] {
  const { random, pick } = generator(seed);
  const cases: Case[] = [];
  while (cases.length < howMany) {
    const kind = pick(["in-change", "all-day", "until"] as const);
    let rule = drawRule(random, pick);
    while (kind === "all-day" && (TIME_PARTS.test(rule) || SUB_DAILY.test(rule))) rule = drawRule(random, pick);
    // Rules that occur often in the hours before UNTIL.
    if (kind === "until") rule = pick(FREQUENT_RULES);
    const [timeZone, change] = pick(MORE_CHANGES);
    const changeMs = Date.parse(change);
    const [from, to] = changedStretch(timeZone, change);
    let wall: string;
    let afterMs = changeMs;
    if (kind === "in-change") {
      wall = clockText(from + Math.floor((random() * (to - from)) / 60_000) * 60_000);
    } else if (kind === "all-day") {
      // The local day of the change, or up to two weeks before it.
      const changeDay = Math.floor(to / DAY_MS) * DAY_MS - (random() < 0.5 ? 0 : Math.floor(random() * 14) * DAY_MS);
      wall = clockText(changeDay).slice(0, 10);
    } else {
      // Some days before the change, near its time of day.
      const startMs = changeMs - Math.floor(random() * 5) * DAY_MS + Math.round((random() - 0.5) * 16) * 15 * 60_000;
      wall = DateTime.fromMillis(Math.floor(startMs / 60_000) * 60_000, { zone: timeZone }).toFormat(
        "yyyy-LL-dd'T'HH:mm:ss",
      );
      // Mostly in the hour after the change, where wall clock and instant order part
      // (asked from the hour before it); else within a day of it.
      const jump = to - from;
      let untilMs: number;
      if (random() < 0.7) {
        untilMs = changeMs + Math.floor((random() * jump) / 300_000) * 300_000;
        afterMs = changeMs - random() * jump;
      } else {
        untilMs = Math.floor((changeMs + (random() - 0.5) * 2 * DAY_MS) / 60_000) * 60_000;
        afterMs = startMs + (random() * 1.1 - 0.05) * (untilMs - startMs);
      }
      const until =
        random() < 0.6
          ? new Date(untilMs).toISOString().slice(0, 19).replace(/[-:]/g, "") + "Z"
          : DateTime.fromMillis(untilMs, { zone: timeZone }).toFormat("yyyyLLdd'T'HHmmss");
      rule = `${rule};UNTIL=${until}`;
    }
    try {
      validateRrule(rule);
    } catch {
      continue;
    }
    const { reachMs, periods } = REACH[/FREQ=(\w+)/.exec(rule)![1]];
    if (kind !== "until") afterMs += Math.floor((random() - 0.3) * Math.min(reachMs, 3 * DAY_MS));
    cases.push({
      index: cases.length,
      rule,
      timeZone,
      wall,
      allDay: kind === "all-day",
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

/**
 * The reference's answer: the earliest qualifying occurrence, null for none, or how
 * far it got. The rule runs on the wall clock from the start as written (RFC 5545
 * 3.3.10: the time of day is the start's own), each occurrence read as 3.3.5
 * reads a local time; an all-day occurrence is its date, at the start of that day.
 * A skipped wall time stands for a later instant, by less than a day, so after the
 * first qualifying occurrence one more day of the walk may hold an earlier one.
 * A UTC UNTIL bounds by instant.
 */
function walkReference({
  rule,
  timeZone,
  wall,
  allDay,
  after,
  inclusive,
  periods,
}: Case): string | null | { walkedTo: number } {
  const { parts } = validateRrule(rule);
  const exact = isExactRule(parts);
  const written = Date.parse(allDay ? wall + "T00:00:00Z" : wall + "Z");
  const startClock = exact ? Math.floor(wallTime(fields(written), timeZone).toMillis() / 1000) * 1000 : written;
  const untilText = parts.get("UNTIL");
  const until = untilText === undefined ? null : parseUntil(untilText, timeZone, Boolean(allDay));
  const untilIsInstant = until !== null && !exact && !allDay && untilText!.endsWith("Z");
  const untilClock =
    until === null || untilIsInstant ? null : exact ? Math.floor(until.toMillis() / 1000) * 1000 : clockMs(until);
  const asked = parseInstant(after);
  const momentOf = (ms: number): DateTime | null => {
    if (exact) return DateTime.fromMillis(ms, { zone: timeZone });
    if (!allDay) return wallTime(fields(ms), timeZone);
    try {
      return parseIsoDate(new Date(ms).toISOString().slice(0, 10), timeZone);
    } catch {
      return null; // a day the zone skipped whole
    }
  };
  let best: DateTime | null = null;
  let windowEnd = Infinity;
  for (const ms of referenceOccurrences(referenceRule(parts, untilClock), startClock, periods)) {
    if (typeof ms !== "number") return best === null ? ms : ms.walkedTo >= windowEnd ? toUtcIso(best) : ms;
    if (ms >= windowEnd) break;
    if (untilIsInstant && ms > clockMs(until!) + DAY_MS) break;
    const moment = momentOf(ms);
    if (moment === null || (untilIsInstant && moment > until!)) continue;
    if (!(inclusive ? moment >= asked : moment > asked)) continue;
    if (best === null) windowEnd = ms + DAY_MS;
    if (best === null || moment < best) best = moment;
  }
  if (best === null) return null;
  return allDay ? best.toISODate() : toUtcIso(best);
}

/** The engine's next occurrence after the case's instant, or after `from` (never inclusive). */
// Each case is walked once: the count of answered cases reads the answers the comparisons got.
const walked = new WeakMap<Case, ReturnType<typeof walkReference>>();
function referenceNext(testCase: Case): ReturnType<typeof walkReference> {
  if (!walked.has(testCase)) walked.set(testCase, walkReference(testCase));
  return walked.get(testCase)!;
}

function engineOccurrence({ rule, timeZone, wall, allDay, after, inclusive }: Case, from?: string): Occurrence | null {
  const series: RecurrenceSeries = {
    timeZone,
    dtstart: allDay ? { date: wall } : { dateTime: wall, timeZone },
    rrule: rule,
  };
  return from === undefined ? nextOccurrence(series, after, inclusive) : nextOccurrence(series, from, false);
}

const startText = (occurrence: Occurrence | null) => {
  if (occurrence === null) return null;
  const start = occurrence.start as { date?: string; dateTime?: string };
  return start.date ?? start.dateTime!;
};

function engineNext(testCase: Case): string | null {
  return startText(engineOccurrence(testCase));
}

const labelOf = (seed: number, testCase: Case) =>
  `seed ${seed}, case ${testCase.index}: ${testCase.rule} in ${testCase.timeZone} from ${testCase.allDay ? "the date " : ""}${testCase.wall} after ${testCase.after} (inclusive ${testCase.inclusive})`;

function compare(seed: number, testCase: Case): void {
  const expected = referenceNext(testCase);
  const got = engineNext(testCase);
  const label = labelOf(seed, testCase);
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

describe(`the walk agrees with the standard's definition at the changes themselves (seed ${SEED})`, () => {
  const cases = drawChangeCases(SEED + 1, 600);
  test.each(cases)("$rule in $timeZone from $wall after $after", (testCase) => compare(SEED + 1, testCase));

  test("most cases have an answer the reference walked to, all-day ones too", () => {
    const answered = cases.filter((c) => typeof referenceNext(c) === "string");
    expect(answered.length).toBeGreaterThan(cases.length / 2);
    expect(answered.filter((c) => c.allDay).length).toBeGreaterThan(cases.length / 6);
  });
});

/** Steps on from each occurrence as a caller does (an all-day one from the start of its day). */
function stepsNeverRepeat(seed: number, testCase: Case): void {
  const label = labelOf(seed, testCase);
  const seen = new Set<string>();
  let occurrence = engineOccurrence(testCase);
  for (let step = 0; step < 3 && occurrence !== null; step++) {
    expect(seen.has(occurrence.key), `${label}, step ${step}`).toBe(false);
    seen.add(occurrence.key);
    const start = startText(occurrence)!;
    const following = engineOccurrence(
      testCase,
      testCase.allDay ? toUtcIso(parseIsoDate(start, testCase.timeZone))! : start,
    );
    // Both ISO texts of one form: later in time is later in text.
    if (following !== null) expect(startText(following)! > start, `${label}, step ${step}`).toBe(true);
    occurrence = following;
  }
}

describe(`stepping on from an occurrence never gives it again (seed ${SEED})`, () => {
  test.each(drawCases(SEED, 1200))("$rule in $timeZone from $wall", (testCase) => stepsNeverRepeat(SEED, testCase));
  test.each(drawChangeCases(SEED + 1, 600))("at a change: $rule in $timeZone from $wall", (testCase) =>
    stepsNeverRepeat(SEED + 1, testCase),
  );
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
