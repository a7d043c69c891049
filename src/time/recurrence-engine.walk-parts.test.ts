// The walk's parts on their own: calendar arithmetic, the day filter, the sets of
// a period and the sub-daily grid. Expected values come from calendars by hand
// and from the date-time library's own ISO week numbers.
import { DateTime } from "luxon";
import { dayNumber, weekOf, weekStartOf, weeksInYear, yearMonthOf } from "./calendar";
import { allowedInYear, dayParts } from "./day-filter";
import { makePeriods, pickedIndices, timesOfDay } from "./periods";
import { RRule, type Options } from "./rule-options";
import { keptStretches, offsetsInPeriod } from "./sub-daily-walk";
import { makeDayFilter } from "./day-filter";

const optionsOf = (text: string, start = Date.UTC(2025, 0, 1, 9, 0, 0)): Options =>
  new RRule({ ...RRule.parseString(text), dtstart: new Date(start) }).options;
const isoDay = (day: number) => new Date(day * 86_400_000).toISOString().slice(0, 10);

describe("calendar arithmetic", () => {
  test("day numbers and their year and month agree with the platform's calendar over four centuries", () => {
    for (let day = dayNumber(1800, 1, 1); day < dayNumber(2401, 1, 1); day += 13) {
      const date = new Date(day * 86_400_000);
      expect(yearMonthOf(day)).toEqual([date.getUTCFullYear(), date.getUTCMonth() + 1]);
      expect(dayNumber(date.getUTCFullYear(), date.getUTCMonth() + 1, date.getUTCDate())).toBe(day);
    }
    expect(dayNumber(2025, 13, 1)).toBe(dayNumber(2026, 1, 1));
  });

  test("weeks from Monday are the ISO weeks", () => {
    for (let day = dayNumber(2019, 12, 1); day < dayNumber(2027, 2, 1); day++) {
      const iso = DateTime.fromMillis(day * 86_400_000, { zone: "UTC" });
      const { weekYear, week, weeks } = weekOf(day, 0);
      expect([weekYear, week, weeks]).toEqual([iso.weekYear, iso.weekNumber, iso.weeksInWeekYear]);
    }
  });

  test.each([
    // [date, wkst, week start, week year, week]
    ["2025-01-03", 6, "2024-12-29", 2025, 1],
    ["2026-12-31", 0, "2026-12-28", 2026, 53],
    // Sunday weeks: 2027's first holds only two of its days, so 1 January is in 2026's week 52.
    ["2027-01-01", 6, "2026-12-27", 2026, 52],
    ["2021-01-01", 0, "2020-12-28", 2020, 53],
  ])("%s with weeks from weekday %i", (date, wkst, weekStart, weekYear, week) => {
    const [y, m, d] = date.split("-").map(Number);
    const day = dayNumber(y, m, d);
    expect(isoDay(weekStartOf(day, wkst))).toBe(weekStart);
    expect([weekOf(day, wkst).weekYear, weekOf(day, wkst).week]).toEqual([weekYear, week]);
  });

  test("2026 and 2020 have 53 ISO weeks, 2025 has 52", () => {
    expect([weeksInYear(2020, 0), weeksInYear(2025, 0), weeksInYear(2026, 0)]).toEqual([53, 52, 53]);
  });
});

