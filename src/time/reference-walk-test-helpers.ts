// Test helper: a walk of an RRULE written straight from the definition in
// RFC 5545 (3.3.10), slow and plain, to compare the engine with. It shares no
// code with the engine's walk: periods are enumerated one after another from
// the start's period; each period's candidates are worked out day by day and
// time by time; each BYxxx part expands or limits as the standard's table says
// (for a set of days and times the outcome is the same: a candidate stands when
// it satisfies every part present, the BYDAY values adding up among
// themselves); BYSETPOS picks from the period's sorted set; then members before
// the start are dropped, COUNT counts from the start and UNTIL is inclusive.
// Values the rule leaves open come from the start. A day's BYWEEKNO number is
// the one its own week-year gives it (periods stay calendar years).
//
// All values are clock milliseconds on the rule clock (UTC fields = the wall
// clock of the series, or UTC itself for exact rules), in whole seconds.

const DAY = 86_400_000;
const WEEKDAYS = ["MO", "TU", "WE", "TH", "FR", "SA", "SU"];
const FREQS = ["YEARLY", "MONTHLY", "WEEKLY", "DAILY", "HOURLY", "MINUTELY", "SECONDLY"];

interface ReferenceRule {
  freq: number; // index into FREQS: YEARLY 0 … SECONDLY 6
  interval: number;
  count: number | null;
  untilMs: number | null;
  wkst: number; // Monday 0
  byMonth: number[] | null;
  byWeekNo: number[] | null;
  byYearDay: number[] | null;
  byMonthDay: number[] | null;
  byDay: { weekday: number; n: number | null }[] | null;
  byHour: number[] | null;
  byMinute: number[] | null;
  bySecond: number[] | null;
  bySetPos: number[] | null;
}

/** Reads validated RRULE parts (upper case, no DTSTART) with the UNTIL already on the rule clock. */
export function referenceRule(parts: Map<string, string>, untilMs: number | null): ReferenceRule {
  const numbers = (name: string) => (parts.has(name) ? parts.get(name)!.split(",").map(Number) : null);
  const wkst = WEEKDAYS.indexOf(parts.get("WKST") ?? "MO");
  return {
    freq: FREQS.indexOf(parts.get("FREQ")!),
    interval: Number(parts.get("INTERVAL") ?? 1),
    count: parts.has("COUNT") ? Number(parts.get("COUNT")) : null,
    untilMs,
    // An unknown WKST reads as Monday, the default.
    wkst: wkst < 0 ? 0 : wkst,
    byMonth: numbers("BYMONTH"),
    byWeekNo: numbers("BYWEEKNO"),
    byYearDay: numbers("BYYEARDAY"),
    byMonthDay: numbers("BYMONTHDAY"),
    byDay: parts.has("BYDAY")
      ? parts
          .get("BYDAY")!
          .split(",")
          .map((value) => ({
            weekday: WEEKDAYS.indexOf(value.slice(-2)),
            n: value.length > 2 ? Number(value.slice(0, -2)) : null,
          }))
      : null,
    byHour: numbers("BYHOUR"),
    byMinute: numbers("BYMINUTE"),
    bySecond: numbers("BYSECOND"),
    bySetPos: numbers("BYSETPOS"),
  };
}

/** The fields that clock milliseconds carry (UTC fields), with the weekday from Monday 0. */
export function fields(ms: number) {
  const d = new Date(ms);
  return {
    year: d.getUTCFullYear(),
    month: d.getUTCMonth() + 1,
    day: d.getUTCDate(),
    hour: d.getUTCHours(),
    minute: d.getUTCMinutes(),
    second: d.getUTCSeconds(),
    weekday: (d.getUTCDay() + 6) % 7,
  };
}

const daysInMonth = (year: number, month: number) => new Date(Date.UTC(year, month, 0)).getUTCDate();
const daysInYear = (year: number) => (Date.UTC(year + 1, 0, 1) - Date.UTC(year, 0, 1)) / DAY;

