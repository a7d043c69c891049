import { expect, test } from "vitest";
import { DateTime } from "luxon";
import type { AppPage } from "../testing/app-page";
import { browserSuite } from "../testing/browser-suite";
import type { PlanningServer } from "../testing/planning-server";
import type { Account, Calendar, Event } from "../src/data/types";

const suite = browserSuite();
let server: PlanningServer | undefined;
let app: AppPage | undefined;

const ZONE = "Europe/Berlin";
const account: Account = { id: "a1", provider: "google", display_name: "Work", status: "active" };
const calendars: Calendar[] = [
  { id: "c1", name: "Work", read_enabled: true, writable: true, is_default_write_target: true },
  { id: "c2", name: "Family", read_enabled: true, writable: true, is_default_write_target: false },
];
const tomorrow = DateTime.now().setZone(ZONE).startOf("day").plus({ days: 1 });
const at = (day: DateTime, hour: number) => day.set({ hour }).toUTC().toISO()!;
function event(id: string, title: string, day: DateTime, from: number, to: number, calendar = "c1"): Event {
  return { id, title, start_at: at(day, from), end_at: at(day, to), all_day: false, calendar_id: calendar };
}

async function start() {
  server = await suite.server({
    seed: {
      accounts: [account],
      calendars,
      events: [
        event("e1", "Standup", tomorrow, 10, 11),
        event("e2", "School run", tomorrow, 15, 16, "c2"),
        // Outside the fourteen-day agenda window.
        event("e3", "Dentist", tomorrow.plus({ days: 30 }), 9, 10),
      ],
      me: { user: { display_name: "Ada", timezone: ZONE, quiet_hours: null }, scopes: ["read", "write"] },
    },
  });
  app = await suite.open(server, { timezoneId: ZONE });
  await app.page.waitForFunction(() => document.querySelector(".status")?.textContent === "live");
  return app.page;
}

const rows = () => app!.page.$$eval(".qa .results li", (els) => els.map((e) => e.textContent));

test("free tomorrow lists the free slots of tomorrow between 08:00 and 20:00", async () => {
  const page = await start();
  await page.keyboard.press("Slash");
  await page.locator("[role=dialog][aria-label='Search']").waitFor();
  server!.clearRequests();
  await page.keyboard.type("free tomorrow");
  await expect.poll(rows).toHaveLength(4);
  const r = await rows();
  expect(r[0]).toBe("60 min free · tomorrow");
  expect(r[1]).toMatch(/8:00\sAM – 10:00\sAM$/);
  expect(r[2]).toMatch(/11:00\sAM – 3:00\sPM$/);
  expect(r[3]).toMatch(/4:00\sPM – 8:00\sPM$/);
  // Both calendars' events were asked for: no calendar was named.
  const asked = server!.requests.filter(
    (q) => q.path === "/v1/events" && q.query.get("end") === at(tomorrow.plus({ days: 1 }), 0),
  );
  expect(asked.length).toBeGreaterThan(0);
  expect(asked[0].query.get("start")).toBe(at(tomorrow, 0));
  expect(asked[0].query.getAll("calendar_id")).toEqual([]);

  // Naming a calendar repeats its id and leaves the other calendar's event out.
  await page.fill(".qa input", "find 2h free on Work tomorrow");
  await expect.poll(async () => (await rows())[0]).toBe("120 min free · tomorrow");
  const last = server!.requests.filter((q) => q.path === "/v1/events").at(-1)!;
  expect(last.query.getAll("calendar_id")).toEqual(["c1"]);
  const slots = (await rows()).slice(1);
  expect(slots).toHaveLength(2);
  expect(slots[1]).toMatch(/11:00\sAM – 8:00\sPM$/);
});

test("a text hit opens its event in the agenda, also outside the agenda window", async () => {
  const page = await start();
  await page.click("nav button:has-text('Tasks')");
  await page.keyboard.press("Control+k");
  await page.keyboard.type("dent");
  const hit = page.locator(".qa .results li", { hasText: "Dentist" });
  await hit.waitFor();
  expect(await hit.locator(".tag").textContent()).toBe("event");
  const searches = server!.requests.filter((q) => q.path === "/v1/search");
  // Typed quickly: no request for a partial word (a replica change may run the same search again).
  expect(new Set(searches.map((q) => q.url))).toEqual(new Set(["/v1/search?q=dent&limit=20"]));

  await hit.click();
  await page.locator("[role=dialog][aria-label='Search']").waitFor({ state: "detached" });
  await page.waitForSelector("aside.detail h2:text-is('Dentist')");
  expect(await page.getAttribute("nav button:has-text('Agenda')", "aria-current")).toBe("page");

  // Opening it again shows an empty field and no result.
  await page.keyboard.press("Slash");
  expect(await page.inputValue(".qa input")).toBe("");
  expect(await page.$(".qa .results")).toBeNull();
});

test("a failed events request shows its status", async () => {
  const page = await start();
  server!.script("GET", "/v1/events", { status: 503, body: { code: "unavailable" } });
  await page.keyboard.press("Slash");
  await page.keyboard.type("what's on tomorrow");
  await page.waitForSelector(".qa p.warn");
  expect(await page.textContent(".qa p.warn")).toBe("Search failed (503)");
});

test("Shift+Tab on the field wraps to the last row, and Tab there back to the field", async () => {
  const page = await start();
  await page.keyboard.press("Slash");
  await page.keyboard.type("what's on tomorrow");
  await expect
    .poll(() => page.$$eval(".qa .results [tabindex] .title", (els) => els.map((e) => e.textContent)))
    .toEqual(["Standup", "School run"]);
  const focused = () =>
    page.evaluate(() => {
      const e = document.activeElement;
      const where = e?.closest(".qa") ? "dialog" : "page";
      if (e instanceof HTMLInputElement) return `${where} field: ${e.value}`;
      return `${where} row: ${e?.querySelector(".title")?.textContent}`;
    });
  expect(await focused()).toBe("dialog field: what's on tomorrow");
  await page.keyboard.press("Shift+Tab");
  expect(await focused()).toBe("dialog row: School run");
  await page.keyboard.press("Tab");
  expect(await focused()).toBe("dialog field: what's on tomorrow");
});
