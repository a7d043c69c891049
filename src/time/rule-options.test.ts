// What the walk reads from the recurrence library's rule options. An upgrade of
// the library that changes any of it must fail here, not as wrong occurrences.
import { DAILY, HOURLY, MINUTELY, MONTHLY, SECONDLY, WEEKLY, YEARLY, RRule } from "./rule-options";

const START = new Date(Date.UTC(2025, 0, 1, 9, 30, 15)); // a Wednesday
const optionsOf = (text: string) => new RRule({ ...RRule.parseString(text), dtstart: START }).options;

describe("the recurrence library's rule options", () => {
  test("frequencies are numbered YEARLY 0 to SECONDLY 6", () => {
    const numbers = ["YEARLY", "MONTHLY", "WEEKLY", "DAILY", "HOURLY", "MINUTELY", "SECONDLY"].map(
      (f) => optionsOf(`FREQ=${f}`).freq,
    );
    expect(numbers).toEqual([YEARLY, MONTHLY, WEEKLY, DAILY, HOURLY, MINUTELY, SECONDLY]);
    expect(numbers).toEqual([0, 1, 2, 3, 4, 5, 6]);
  });

  test("day parts split into plain and numbered weekdays, positive and negative month days, lists in written order", () => {
    const o = optionsOf(
      "FREQ=MONTHLY;INTERVAL=2;COUNT=7;BYDAY=1MO,FR,-2SU;BYMONTHDAY=3,-1;BYMONTH=11,3;BYSETPOS=-1,2;WKST=SU",
    );
    expect([o.interval, o.count, o.wkst]).toEqual([2, 7, 6]);
    expect(o.byweekday).toEqual([4]);
    expect(o.bynweekday).toEqual([
      [0, 1],
      [6, -2],
    ]);
    expect([o.bymonthday, o.bynmonthday]).toEqual([[3], [-1]]);
    expect([o.bymonth, o.bysetpos]).toEqual([
      [11, 3],
      [-1, 2],
    ]);
    expect(o.dtstart.getTime()).toBe(START.getTime());
    const y = optionsOf("FREQ=YEARLY;BYYEARDAY=100,-1;BYWEEKNO=20,-1;BYDAY=MO");
    expect([y.byyearday, y.byweekno]).toEqual([
      [100, -1],
      [20, -1],
    ]);
  });

  test("times of day come from the start when absent, in written order otherwise", () => {
    const daily = optionsOf("FREQ=DAILY;BYHOUR=17,9");
    expect([daily.byhour, daily.byminute, daily.bysecond]).toEqual([[17, 9], [30], [15]]);
    const hourly = optionsOf("FREQ=HOURLY");
    expect([hourly.byhour, hourly.byminute, hourly.bysecond]).toEqual([null, [30], [15]]);
    const minutely = optionsOf("FREQ=MINUTELY;BYMINUTE=5");
    expect([minutely.byhour, minutely.byminute, minutely.bysecond]).toEqual([null, [5], [15]]);
    const secondly = optionsOf("FREQ=SECONDLY");
    expect([secondly.byhour, secondly.byminute, secondly.bysecond]).toEqual([null, null, null]);
  });

  test("without any day part the day comes from the start", () => {
    expect(optionsOf("FREQ=WEEKLY").byweekday).toEqual([2]);
    expect(optionsOf("FREQ=MONTHLY").bymonthday).toEqual([1]);
    const yearly = optionsOf("FREQ=YEARLY");
    expect([yearly.bymonth, yearly.bymonthday]).toEqual([[1], [1]]);
    expect(optionsOf("FREQ=YEARLY;BYMONTH=3").bymonthday).toEqual([1]);
    // With a day part nothing is filled in.
    const weekNumbers = optionsOf("FREQ=YEARLY;BYWEEKNO=20");
    expect([weekNumbers.bymonth, weekNumbers.bymonthday, weekNumbers.byweekday]).toEqual([null, [], null]);
  });
});
