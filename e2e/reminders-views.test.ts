// The rules editor and the notification settings in Chromium against the planning server.
import { describe, expect, test } from "vitest";
import type { PlanningServer, SeedData } from "../testing/planning-server";
import type { AppPage } from "../testing/app-page";
import { browserSuite } from "../testing/browser-suite";
import type { Account, Calendar, Event, RuleTestMatch, TriggerRule } from "../src/data/types";

const suite = browserSuite();
let server: PlanningServer;
let app: AppPage | null = null;

const account: Account = {
  id: "acc-1",
  provider: "google",
  display_name: "Work",
  external_account_id: "w@example.test",
  status: "active",
  last_synced_at: null,
};
const calendar: Calendar = {
  id: "cal-1",
  name: "Home",
  color: "#3366ff",
  read_enabled: true,
  writable: true,
  access_role: "owner",
  is_default_write_target: true,
};
const soon = (hours: number) => new Date(Date.now() + hours * 3_600_000).toISOString();
const events: Event[] = [
  { id: "ev-1", title: "Dentist check-up", start_at: soon(30), end_at: soon(31), all_day: false, calendar_id: "cal-1" },
  { id: "ev-2", title: "Team lunch", start_at: soon(50), end_at: soon(51), all_day: false, calendar_id: "cal-1" },
];
const rule: TriggerRule = {
  id: "rule-1",
  name: "Book cab",
  match: { keywords: ["flight"], mode: "word", fields: ["title"], case_sensitive: false },
  active: true,
  backfill_days: 90,
  calendar_ids: [],
  tasks: [{ title: "Book cab", lead_time: "P1D", nag_policy: { preset: "default" } }],
  apply_to_existing: false,
};

// Both required set-up steps done, so going live does not switch to the getting-started view.
const base: SeedData = { accounts: [account], calendars: [calendar], events };

async function start(seed: SeedData = base) {
  server = await suite.server({ seed });
  app = await suite.open(server);
  await app.page.waitForFunction(() => document.querySelector(".status")?.textContent === "live");
  return app.page;
}

async function go(view: string) {
  await app!.page.locator("nav button", { hasText: new RegExp(`^${view}`) }).click();
}

const previewRows = () => app!.page.locator('ul.results[aria-label="Preview"] li').allTextContents();
const alert = () => app!.page.locator(".rule-form p.warn[role=alert]");
const match = (id: string, title: string): RuleTestMatch => ({
  event: { id, title },
  would_create: [{ title: "Request PTO", already_exists: id === "ev-2" }],
});

async function fillRule(keywords = "dentist", title = "Request PTO") {
  await app!.page.getByLabel("Keywords").fill(keywords);
  await app!.page.getByLabel("Task title").fill(title);
}

describe("rule preview", () => {
  test("a list, then null, then a dropped connection", async () => {
    const page = await start();
    await go("Rules");
    await fillRule();
    await page.getByRole("button", { name: "Preview matches" }).click();
    await expect.poll(previewRows).toEqual(["Dentist check-upRequest PTO"]);
    const sent = await server.waitForRequest("POST", "/v1/trigger-rules/test");
    expect(sent.body).toMatchObject({ name: "Request PTO", match: { keywords: ["dentist"] }, calendar_ids: [] });

    server.script("POST", "/v1/trigger-rules/test", { status: 200, body: {} });
    await page.getByRole("button", { name: "Preview matches" }).click();
    await expect.poll(() => alert().textContent()).toBe("The server could not preview this rule.");
    expect(await previewRows()).toEqual(["Dentist check-upRequest PTO"]);

    server.clearRequests();
    server.script("POST", "/v1/trigger-rules/test", { drop: true });
    await page.getByRole("button", { name: "Preview matches" }).click();
    await server.waitForRequest("POST", "/v1/trigger-rules/test");
    await page.waitForTimeout(300);
    expect(await alert().count()).toBe(0);
    expect(await previewRows()).toEqual(["Dentist check-upRequest PTO"]);
  });

  test("of two delayed previews the one answered last is shown", async () => {
    const page = await start();
    await go("Rules");
    server.script(
      "POST",
      "/v1/trigger-rules/test",
      { body: { matches: [match("ev-1", "First asked")] }, hold: "first" },
      { body: { matches: [match("ev-2", "Second asked")] }, hold: "second" },
    );
    await fillRule();
    const preview = page.getByRole("button", { name: "Preview matches" });
    await preview.click();
    await expect.poll(() => server.held()).toEqual(["first"]);
    await preview.click();
    await expect.poll(() => server.held()).toEqual(["first", "second"]);
    server.release("second");
    await expect.poll(previewRows).toEqual(["Second askedRequest PTO (exists)"]);
    server.release("first");
    await expect.poll(previewRows).toEqual(["First askedRequest PTO"]);
  });
});

