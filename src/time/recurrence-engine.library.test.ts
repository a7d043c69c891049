// The engine's walk against a plain walk of the recurrence library, for the rules the library
// reads correctly: these guard the fast paths.
import { DateTime } from "luxon";
import { nextOccurrence, prepareSeries, validateRrule, type RecurrenceSeries } from "./recurrence-engine";
import { toUtcIso } from "./time-engine";
import { CLOCK_CHANGES_2025 } from "./environments-test-helpers";
import { NY, floating, next } from "./recurrence-engine-test-helpers";

describe("the walk agrees with a plain walk of the recurrence library", () => {
  // Fixed-seed generator: the same cases on every run.
  let seed = 20250309;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648), seed / 2147483648);
  const pick = <T>(list: T[]) => list[Math.floor(random() * list.length)];
  const WEEKDAYS = ["MO", "TU", "WE", "TH", "FR", "SA", "SU"];
  const zones = [NY, "Europe/Berlin", "Australia/Lord_Howe", "Antarctica/Troll", "America/Santiago", "UTC"];

  /** A rule clock date as the moment it stands for, resolving wall times on its own (first instant, skipped ones moved on). */
  function momentOf(date: Date, timeZone: string, exact: boolean): DateTime {
    if (exact) return DateTime.fromMillis(date.getTime(), { zone: timeZone });
    const clock = {
      year: date.getUTCFullYear(),
      month: date.getUTCMonth() + 1,
      day: date.getUTCDate(),
      hour: date.getUTCHours(),
      minute: date.getUTCMinutes(),
      second: date.getUTCSeconds(),
    };
    const read = DateTime.fromObject(clock, { zone: timeZone });
    let moment = read;
    for (const minutes of [30, 60, 120]) {
      const w = read.minus({ minutes });
      if (w.day === read.day && w.hour === read.hour && w.minute === read.minute && w < moment) moment = w;
    }
    return moment;
  }

  /** A rule the library walks as the standard reads it: legal, BYDAY of one kind, no positions in weeks. */
  const libraryReadsIt = (rule: string) => {
    try {
      validateRrule(rule);
    } catch {
      return false;
    }
    const byday = /BYDAY=([^;]*)/.exec(rule)?.[1].split(",") ?? [];
    const numbered = byday.filter((day) => day.length > 2).length;
    if (numbered > 0 && numbered < byday.length) return false;
    return !(rule.includes("FREQ=WEEKLY") && rule.includes("BYSETPOS"));
  };
  function randomRule(): string {
    for (;;) {
      const rule = drawRule();
      if (libraryReadsIt(rule)) return rule;
    }
  }
  function drawRule(): string {
    const freq = pick(["YEARLY", "MONTHLY", "WEEKLY", "DAILY", "DAILY", "HOURLY"]);
    const parts = [`FREQ=${freq}`];
    if (random() < 0.5) parts.push(`INTERVAL=${1 + Math.floor(random() * 5)}`);
    if (random() < 0.3) parts.push(`COUNT=${1 + Math.floor(random() * 40)}`);
    if (random() < 0.35)
      parts.push(`BYMONTH=${[...new Set([1 + Math.floor(random() * 12), 1 + Math.floor(random() * 12)])].join(",")}`);
    if (random() < 0.35) parts.push(`BYMONTHDAY=${pick(["1", "15", "-1", "31", "29,30", "30", "-3,10"])}`);
    if (random() < 0.35) {
      const numbered = (freq === "MONTHLY" || freq === "YEARLY") && random() < 0.5;
      parts.push(
        `BYDAY=${numbered ? pick(["1", "-1", "2", "5", "-2"]) : ""}${pick(WEEKDAYS)}${random() < 0.4 ? "," + pick(WEEKDAYS) : ""}`,
      );
    }
    if (random() < 0.12) parts.push(`BYYEARDAY=${pick(["1", "100", "-1", "366", "60,200"])}`);
    if (random() < (freq === "YEARLY" ? 0.25 : 0.1))
      parts.push(`BYWEEKNO=${pick(["1", "2", "20", "52", "53", "-1", "-2"])}`);
    // The library itself never returns from an hourly rule whose step misses every BYHOUR
    // (the engine answers those without it; see the rules that never occur above).
    if (random() < 0.2 && freq !== "HOURLY") parts.push(`BYHOUR=${pick(["9", "0,12", "23"])}`);
    if (random() < 0.15) parts.push(`BYMINUTE=${pick(["0", "30,45"])}`);
    if (random() < 0.15 && parts.some((p) => p.startsWith("BY"))) parts.push(`BYSETPOS=${pick(["1", "-1", "2"])}`);
    if (random() < 0.2) parts.push(`WKST=${pick(WEEKDAYS)}`);
    return parts.join(";");
  }

  /** The first occurrence after `after` by walking the library's rule from its start, or undefined past `limitMs`. */
  function plainWalk(
    series: RecurrenceSeries,
    after: string,
    inclusive: boolean,
    limitMs: number,
  ): string | null | undefined {
    const prepared = prepareSeries(series);
    const asked = DateTime.fromISO(after, { zone: "UTC" });
    let answer: string | null | undefined = null;
    const result = {
      accept(date: Date) {
        if (date.getTime() > limitMs) {
          answer = undefined;
          return false;
        }
        const moment = momentOf(date, series.timeZone, prepared.exact);
        if (inclusive ? moment >= asked : moment > asked) {
          answer = toUtcIso(moment);
          return false;
        }
        return true;
      },
      getValue: () => null,
    };
    // The library tests its end only on dates it yields; a rule that yields none would
    // walk to the year 9999, so the plain walk gives up after a bounded number of periods.
    const rule = prepared.rule as unknown as { options: Record<string, unknown>; _iter(r: typeof result): void };
    const options = { ...rule.options };
    let reads = 0;
    const interval = options.interval;
    Object.defineProperty(options, "interval", {
      get() {
        if (++reads > 100_000) throw new RangeError("gave up");
        return interval;
      },
    });
    rule.options = options;
    try {
      rule._iter(result);
    } catch (e) {
      if (!(e instanceof RangeError)) throw e;
      return undefined;
    }
    return answer;
  }

  /** The engine's answer is the plain walk's; where the plain walk gave up, only a later answer or none. */
  function agreesWithPlainWalk({
    rule,
    timeZone,
    wall,
    after,
    inclusive,
    limitMs,
  }: {
    rule: string;
    timeZone: string;
    wall: string;
    after: string;
    inclusive: boolean;
    limitMs: number;
  }) {
    const series: RecurrenceSeries = { timeZone, dtstart: floating(wall, timeZone), rrule: rule };
    const expected = plainWalk(series, after, inclusive, limitMs);
    const got = nextOccurrence(series, after, inclusive);
    const start = got === null ? null : (got.start as { dateTime: string }).dateTime;
    if (expected === undefined) {
      if (start !== null) expect(Date.parse(start)).toBeGreaterThan(limitMs - 3 * 86_400_000);
    } else {
      expect(start).toBe(expected);
    }
  }

  /** A case starting at `startMs` on the wall clock (written as UTC fields), asked after `afterMs`. */
  const drawnCase = (rule: string, timeZone: string, startMs: number, afterMs: number, limitMs: number) => ({
    rule,
    timeZone,
    wall: DateTime.fromMillis(startMs, { zone: "UTC" }).toFormat("yyyy-LL-dd'T'HH:mm"),
    after: new Date(afterMs).toISOString(),
    inclusive: random() < 0.5,
    limitMs,
  });

  const cases = Array.from({ length: 250 }, () => {
    const rule = randomRule();
    const timeZone = pick(zones);
    const startMs =
      Date.UTC(2020, 0, 1) + Math.floor(random() * 6 * 365) * 86_400_000 + Math.floor(random() * 1440) * 60_000;
    const afterMs = startMs + Math.floor((random() - 0.1) * 3 * 365 * 86_400_000);
    return drawnCase(rule, timeZone, startMs, afterMs, startMs + (rule.includes("HOURLY") ? 3 : 30) * 365 * 86_400_000);
  });

  // Counted rules that start decades before the instant: the days before it are counted
  // without the library, which must come to the same count.
  const counted = Array.from({ length: 80 }, () => {
    let rule: string;
    do {
      const base = randomRule()
        .split(";")
        .filter((part) => !part.startsWith("COUNT") && !part.startsWith("FREQ=HOURLY"));
      if (!base[0]?.startsWith("FREQ")) base.unshift("FREQ=DAILY");
      rule = [...base, `COUNT=${pick([500, 3000, 12_000])}`].join(";");
    } while (!libraryReadsIt(rule));
    const timeZone = pick(zones);
    const startMs =
      Date.UTC(1990, 0, 1) + Math.floor(random() * 25 * 365) * 86_400_000 + Math.floor(random() * 1440) * 60_000;
    const afterMs = Date.UTC(2020, 0, 1) + Math.floor(random() * 10 * 365) * 86_400_000;
    return drawnCase(rule, timeZone, startMs, afterMs, Date.UTC(2060, 0, 1));
  });
  test.each(counted)("$rule in $timeZone from $wall after $after (counted from far back)", agreesWithPlainWalk);

  // Sub-daily rules with BY parts run on the wall clock, so the instants around a clock
  // change are where reading their occurrences can go wrong. Only steps that stay on
  // the rule's grid (no BYHOUR on minutes, no BYHOUR or BYMINUTE on seconds): off it,
  // the library's own walk depends on where it begins.
  // [zone, instant of a change from zdump -v]
  const changes = CLOCK_CHANGES_2025;
  function randomSubDailyRule(): string {
    for (;;) {
      const rule = drawSubDailyRule();
      if (libraryReadsIt(rule)) return rule;
    }
  }
  function drawSubDailyRule(): string {
    const freq = pick(["HOURLY", "HOURLY", "MINUTELY", "MINUTELY", "SECONDLY"]);
    const parts = [`FREQ=${freq}`];
    // Every BYHOUR list holds an even hour, every BYMINUTE list minute 0 and every BYSECOND
    // value divides by each step of seconds, so from a start at midnight each step size
    // reaches them (the library never returns otherwise).
    const interval = pick(
      freq === "HOURLY" ? [1, 2, 5, 7] : freq === "MINUTELY" ? [1, 5, 10, 15, 20, 30] : [1, 5, 10, 15, 30],
    );
    if (interval > 1) parts.push(`INTERVAL=${interval}`);
    if (random() < 0.3) parts.push(`BYDAY=${pick(WEEKDAYS)},${pick(WEEKDAYS)}`);
    if (random() < 0.3)
      parts.push(`BYMONTHDAY=${pick(["1,2,3,4,5,6,7,8,9", "-1,-2,-3,4,5,6,7,8,9,10", "25,26,27,28,29,30,31"])}`);
    if (freq === "HOURLY" && random() < 0.5) parts.push(`BYHOUR=${pick(["0,1,2,3", "1,2", "22,23,0,1,2", "2"])}`);
    if (freq !== "SECONDLY" && random() < 0.5) parts.push(`BYMINUTE=${pick(["0", "0,30", "0,15,30,45", "0,59"])}`);
    if (freq === "SECONDLY" || random() < 0.2) parts.push(`BYSECOND=${pick(["0", "30"])}`);
    // At least one BY part, so the rule runs on the wall clock (BYSECOND=0 keeps the start's own steps).
    if (!parts.some((part) => part.startsWith("BY"))) parts.push("BYSECOND=0");
    return parts.join(";");
  }
  const subDaily = Array.from({ length: 120 }, () => {
    const [timeZone, change] = pick(changes);
    const rule = randomSubDailyRule();
    const atMs = Date.parse(change);
    // Seconds walk from the start of the day of the change, minutes and hours from a few days before.
    const daysBefore = rule.includes("SECONDLY") ? 0 : Math.floor(random() * 3);
    const start = DateTime.fromMillis(atMs, { zone: timeZone }).startOf("day").minus({ days: daysBefore });
    const startMs = start.toMillis();
    const afterMs = atMs + Math.floor((random() - 0.5) * 8 * 3_600_000);
    const wall = start.toFormat("yyyy-LL-dd'T'HH:mm:ss");
    return {
      rule,
      timeZone,
      wall,
      after: new Date(afterMs).toISOString(),
      inclusive: random() < 0.5,
      limitMs: startMs + 30 * 86_400_000,
    };
  });

  test.each(subDaily)("$rule in $timeZone from $wall after $after", agreesWithPlainWalk);

  test.each(cases)("$rule in $timeZone from $wall after $after", agreesWithPlainWalk);

  // Sub-daily rules on the wall clock, against a walk of the standard's definition:
  // every INTERVAL-th hour, minute or second from the start is a period; the parts
  // of its size or larger limit the periods, the finer ones give the times within
  // one, BYSETPOS picks from those. (The library's own walk leaves this grid when
  // BYHOUR or BYMINUTE make it search for the next wanted value.)
  const UNIT_SECONDS: Record<string, number> = { HOURLY: 3600, MINUTELY: 60, SECONDLY: 1 };
  const WEEKDAY_INDEX: Record<string, number> = { MO: 1, TU: 2, WE: 3, TH: 4, FR: 5, SA: 6, SU: 7 };
  function gridWalk(
    series: RecurrenceSeries,
    after: string,
    inclusive: boolean,
    maxPeriods: number,
  ): string | null | undefined {
    const parts = new Map(series.rrule!.split(";").map((p) => p.split("=") as [string, string]));
    const numbers = (name: string) => (parts.has(name) ? parts.get(name)!.split(",").map(Number) : null);
    const freq = parts.get("FREQ")!;
    const unit = UNIT_SECONDS[freq];
    const step = Number(parts.get("INTERVAL") ?? 1) * unit * 1000;
    const count = parts.has("COUNT") ? Number(parts.get("COUNT")) : Infinity;
    // UNTIL as a wall time of the series (no Z), compared on the wall clock.
    const untilMs = parts.has("UNTIL")
      ? DateTime.fromFormat(parts.get("UNTIL")!, "yyyyLLdd'T'HHmmss", { zone: "UTC" }).toMillis()
      : Infinity;
    const wall = (series.dtstart as { dateTime: string }).dateTime;
    const startMs = DateTime.fromISO(wall, { zone: "UTC" }).toMillis();
    const [months, monthDays, yearDays, weekNos, hours, minutes, seconds, positions] = [
      "BYMONTH",
      "BYMONTHDAY",
      "BYYEARDAY",
      "BYWEEKNO",
      "BYHOUR",
      "BYMINUTE",
      "BYSECOND",
      "BYSETPOS",
    ].map(numbers);
    const weekdays = parts.has("BYDAY")
      ? parts
          .get("BYDAY")!
          .split(",")
          .map((d) => WEEKDAY_INDEX[d.slice(-2)])
      : null;
    const start = DateTime.fromMillis(startMs, { zone: "UTC" });
    // Times within a period, in seconds, before BYSETPOS.
    const minuteList = minutes ?? [start.minute];
    const secondList = seconds ?? [start.second];
    let within =
      freq === "HOURLY"
        ? minuteList.flatMap((m) => secondList.map((sec) => m * 60 + sec))
        : freq === "MINUTELY"
          ? secondList
          : [0];
    within = [...new Set(within)].sort((a, b) => a - b);
    if (positions) within = within.filter((_, i) => positions.some((p) => p === i + 1 || p === i - within.length));
    const dayPasses = new Map<number, boolean>();
    const passesDay = (ms: number) => {
      const dayNumber = Math.floor(ms / 86_400_000);
      let passes = dayPasses.get(dayNumber);
      if (passes === undefined) {
        const d = DateTime.fromMillis(ms, { zone: "UTC" });
        passes =
          (!months || months.includes(d.month)) &&
          (!monthDays || monthDays.includes(d.day) || monthDays.includes(d.day - d.daysInMonth! - 1)) &&
          (!yearDays || yearDays.includes(d.ordinal) || yearDays.includes(d.ordinal - d.daysInYear - 1)) &&
          (!weekNos || weekNos.includes(d.weekNumber)) &&
          (!weekdays || weekdays.includes(d.weekday));
        dayPasses.set(dayNumber, passes);
      }
      return passes;
    };
    const asked = DateTime.fromISO(after, { zone: "UTC" });
    let emitted = 0;
    const firstPeriod = Math.floor(startMs / (unit * 1000)) * unit * 1000;
    for (let k = 0; k < maxPeriods; k++) {
      const at = firstPeriod + k * step;
      const t = new Date(at);
      if (!passesDay(at)) continue;
      if (hours && !hours.includes(t.getUTCHours())) continue;
      if (freq !== "HOURLY" && minutes && !minutes.includes(t.getUTCMinutes())) continue;
      if (freq === "SECONDLY" && seconds && !seconds.includes(t.getUTCSeconds())) continue;
      for (const sec of within) {
        const ms = at + sec * 1000;
        if (ms < startMs) continue;
        if (ms > untilMs || ++emitted > count) return null;
        const moment = momentOf(new Date(ms), series.timeZone, false);
        if (inclusive ? moment >= asked : moment > asked) return toUtcIso(moment);
      }
    }
    return undefined;
  }

  // [rule, zone, start, after, next]: worked out by hand on the grid from the start.
  const gridTable: [string, string, string, string, string | null][] = [
    // 2026-12-21 09:00 + 97k seconds at 09:59:30 first on day 46 (70·D + 78 ≡ 0 mod 97).
    [
      "FREQ=SECONDLY;INTERVAL=97;BYHOUR=9;BYMINUTE=59;BYSECOND=30",
      "Europe/Berlin",
      "2026-12-21T09:00:00",
      "2026-12-22T00:00:00Z",
      "2027-02-05T08:59:30.000Z",
    ],
    // Every weekday at 09:00; a weekend in between must not move Monday away.
    [
      "FREQ=MINUTELY;INTERVAL=5;BYHOUR=9;BYDAY=MO,TU,WE,TH,FR",
      "Europe/Berlin",
      "2026-01-01T09:00:00",
      "2026-03-01T00:00:00Z",
      "2026-03-02T08:00:00.000Z",
    ],
    // A day is 1440 ≡ 5 (mod 7) minutes on from the start: the next day's first one is 09:02.
    [
      "FREQ=MINUTELY;INTERVAL=7;BYHOUR=9",
      "Europe/Berlin",
      "2026-01-05T09:00:00",
      "2026-01-05T09:00:00Z",
      "2026-01-06T08:02:00.000Z",
    ],
    [
      "FREQ=MINUTELY;INTERVAL=15;BYHOUR=9,10;BYMONTHDAY=1",
      "Europe/Berlin",
      "2026-01-01T09:00:00",
      "2026-03-02T00:00:00Z",
      "2026-04-01T07:00:00.000Z",
    ],
    // A weekly grid on Tuesdays never meets a Monday.
    [
      "FREQ=MINUTELY;INTERVAL=10080;BYHOUR=9;BYDAY=MO",
      "Europe/Berlin",
      "2026-01-06T09:00:00",
      "2026-01-01T00:00:00Z",
      null,
    ],
    // Only 1 January: 900 minutes in 2026, then 1440 a year; the 5000th is 2029-01-01 20:19 local.
    [
      "FREQ=MINUTELY;COUNT=5000;BYMONTH=1,12;BYMONTHDAY=1;BYYEARDAY=1",
      "Europe/Berlin",
      "2026-01-01T09:00:00",
      "2029-01-01T19:18:30Z",
      "2029-01-01T19:19:00.000Z",
    ],
    [
      "FREQ=MINUTELY;COUNT=5000;BYMONTH=1,12;BYMONTHDAY=1;BYYEARDAY=1",
      "Europe/Berlin",
      "2026-01-01T09:00:00",
      "2029-01-01T19:19:00Z",
      null,
    ],
    // 3600 a day: 50,000,000 = 3600 · 13888 + 3200, so the last is day 13888 (2064-01-10) at 10:53:19.
    [
      "FREQ=SECONDLY;COUNT=50000000;BYHOUR=10",
      "Europe/Berlin",
      "2026-01-01T09:00:00",
      "2064-01-10T09:53:18Z",
      "2064-01-10T09:53:19.000Z",
    ],
    ["FREQ=SECONDLY;COUNT=50000000;BYHOUR=10", "Europe/Berlin", "2026-01-01T09:00:00", "2064-01-10T09:53:19Z", null],
    // The start (second 17) is no occurrence: its period holds no time for BYSETPOS to pick (the
    // library picks the day's midnight read on the machine's clock there). 10:19:30 is 13 s on.
    [
      "FREQ=SECONDLY;INTERVAL=13;BYMONTH=6,7,12;BYSECOND=0,15,30,45;BYSETPOS=-1",
      NY,
      "2025-06-11T10:19:17",
      "2025-06-11T03:47:56Z",
      "2025-06-11T14:19:30.000Z",
    ],
    // A position beyond the set picks nothing; two positions of one time give one occurrence.
    ["FREQ=MINUTELY;BYSETPOS=-3;BYSECOND=1,2", "Europe/Berlin", "2026-01-01T09:00:00", "2026-03-01T00:00:00Z", null],
    [
      "FREQ=DAILY;COUNT=3;BYSETPOS=1,-2;BYHOUR=9,10",
      "Europe/Berlin",
      "2026-01-01T09:00:00",
      "2026-01-03T00:00:00Z",
      "2026-01-03T08:00:00.000Z",
    ],
    [
      "FREQ=DAILY;BYSETPOS=2,-3;BYHOUR=9,10",
      "Europe/Berlin",
      "2026-01-01T09:00:00",
      "2026-03-01T00:00:00Z",
      "2026-03-01T09:00:00.000Z",
    ],
  ];
  // BYSETPOS as the standard reads it: a position beyond a period's set picks nothing
  // there (the library would take the set's first day), and a counted rule counts only
  // what its positions pick. Mondays of 2026: five in March and June, four in January.
  const positionTable: [string, string, string, string, string | null][] = [
    [
      "FREQ=MONTHLY;BYDAY=MO;BYSETPOS=-5",
      "Europe/Berlin",
      "2026-01-01T09:00:00",
      "2026-01-01T00:00:00Z",
      "2026-03-02T08:00:00.000Z",
    ],
    [
      "FREQ=MONTHLY;COUNT=2;BYDAY=MO;BYSETPOS=-5",
      "Europe/Berlin",
      "2026-01-01T09:00:00",
      "2026-03-02T08:00:00Z",
      "2026-06-01T07:00:00.000Z",
    ],
    ["FREQ=MONTHLY;COUNT=2;BYDAY=MO;BYSETPOS=-5", "Europe/Berlin", "2026-01-01T09:00:00", "2026-06-01T07:00:00Z", null],
    // The start is a Wednesday: its week offers no Monday or Tuesday; then only the Tuesdays.
    [
      "FREQ=WEEKLY;BYDAY=MO,TU;BYSETPOS=2,-3",
      "Europe/Berlin",
      "2026-01-07T09:00:00",
      "2026-01-07T00:00:00Z",
      "2026-01-13T08:00:00.000Z",
    ],
    // 28 February only in leap years, where the set holds the 28th and the 29th.
    [
      "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29,28;BYSETPOS=-2",
      "Europe/Berlin",
      "2026-01-01T09:00:00",
      "2026-01-01T00:00:00Z",
      "2028-02-28T08:00:00.000Z",
    ],
    [
      "FREQ=YEARLY;COUNT=3;BYMONTH=2;BYMONTHDAY=28,29;BYSETPOS=-2",
      "Europe/Berlin",
      "1990-01-01T09:00:00",
      "1999-06-01T00:00:00Z",
      "2000-02-28T08:00:00.000Z",
    ],
    [
      "FREQ=YEARLY;COUNT=3;BYMONTH=2;BYMONTHDAY=28,29;BYSETPOS=-2",
      "Europe/Berlin",
      "1990-01-01T09:00:00",
      "2000-02-28T08:00:00Z",
      null,
    ],
    // The start's week runs from its Tuesday: 6, 13 and 20 January.
    [
      "FREQ=WEEKLY;COUNT=3;BYDAY=MO,TU;BYSETPOS=-1",
      "Europe/Berlin",
      "2026-01-06T09:00:00",
      "2026-01-19T00:00:00Z",
      "2026-01-20T08:00:00.000Z",
    ],
    [
      "FREQ=WEEKLY;COUNT=3;BYDAY=MO,TU;BYSETPOS=-1",
      "Europe/Berlin",
      "2026-01-06T09:00:00",
      "2026-01-20T08:00:00Z",
      null,
    ],
    // January's first position (the 1st) lies before the start: 1 February and 1 March count.
    [
      "FREQ=MONTHLY;COUNT=2;BYMONTHDAY=1,15;BYSETPOS=1",
      "Europe/Berlin",
      "2026-01-10T09:00:00",
      "2026-02-02T00:00:00Z",
      "2026-03-01T08:00:00.000Z",
    ],
    [
      "FREQ=MONTHLY;COUNT=2;BYMONTHDAY=1,15;BYSETPOS=1",
      "Europe/Berlin",
      "2026-01-10T09:00:00",
      "2026-03-01T08:00:00Z",
      null,
    ],
  ];
  test.each([...gridTable, ...positionTable])("%s in %s from %s after %s", (rrule, timeZone, wall, after, next) => {
    const got = nextOccurrence({ timeZone, dtstart: floating(wall, timeZone), rrule }, after);
    expect(got === null ? null : (got.start as { dateTime: string }).dateTime).toBe(next);
  });

  function randomGridRule(): string {
    for (;;) {
      const rule = drawGridRule();
      if (libraryReadsIt(rule)) return rule;
    }
  }
  function drawGridRule(): string {
    const freq = pick(["MINUTELY", "MINUTELY", "SECONDLY", "HOURLY"]);
    const parts = [`FREQ=${freq}`];
    const interval = pick(freq === "HOURLY" ? [1, 3, 5, 7, 25] : [1, 7, 13, 45, 90, 97, 150, 1439]);
    if (interval > 1) parts.push(`INTERVAL=${interval}`);
    if (random() < 0.4) parts.push(`COUNT=${pick([5, 100, 3000, 40_000])}`);
    else if (random() < 0.2) parts.push(`UNTIL=${pick(["20250301T093000", "20251026T023000", "20260105T235959"])}`);
    if (random() < 0.3) parts.push(`BYDAY=${pick(WEEKDAYS)},${pick(WEEKDAYS)}`);
    if (random() < 0.25)
      parts.push(`BYMONTHDAY=${pick(["1,2,3,4,5,6,7,8,9", "-1,-2,-3,4,5,6,7,8,9,10", "25,26,27,28,29,30,31"])}`);
    if (random() < 0.1) parts.push(`BYMONTH=${pick(["1,2,3", "6,7,12"])}`);
    if (random() < 0.1) parts.push(`BYWEEKNO=${pick(["10,11,12", "20", "30,31,32,33"])}`);
    if (random() < 0.7) parts.push(`BYHOUR=${pick(["9", "0,12", "22,23,0,1", "7,8,9,10,11"])}`);
    if (freq !== "HOURLY" ? random() < 0.5 : random() < 0.3)
      parts.push(`BYMINUTE=${pick(["0", "0,30", "59", "10,11,12,13,14,15"])}`);
    if (random() < (freq === "SECONDLY" ? 0.5 : 0.25)) parts.push(`BYSECOND=${pick(["0", "30", "0,15,30,45"])}`);
    if (random() < 0.15) parts.push(`BYSETPOS=${pick(["1", "-1", "2,-1", "-5"])}`);
    if (!parts.some((part) => part.startsWith("BY"))) parts.push("BYHOUR=9");
    return parts.join(";");
  }
  const gridCases = Array.from({ length: 150 }, () => {
    const rule = randomGridRule();
    const timeZone = pick(zones);
    const unit = UNIT_SECONDS[rule.split(";")[0].slice("FREQ=".length)];
    const interval = Number(/INTERVAL=(\d+)/.exec(rule)?.[1] ?? 1);
    const startMs =
      Date.UTC(2024, 0, 1) + Math.floor(random() * 3 * 365) * 86_400_000 + Math.floor(random() * 86_400) * 1000;
    // Far enough for the grid to leave and re-enter the wanted hours many times, near enough to walk every period.
    const reachMs = Math.min(400 * 86_400_000, 300_000 * interval * unit * 1000);
    const afterMs = startMs + Math.floor((random() - 0.05) * reachMs);
    const wall = DateTime.fromMillis(startMs, { zone: "UTC" }).toFormat("yyyy-LL-dd'T'HH:mm:ss");
    return { rule, timeZone, wall, after: new Date(afterMs).toISOString(), inclusive: random() < 0.5 };
  });
  test.each(gridCases)(
    "$rule in $timeZone from $wall after $after on the grid",
    ({ rule, timeZone, wall, after, inclusive }) => {
      const series: RecurrenceSeries = { timeZone, dtstart: floating(wall, timeZone), rrule: rule };
      const expected = gridWalk(series, after, inclusive, 1_000_000);
      const got = nextOccurrence(series, after, inclusive);
      const start = got === null ? null : (got.start as { dateTime: string }).dateTime;
      // A reference walk that ran out of periods allows only a later answer, or none.
      if (expected === undefined) {
        if (start !== null) expect(Date.parse(start)).toBeGreaterThan(Date.parse(after));
      } else {
        expect(start).toBe(expected);
      }
    },
  );
});