/** Midnight (clock ms) of the first day of week 1 of a year: the first week with four or more days in it. */
function weekOneMs(year: number, wkst: number): number {
  const newYear = Date.UTC(year, 0, 1);
  const back = (fields(newYear).weekday - wkst + 7) % 7;
  const weekStart = newYear - back * DAY;
  return 7 - back >= 4 ? weekStart : weekStart + 7 * DAY;
}

/** The week number of a day, and the number of weeks of the year it belongs to. */
function weekNumber(dayMs: number, wkst: number): [number, number] {
  let year = fields(dayMs).year;
  if (dayMs < weekOneMs(year, wkst)) year--;
  else if (dayMs >= weekOneMs(year + 1, wkst)) year++;
  const weeks = (weekOneMs(year + 1, wkst) - weekOneMs(year, wkst)) / (7 * DAY);
  return [Math.floor((dayMs - weekOneMs(year, wkst)) / (7 * DAY)) + 1, weeks];
}

/** The rule with every value it leaves open taken from the start. */
function withStartValues(rule: ReferenceRule, startMs: number): ReferenceRule {
  const start = fields(startMs);
  const filled = { ...rule };
  if (rule.freq < 6 && !rule.bySecond) filled.bySecond = [start.second];
  if (rule.freq < 5 && !rule.byMinute) filled.byMinute = [start.minute];
  if (rule.freq < 4 && !rule.byHour) filled.byHour = [start.hour];
  if (!rule.byDay && !rule.byMonthDay && !rule.byYearDay && !rule.byWeekNo) {
    if (rule.freq === 2) filled.byDay = [{ weekday: start.weekday, n: null }];
    if (rule.freq === 1) filled.byMonthDay = [start.day];
    if (rule.freq === 0) {
      filled.byMonthDay = [start.day];
      if (!rule.byMonth) filled.byMonth = [start.month];
    }
  }
  return filled;
}

/** Whether a day (its midnight, clock ms) satisfies every day part of the rule. */
function dayStands(rule: ReferenceRule, dayMs: number): boolean {
  const f = fields(dayMs);
  const monthLength = daysInMonth(f.year, f.month);
  const yearLength = daysInYear(f.year);
  const dayOfYear = (dayMs - Date.UTC(f.year, 0, 1)) / DAY + 1;
  if (rule.byMonth && !rule.byMonth.includes(f.month)) return false;
  if (rule.byWeekNo) {
    const [week, weeks] = weekNumber(dayMs, rule.wkst);
    if (!rule.byWeekNo.some((w) => w === week || w === week - weeks - 1)) return false;
  }
  if (rule.byYearDay && !rule.byYearDay.some((d) => d === dayOfYear || d === dayOfYear - yearLength - 1)) return false;
  if (rule.byMonthDay && !rule.byMonthDay.some((d) => d === f.day || d === f.day - monthLength - 1)) return false;
  if (rule.byDay) {
    // A numbered weekday counts within the month, or within the year in a yearly rule without BYMONTH.
    const inYear = rule.freq === 0 && !rule.byMonth;
    const at = inYear ? dayOfYear : f.day;
    const span = inYear ? yearLength : monthLength;
    const fromStart = Math.ceil(at / 7);
    const fromEnd = -Math.ceil((span - at + 1) / 7);
    const any = rule.byDay.some(
      ({ weekday, n }) => weekday === f.weekday && (n === null || n === fromStart || n === fromEnd),
    );
    if (!any) return false;
  }
  return true;
}

