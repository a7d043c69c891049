// Malformed records from the server in Chromium: the window keeps its other records, its
// navigation and its way to sign out, also after a reload with the token still stored.
import { describe, expect, test } from "vitest";
import type { AppPage } from "../testing/app-page";
import { browserSuite } from "../testing/browser-suite";
import type { Account, Calendar, Event, Me, Task } from "../src/data/types";

const suite = browserSuite();

const me: Me = { user: { display_name: "Sam", timezone: "UTC", quiet_hours: null }, scopes: ["read", "write"] };
const account: Account = { id: "a1", provider: "google", display_name: "Work", status: "active" };
const calendar: Calendar = {
  id: "c1",
  name: "Work",
  color: "#3a7",
  read_enabled: true,
  writable: true,
  is_default_write_target: true,
};

function event(id: string, title: unknown, hoursFromNow: number): Event {
  const start = new Date(Date.now() + hoursFromNow * 3_600_000);
  return {
    id,
    title: title as string,
    location: null,
    start_at: start.toISOString(),
    end_at: new Date(start.getTime() + 3_600_000).toISOString(),
    all_day: false,
    calendar_id: "c1",
  };
}

const rowTitles = (app: AppPage) => app.page.$$eval(".agenda li .title", (els) => els.map((e) => e.textContent));

async function untilAgenda(app: AppPage) {
  await app.page.waitForFunction(() => document.querySelector(".status")?.textContent === "live");
  await app.page.waitForFunction(() => document.querySelectorAll(".agenda li").length === 3);
}

describe("malformed records", () => {
  test("an event titled with an object and a null among the agenda's items: the rest shows, across a reload, and sign-out works", async () => {
    const s = await suite.server({
      seed: {
        me,
        accounts: [account],
        calendars: [calendar],
        events: [event("e1", "Standup", 2), event("e2", { en: "Dentist" }, 3), event("e3", "Review", 4)],
        tasks: [
          { id: "t1", title: { text: "Odd" } as unknown as string, status: "open" } as Task,
          { id: "t2", title: "Pack bag", status: "open" },
        ],
        odd_event_items: [null],
      },
    });
    const app = await suite.open(s);
    const { page } = app;

    for (const round of ["first start", "after a reload"]) {
      if (round === "after a reload") await page.reload();
      await untilAgenda(app);
      expect(await rowTitles(app), round).toEqual(["Standup", "an event", "Review"]);
      expect(await page.isVisible("nav"), round).toBe(true);
      expect(await page.textContent("main"), round).not.toContain("failed to show");
    }

    // The odd event opens in the panel, and its edit form starts without a title.
    // By its text: the three events may fall on two days, so a row's place in its list says nothing.
    await page.click(".agenda li:has(.title:text-is('an event'))");
    await page.waitForSelector(".detail h2");
    expect(await page.textContent(".detail h2")).toBe("an event");
    await page.click(".detail button:text-is('Edit')");
    expect(await page.getByLabel("Event title").inputValue()).toBe("");

    await page.click("nav button:text-is('Tasks')");
    await page.waitForSelector(".tasks li");
    expect(await page.$$eval(".tasks .title", (els) => els.map((e) => e.textContent))).toEqual([
      "(untitled)",
      "Pack bag",
    ]);

    await page.click("text=Change server / sign out");
    await page.waitForSelector("form.login");
    expect(await page.evaluate(() => localStorage.getItem("rizori.token"))).toBeNull();
  });
});
