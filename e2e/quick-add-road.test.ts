import { expect, test } from "vitest";
import type { AppPage } from "../testing/app-page";
import { browserSuite } from "../testing/browser-suite";
import type { PlanningServer } from "../testing/planning-server";
import type { Account, Calendar } from "../src/data/types";

const suite = browserSuite();
let server: PlanningServer | undefined;
let app: AppPage | undefined;

const account: Account = { id: "a1", provider: "google", display_name: "Work", status: "active" };
const calendar: Calendar = { id: "c1", name: "Family", read_enabled: true, writable: true, is_default_write_target: true };
const UUID_V7 = /^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

test("q, a typed line with its preview, Enter: one POST, then the new task arrives through the feed", async () => {
  server = await suite.server({
    seed: {
      accounts: [account],
      calendars: [calendar],
      me: { user: { display_name: "Ada", timezone: "America/New_York", quiet_hours: null }, scopes: ["read", "write"] },
    },
  });
  // The machine's zone differs from the user's: the commit must carry the user's.
  app = await suite.open(server, { timezoneId: "Europe/Berlin" });
  const { page } = app;
  await page.waitForFunction(() => document.querySelector(".status")?.textContent === "live");

  await page.keyboard.press("q");
  const dialog = page.locator("[role=dialog][aria-label='Quick add']");
  await dialog.waitFor();
  expect(await page.evaluate(() => document.activeElement?.tagName)).toBe("INPUT");
  await page.keyboard.type("  buy milk tomorrow 3pm @Family  ");

  const term = (name: string) => dialog.locator(`dl.qa-preview dt:text-is("${name}") + dd`);
  await expect.poll(() => term("Title").textContent()).toBe("buy milk");
  await expect.poll(() => term("Calendar").textContent()).toBe("Family");
  // 15:00 in New York is 21:00 on the machine's clock in Berlin, once the user's zone has arrived.
  await expect.poll(() => term("Due").textContent(), { timeout: 10_000 }).toMatch(/9:00\sPM/);

  server.clearRequests();
  await page.keyboard.press("Enter");
  await dialog.waitFor({ state: "detached" });

  await expect.poll(() => server!.requests.filter((r) => r.method === "POST").length).toBe(1);
  const post = server.requests.find((r) => r.method === "POST")!;
  expect(post.path).toBe("/v1/quick-add");
  expect(post.body).toEqual({ text: "buy milk tomorrow 3pm @Family", commit: true, timezone: "America/New_York" });
  expect(post.headers["idempotency-key"]).toMatch(UUID_V7);

  // The server's stream event starts a pull; the new task shows in the task list.
  await expect.poll(() => server!.requests.some((r) => r.method === "GET" && r.path === "/v1/sync")).toBe(true);
  await page.click("nav button:has-text('Tasks')");
  await page.waitForSelector("ul.tasks .title:text-is('buy milk tomorrow 3pm @Family')");

  // A second commit goes under a fresh key; the reopened dialog starts empty.
  await page.keyboard.press("q");
  await dialog.waitFor();
  expect(await dialog.locator("input").inputValue()).toBe("");
  await page.keyboard.type("call mum");
  await page.keyboard.press("Enter");
  await expect.poll(() => server!.requests.filter((r) => r.method === "POST").length).toBe(2);
  const keys = server.requests.filter((r) => r.method === "POST").map((r) => r.headers["idempotency-key"]);
  expect(keys[1]).toMatch(UUID_V7);
  expect(keys[1]).not.toBe(keys[0]);
  await page.waitForSelector("ul.tasks .title:text-is('call mum')");
});

test("Escape keeps the line; a blank line commits nothing", async () => {
  server = await suite.server({ seed: { accounts: [account], calendars: [calendar] } });
  app = await suite.open(server);
  const { page } = app;
  await page.waitForSelector("nav");
  const dialog = page.locator("[role=dialog][aria-label='Quick add']");

  await page.keyboard.press("q");
  await page.keyboard.type("   ");
  await page.keyboard.press("Enter");
  expect(await dialog.count()).toBe(1);
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });

  await page.click("nav button:has-text('Quick add')");
  await page.keyboard.type("water plants every 3 days after completion");
  await page.keyboard.press("Escape");
  await page.keyboard.press("q");
  expect(await dialog.locator("input").inputValue()).toBe("   water plants every 3 days after completion");
  expect(await dialog.locator("dl.qa-preview dt:text-is('Repeats') + dd").textContent()).toBe("after completion");
  await page.waitForTimeout(200);
  expect(server.requests.filter((r) => r.method === "POST")).toEqual([]);
});
