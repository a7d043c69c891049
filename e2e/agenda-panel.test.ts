// The agenda, the event panel and the task list in Chromium, against the planning server.
import { describe, expect, test } from "vitest";
import { createServer, type AddressInfo } from "node:net";
import { DateTime } from "luxon";
import type { AppPage } from "../testing/app-page";
import { browserSuite } from "../testing/browser-suite";
import type { SeedData } from "../testing/planning-server";
import type { Account, Calendar, Event, Me, Task } from "../src/data/types";

const suite = browserSuite();

// The machine runs west of UTC; the user's own zone is elsewhere again.
const MACHINE_ZONE = "America/Los_Angeles";
const USER_ZONE = "Asia/Tokyo";

const account: Account = { id: "a1", provider: "google", display_name: "Work", status: "active" };
const calendar = (color: string | null = "#3a7"): Calendar => ({
  id: "c1",
  name: "Work",
  color,
  read_enabled: true,
  writable: true,
  is_default_write_target: true,
});
const me: Me = { user: { display_name: "Sam", timezone: USER_ZONE, quiet_hours: null }, scopes: ["read", "write"] };

// Whole hours from tomorrow's local noon on, inside the fourteen-day window.
function at(dayOffset: number, hour = 0): string {
  return DateTime.now()
    .setZone(MACHINE_ZONE)
    .startOf("day")
    .plus({ days: 1 + dayOffset, hours: 12 + hour })
    .toUTC()
    .toISO()!;
}
function event(id: string, title: string, start: string, extra: Partial<Event> = {}): Event {
  return {
    id,
    title,
    location: null,
    start_at: start,
    end_at: new Date(Date.parse(start) + 3_600_000).toISOString(),
    all_day: false,
    calendar_id: "c1",
    ...extra,
  };
}
const series = [
  event("s-1", "Team sync", at(0), { series_id: "s" }),
  event("s-2", "Team sync", at(1), { series_id: "s" }),
  event("s-3", "Team sync", at(2), { series_id: "s" }),
];
const oneOff = event("o-1", "Dentist", at(0, 3));

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const port = (probe.address() as AddressInfo).port;
      probe.close(() => resolve(port));
    });
  });
}

async function start(seed: SeedData = {}, port?: number) {
  const s = await suite.server({
    port,
    seed: { me, accounts: [account], calendars: [calendar()], events: [...series, oneOff], ...seed },
  });
  const app = await suite.open(s, { timezoneId: MACHINE_ZONE });
  await app.page.waitForFunction(() => document.querySelector(".status")?.textContent === "live");
  await app.page.waitForSelector(".agenda li");
  // the user's zone has arrived before any panel opens
  await s.waitForRequest("GET", "/v1/me");
  return { s, app, page: app.page };
}

const rowTitles = (app: AppPage) => app.page.$$eval(".agenda li .title", (els) => els.map((e) => e.textContent));
const panel = ".detail[aria-label='Event detail']";