/** The clock ms at which period `k` (counting from the start's period) begins, and where it ends. */
function periodBounds(rule: ReferenceRule, startMs: number, k: number): [number, number] {
  const s = fields(startMs);
  const step = k * rule.interval;
  switch (rule.freq) {
    case 0:
      return [Date.UTC(s.year + step, 0, 1), Date.UTC(s.year + step + 1, 0, 1)];
    case 1:
      return [Date.UTC(s.year, s.month - 1 + step, 1), Date.UTC(s.year, s.month + step, 1)];
    case 2: {
      const weekStart = Date.UTC(s.year, s.month - 1, s.day) - ((s.weekday - rule.wkst + 7) % 7) * DAY + step * 7 * DAY;
      return [weekStart, weekStart + 7 * DAY];
    }
    case 3: {
      const day = Date.UTC(s.year, s.month - 1, s.day) + step * DAY;
      return [day, day + DAY];
    }
    default: {
      const unit = [0, 0, 0, 0, 3_600_000, 60_000, 1000][rule.freq];
      const first = Math.floor(startMs / unit) * unit + step * unit;
      return [first, first + unit];
    }
  }
}

/** The sorted members of one period's set, before BYSETPOS. */
function periodSet(rule: ReferenceRule, from: number, to: number, stands: (dayMs: number) => boolean): number[] {
  const members: number[] = [];
  const all = (n: number) => [...Array(n).keys()];
  if (rule.freq <= 3) {
    for (let day = from; day < to; day += DAY) {
      if (!stands(day)) continue;
      for (const h of rule.byHour!)
        for (const m of rule.byMinute!)
          for (const s of rule.bySecond!) members.push(day + ((h * 60 + m) * 60 + s) * 1000);
    }
  } else {
    const f = fields(from);
    if (!stands(Date.UTC(f.year, f.month - 1, f.day))) return [];
    if (rule.byHour && !rule.byHour.includes(f.hour)) return [];
    if (rule.freq >= 5 && rule.byMinute && !rule.byMinute.includes(f.minute)) return [];
    if (rule.freq === 6 && rule.bySecond && !rule.bySecond.includes(f.second)) return [];
    const minutes = rule.freq === 4 ? (rule.byMinute ?? all(60)) : [f.minute];
    const seconds = rule.freq <= 5 ? (rule.bySecond ?? all(60)) : [f.second];
    const hourStart = from - (f.minute * 60 + f.second) * 1000;
    for (const m of minutes)
      for (const s of seconds) {
        const ms =
          rule.freq === 4
            ? hourStart + (m * 60 + s) * 1000
            : rule.freq === 5
              ? from - f.second * 1000 + s * 1000
              : from;
        if (ms >= from && ms < to) members.push(ms);
      }
  }
  return [...new Set(members)].sort((a, b) => a - b);
}

/**
 * The occurrences of a rule from a start, in order, on the rule clock; stops after
 * `maxPeriods` periods, yielding last how far it walked (nothing is known beyond).
 */
export function* referenceOccurrences(
  givenRule: ReferenceRule,
  startMs: number,
  maxPeriods: number,
): Generator<number | { walkedTo: number }, void> {
  const rule = withStartValues(givenRule, startMs);
  const standing = new Map<number, boolean>();
  const stands = (dayMs: number) => {
    let result = standing.get(dayMs);
    if (result === undefined) standing.set(dayMs, (result = dayStands(rule, dayMs)));
    return result;
  };
  let lastTo = startMs;
  let seen = 0;
  for (let k = 0; k < maxPeriods; k++) {
    const [from, to] = periodBounds(rule, startMs, k);
    if (from >= Date.UTC(10000, 0, 1)) return;
    if (rule.untilMs !== null && from > rule.untilMs) return;
    lastTo = to;
    let set = periodSet(rule, from, to, stands);
    if (rule.bySetPos) {
      const size = set.length;
      const picked = new Set(rule.bySetPos.map((p) => (p > 0 ? p - 1 : size + p)).filter((i) => i >= 0 && i < size));
      set = set.filter((_, i) => picked.has(i));
    }
    for (const ms of set) {
      if (ms < startMs) continue;
      if (rule.untilMs !== null && ms > rule.untilMs) return;
      if (ms >= Date.UTC(10000, 0, 1)) return;
      if (rule.count !== null && ++seen > rule.count) return;
      yield ms;
    }
  }
  yield { walkedTo: lastTo };
}