describe("rules", () => {
  test("a success empties what was sent and keeps what was typed meanwhile; a double press creates one rule", async () => {
    const page = await start();
    await go("Rules");
    const stored: TriggerRule = {
      ...rule,
      id: "rule-new",
      name: "Request PTO",
      match: { ...rule.match, keywords: ["dentist"] },
    };
    server.script("POST", "/v1/trigger-rules", { status: 201, body: stored, hold: "create" });
    await fillRule(" dentist ,", "Request PTO");
    const create = page.getByRole("button", { name: "Create rule" });
    await create.click();
    await expect.poll(() => server.held()).toEqual(["create"]);
    await create.dispatchEvent("click");
    await page.getByLabel("Keywords").fill("typed while saving");
    server.release("create");
    await expect.poll(() => page.locator("ul.rules li .title").allTextContents()).toEqual(["dentist"]);
    expect(await page.getByLabel("Keywords").inputValue()).toBe("typed while saving");
    expect(await page.getByLabel("Task title").inputValue()).toBe("");
    const posts = server.requests.filter((r) => r.method === "POST" && r.path === "/v1/trigger-rules");
    expect(posts).toHaveLength(1);
    expect(posts[0].body).toMatchObject({
      name: "Request PTO",
      match: { keywords: ["dentist"], mode: "word", fields: ["title"], case_sensitive: false },
      tasks: [{ title: "Request PTO", lead_time: "P14D", nag_policy: { preset: "default" } }],
      calendar_ids: [],
      apply_to_existing: false,
    });
  });

  test("a refused switch flips back", async () => {
    const page = await start({ ...base, trigger_rules: [rule] });
    await go("Rules");
    const active = page.getByLabel("Active Book cab");
    await expect.poll(() => active.isChecked()).toBe(true);
    server.script("PATCH", "/v1/trigger-rules/rule-1", { status: 500, body: { detail: "down" }, hold: "toggle" });
    await active.click();
    await expect.poll(() => server.held()).toEqual(["toggle"]);
    expect(await active.isChecked()).toBe(false);
    server.release("toggle");
    await expect.poll(() => active.isChecked()).toBe(true);
    expect((await server.waitForRequest("PATCH", "/v1/trigger-rules/rule-1")).body).toEqual({ active: false });
  });
});

describe("notification settings", () => {
  test("save, leave, come back with slow reads: Loading… and never the earlier visit's values", async () => {
    const page = await start();
    await go("Notifications");
    const topic = page.getByLabel("ntfy topic");
    await expect.poll(() => topic.inputValue()).toBe("");
    await topic.fill("alerts");
    await page.getByLabel("ntfy access token").fill("tk_secret");
    await page.getByRole("button", { name: "Save" }).click();
    await expect.poll(() => page.locator("main [role=status]").textContent()).toBe("Saved.");
    expect(await page.getByLabel("ntfy access token").inputValue()).toBe("");

    const settingsReads = () =>
      server.requests.filter((r) => r.method === "GET" && r.path === "/v1/notification-settings").length;
    const readsBefore = settingsReads();
    await go("Rules");
    // Leaving reads whether reminders are configured; let that read finish before scripting.
    await expect.poll(settingsReads).toBe(readsBefore + 1);
    await page.waitForTimeout(200);
    const saved = structuredClone(server.db.notification_settings);
    expect(saved.ntfy).toEqual({ base_url: "https://ntfy.sh", topic: "alerts", token_set: true });
    // Slow reads; the page's HTTP cache also lets only one read of the same address out at a time.
    server.script("GET", "/v1/notification-settings", { body: saved, delayMs: 1500 }, { body: saved, delayMs: 1500 });
    server.script("GET", "/v1/me", { body: server.db.me, delayMs: 1500 });
    await page.evaluate(() => {
      const seen: string[] = ((window as any).__topicsSeen = []);
      new MutationObserver(() => {
        const input = document.querySelector<HTMLInputElement>('[aria-label="ntfy topic"]');
        if (input) seen.push(input.value);
      }).observe(document.body, { subtree: true, childList: true, attributes: true });
    });
    await go("Notifications");
    expect(await page.locator("main").innerHTML()).toBe(
      '<h1 class="sr-only" tabindex="-1">Notifications</h1><p class="empty">Loading…</p>',
    );
    await expect.poll(() => topic.inputValue(), { timeout: 10_000 }).toBe("alerts");
    expect(await page.getByLabel("ntfy access token").getAttribute("placeholder")).toBe(
      "Token saved. Type to replace.",
    );
    expect(await page.evaluate(() => (window as any).__topicsSeen as string[])).not.toContain("");
  });

  test("a refused first request shows its message and sends no second one", async () => {
    const page = await start();
    await go("Notifications");
    await page.getByLabel("ntfy topic").fill("bad topic");
    await page.getByLabel("ntfy access token").fill("tk_typed");
    server.script("PATCH", "/v1/notification-settings", {
      status: 422,
      body: { code: "invalid_field", errors: [{ message: "Topic is not valid" }] },
    });
    server.clearRequests();
    await page.getByRole("button", { name: "Save" }).click();
    const status = page.locator("main [role=status]");
    await expect.poll(() => status.textContent()).toBe("Topic is not valid (invalid_field)");
    expect(await status.getAttribute("class")).toBe("warn");
    await page.waitForTimeout(200);
    expect(server.requests.filter((r) => r.method === "PATCH").map((r) => r.path)).toEqual([
      "/v1/notification-settings",
    ]);
    expect(await page.getByLabel("ntfy access token").inputValue()).toBe("tk_typed");
  });

  test("a refused second request shows its message; the settings of the first are stored", async () => {
    const page = await start();
    await go("Notifications");
    await page.getByLabel("ntfy topic").fill("alerts");
    await page.getByText(" Don't nag me during quiet hours").click();
    await page.getByLabel("Quiet from").fill("23:00");
    server.script("PATCH", "/v1/me", { status: 500, body: { detail: "Quiet hours not stored" } });
    await page.getByRole("button", { name: "Save" }).click();
    await expect.poll(() => page.locator("main [role=status]").textContent()).toBe("Quiet hours not stored (500)");
    expect(server.db.notification_settings.ntfy).toMatchObject({ topic: "alerts" });
    const me = await server.waitForRequest("PATCH", "/v1/me");
    expect(me.body).toEqual({ quiet_hours: { start: "23:00", end: "07:00" } });
    expect(await page.getByLabel("Quiet from").inputValue()).toBe("23:00");
  });
});