describe("agenda and event panel", () => {
  test("open an event, edit it for the following ones, and the agenda is fetched again", async () => {
    const { s, app, page } = await start();
    expect(await rowTitles(app)).toEqual(["Team sync", "Dentist", "Team sync", "Team sync"]);

    await page.locator(".agenda li", { hasText: "Team sync" }).nth(1).click();
    await page.waitForSelector(panel);
    expect(await page.textContent(`${panel} h2`)).toBe("Team sync");

    await page.getByRole("button", { name: "Edit" }).click();
    // wall times in the user's zone, not the machine's
    expect(await page.getByLabel("Starts").inputValue()).toBe(
      DateTime.fromISO(series[1].start_at, { zone: USER_ZONE }).toFormat("yyyy-LL-dd'T'HH:mm"),
    );
    await page.getByLabel("Event title").fill("Team sync (moved)");
    await page.getByLabel("Apply to").selectOption("following");
    s.clearRequests();
    await page.getByRole("button", { name: "Save" }).click();

    const patch = await s.waitForRequest("PATCH", "/v1/events/s-2");
    expect(patch.query.get("scope")).toBe("following");
    // read back in the same zone, the untouched times are the event's own instants
    expect(patch.body).toEqual({
      title: "Team sync (moved)",
      location: null,
      start_at: series[1].start_at,
      end_at: series[1].end_at,
    });
    const refetch = await s.waitForRequest("GET", "/v1/events");
    expect(s.requests.indexOf(refetch)).toBeGreaterThan(s.requests.indexOf(patch));

    await page.waitForFunction(
      () =>
        document.querySelectorAll(".agenda li .title").length === 4 &&
        [...document.querySelectorAll(".agenda li .title")].filter((e) => e.textContent === "Team sync (moved)")
          .length === 2,
    );
    expect(await rowTitles(app)).toEqual(["Team sync", "Dentist", "Team sync (moved)", "Team sync (moved)"]);
    // the form closed and the head shows the fresh copy
    expect(await page.$("[aria-label='Event title']")).toBeNull();
    expect(await page.textContent(`${panel} h2`)).toBe("Team sync (moved)");
  });

  test("a confirmed delete removes the event at once, before the agenda answers again", async () => {
    const { s, page } = await start();
    await page.locator(".agenda li", { hasText: "Dentist" }).click();
    await page.getByRole("button", { name: "Delete" }).click();
    expect(await page.$("[aria-label='Delete scope']")).toBeNull();
    s.clearRequests();
    // the next agenda fetch waits until released, with the event still in it
    s.script("GET", "/v1/events", { hold: "agenda", body: { items: [...series, oneOff] } });
    await page.getByRole("button", { name: "Confirm delete" }).click();

    const del = await s.waitForRequest("DELETE", "/v1/events/o-1");
    expect(del.query.get("scope")).toBe("this");
    await s.waitForRequest("GET", "/v1/events");
    await page.waitForFunction(
      () => ![...document.querySelectorAll(".agenda li .title")].some((e) => e.textContent === "Dentist"),
    );
    expect(s.held()).toEqual(["agenda"]);
    expect(await page.$(panel)).toBeNull();
    expect(s.db.events.has("o-1")).toBe(false);
    s.release("agenda");
  });

  test("a series delete sends the chosen scope and the server drops the following occurrences", async () => {
    const { s, app, page } = await start();
    await page.locator(".agenda li", { hasText: "Team sync" }).nth(1).click();
    await page.getByRole("button", { name: "Delete" }).click();
    expect(await page.getByLabel("Delete scope").inputValue()).toBe("this");
    await page.getByLabel("Delete scope").selectOption("following");
    await page.getByRole("button", { name: "Confirm delete" }).click();
    const del = await s.waitForRequest("DELETE", "/v1/events/s-2");
    expect(del.query.get("scope")).toBe("following");
    await page.waitForFunction(() => document.querySelectorAll(".agenda li").length === 2);
    expect(await rowTitles(app)).toEqual(["Team sync", "Dentist"]);
  });

  test("a refused save keeps the form open with the server's message and fetches nothing", async () => {
    const { s, page } = await start();
    await page.locator(".agenda [role=button]", { hasText: "Dentist" }).focus();
    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "Edit" }).click();
    await page.getByLabel("Event title").fill("Orthodontist");
    s.script("PATCH", "/v1/events/o-1", { status: 409, body: { code: "version_mismatch", detail: "stale" } });
    s.clearRequests();
    await page.getByRole("button", { name: "Save" }).click();
    await page.waitForSelector(`${panel} p.warn[role=alert]`);
    expect(await page.textContent(`${panel} p.warn[role=alert]`)).toBe(
      "Someone changed this first. Reload and try again.",
    );
    expect(await page.getByLabel("Event title").inputValue()).toBe("Orthodontist");
    expect(s.requests.filter((r) => r.method === "GET" && r.path === "/v1/events")).toEqual([]);
  });

  test("a refused attach gives the title back with the reason; the next one attaches", async () => {
    const { s, page } = await start();
    await page.locator(".agenda li", { hasText: "Dentist" }).click();
    s.script("POST", "/v1/dependencies", { status: 422, body: { code: "calendar_not_writable" } });
    await page.getByLabel("Task title").fill("Bring insurance card");
    await page.getByLabel("Task title").press("Enter");
    await page.waitForSelector(`${panel} p.warn[role=alert]`);
    expect(await page.textContent(`${panel} p.warn[role=alert]`)).toBe(
      "Task not attached: This calendar is read-only in Rizori. Enable writing for it in Calendars.",
    );
    expect(await page.getByLabel("Task title").inputValue()).toBe("Bring insurance card");
    await page.getByRole("button", { name: "Attach" }).click();
    await page.waitForSelector(`${panel} ul.deplist li >> text=Bring insurance card`);
    expect(await page.getByLabel("Task title").inputValue()).toBe("");
  });

  test("notes are saved when the area is left with changed text", async () => {
    const { s, page } = await start();
    await page.locator(".agenda li", { hasText: "Dentist" }).click();
    const notes = page.getByLabel("Notes");
    await notes.click();
    await page.getByLabel("Task title").click();
    expect(s.requests.filter((r) => r.method === "PATCH")).toEqual([]);
    await notes.fill("ask about the bill");
    await page.getByLabel("Task title").click();
    const patch = await s.waitForRequest("PATCH", "/v1/events/o-1/overlay");
    expect(patch.body).toEqual({ notes: "ask about the bill" });
  });

  test("a calendar colour that names an address loads nothing", async () => {
    const port = await freePort();
    const hostile = `url(http://127.0.0.1:${port}/probe.png)`;
    const { s, page } = await start({ calendars: [calendar(hostile)] }, port);
    const dot = page.locator(".agenda li .dot").first();
    expect(await dot.evaluate((el) => getComputedStyle(el).backgroundImage)).toBe("none");
    expect(await dot.evaluate((el) => getComputedStyle(el).backgroundColor)).toBe("rgba(0, 0, 0, 0)");
    expect(s.requests.some((r) => r.path.includes("probe"))).toBe(false);
  });
});

describe("task list", () => {
  const tasks: Task[] = [
    { id: "t1", title: "File taxes", status: "open", deadline: at(3) },
    { id: "t2", title: "Water plants", status: "open", deadline: null },
  ];

  test("a completion the server refuses: the row leaves, then comes back unticked", async () => {
    const { s, page } = await start({ tasks });
    await page.getByRole("button", { name: /^Tasks/ }).click();
    await page.waitForSelector("ul.tasks li");
    expect(await page.$$eval("ul.tasks li .title", (els) => els.map((e) => e.textContent))).toEqual([
      "File taxes",
      "Water plants",
    ]);
    s.script("POST", "/v1/tasks/t1/complete", { hold: "complete", status: 500, body: { detail: "boom" } });
    await page.getByLabel("Complete File taxes").click();
    await page.waitForFunction(() => !document.querySelector("[aria-label='Complete File taxes']"));
    s.release("complete");
    await page.waitForSelector("[aria-label='Complete File taxes']");
    expect(await page.getByLabel("Complete File taxes").isChecked()).toBe(false);
    expect(s.db.tasks.get("t1")!.status).toBe("open");
    // Not in silence: the frame's message line says which and why.
    expect(await page.textContent("main p.write-error")).toBe("Couldn't complete “File taxes”: boom (500) ×");
  });
});