describe("the day filter", () => {
  const days = (rule: string, year: number) =>
    allowedInYear(dayParts(optionsOf(rule)), year).map(({ offset }) => isoDay(dayNumber(year, 1, 1) + offset));

  test.each([
    // Plain and numbered weekdays add up: the Fridays of January 2025 and its first Monday.
    [
      "FREQ=MONTHLY;BYMONTH=1;BYDAY=1MO,FR",
      2025,
      ["2025-01-03", "2025-01-06", "2025-01-10", "2025-01-17", "2025-01-24", "2025-01-31"],
    ],
    // The year's last Monday and its Saturdays, among its last five days.
    ["FREQ=YEARLY;BYDAY=-1MO,SA;BYYEARDAY=-5,-4,-3,-2,-1", 2025, ["2025-12-27", "2025-12-29"]],
    // Week 1 of 2026 begins on Monday 2025-12-29; week -1 of 2025 is week 52.
    ["FREQ=YEARLY;BYWEEKNO=1;BYMONTH=12;BYDAY=MO,WE", 2025, ["2025-12-29", "2025-12-31"]],
    ["FREQ=YEARLY;BYWEEKNO=-1;BYDAY=MO", 2025, ["2025-12-22"]],
    // 2026 has 53 weeks: its week -53 is week 1, and 1-3 January 2027 belong to its week 53.
    ["FREQ=YEARLY;BYWEEKNO=-53;BYDAY=TH", 2026, ["2026-01-01"]],
    ["FREQ=YEARLY;BYWEEKNO=53;BYDAY=FR,SA", 2027, ["2027-01-01", "2027-01-02"]],
    ["FREQ=YEARLY;BYYEARDAY=-1,60", 2024, ["2024-02-29", "2024-12-31"]],
  ])("%s in %i", (rule, year, expected) => {
    expect(days(rule, year)).toEqual(expected);
  });

  test("days of a monthly rule's other months are out of phase", () => {
    const filter = makeDayFilter(optionsOf("FREQ=MONTHLY;INTERVAL=5;BYMONTHDAY=1"));
    expect(filter.daysOf(2025).map(isoDay)).toEqual(["2025-01-01", "2025-06-01", "2025-11-01"]);
  });
});

describe("periods", () => {
  test.each([
    [[1], 3, [0]],
    [[-1, -3], 2, [1]],
    [[3, 1, 3], 5, [0, 2]],
    [[7, -9], 4, []],
  ])("positions %j of a set of %i pick %j", (positions, size, picked) => {
    expect(pickedIndices(positions, size)).toEqual(picked);
  });

  test("the times of a day are ascending whatever the order of the lists", () => {
    expect(timesOfDay(optionsOf("FREQ=DAILY;BYHOUR=17,9;BYMINUTE=30,0;BYSECOND=0"))).toEqual([
      9 * 3600,
      9 * 3600 + 1800,
      17 * 3600,
      17 * 3600 + 1800,
    ]);
  });

  test("a week is the whole week from WKST, also the start's own", () => {
    const options = optionsOf("FREQ=WEEKLY;BYDAY=MO,FR;BYSETPOS=2", Date.UTC(2025, 0, 3, 9));
    const periods = makePeriods(options, makeDayFilter(options));
    const [from, to] = periods.periodOf(dayNumber(2025, 1, 3));
    expect([isoDay(from), isoDay(to)]).toEqual(["2024-12-30", "2025-01-06"]);
    expect(periods.daysIn(from, to).map(isoDay)).toEqual(["2024-12-30", "2025-01-03"]);
    expect(periods.picks(2)).toEqual([1]);
  });
});

describe("the sub-daily grid", () => {
  test("the times within a period are ascending and BYSETPOS picks from them", () => {
    expect(offsetsInPeriod(optionsOf("FREQ=HOURLY;BYMINUTE=45,15;BYSECOND=30,0"))).toEqual([900, 930, 2700, 2730]);
    expect(offsetsInPeriod(optionsOf("FREQ=HOURLY;BYMINUTE=45,15;BYSECOND=0;BYSETPOS=-1"))).toEqual([2700]);
    expect(offsetsInPeriod(optionsOf("FREQ=MINUTELY;BYSECOND=1,2;BYSETPOS=-3"))).toEqual([]);
  });

  test("BYHOUR and BYMINUTE keep stretches of the day, joined where they meet", () => {
    expect(keptStretches(optionsOf("FREQ=HOURLY;BYHOUR=3,1,2"))).toEqual([[1, 4]]);
    expect(keptStretches(optionsOf("FREQ=MINUTELY;BYHOUR=9;BYMINUTE=59,0"))).toEqual([
      [540, 541],
      [599, 600],
    ]);
  });
});
