// The road of a calendar sign-in, in Chromium with the fake host bridge: connect Google in the
// accounts view, the server answers 202 with an authorization address, the host's opener gets it,
// and the return link (delivered by the fake host as the shell would after a second start) brings
// the accounts view forward with its notice and has the replica read again. The desktop version
// of this road is e2e/desktop-road-sign-in.test.ts.
import { describe, expect, test } from "vitest";
import type { AppPage } from "../testing/app-page";
import { browserSuite } from "../testing/browser-suite";
import { signInRoadAccount, signInRoadSeed } from "../testing/road-seed";
import type { LoggedRequest, PlanningServer } from "../testing/planning-server";

const suite = browserSuite();

const account = signInRoadAccount;
const seed = signInRoadSeed;

async function start(): Promise<{ s: PlanningServer; app: AppPage }> {
  const s = await suite.server({ seed });
  const app = await suite.open(s, { noWait: true });
  await app.page.waitForFunction(() => document.querySelector(".status")?.textContent === "live");
  return { s, app };
}

/** Waits until the page has sent nothing for a while: the reads that follow the first pull are in. */
async function quiet(s: PlanningServer): Promise<void> {
  let seen = -1;
  await expect
    .poll(
      () => {
        const same = s.requests.length === seen;
        seen = s.requests.length;
        return same;
      },
      { interval: 300, timeout: 15_000 },
    )
    .toBe(true);
}

const at = (s: PlanningServer, r: LoggedRequest | undefined) => (r ? s.requests.indexOf(r) : -1);
const firstAfter = (s: PlanningServer, from: number, method: string, path: string) =>
  s.requests.find((r, i) => i > from && r.method === method && r.path === path);

/** Delivers a return link and checks the whole answer of the frame to it. */
async function returnWith(app: AppPage, s: PlanningServer, link: string, notice: string, style: "mut" | "warn") {
  const { page } = app;
  // Start on another view: the link must bring the accounts view forward.
  await page.click("nav >> text=Tasks");
  await page.waitForSelector("nav button[aria-current=page]:has-text('Tasks')");
  const from = s.requests.length - 1;
  expect(await app.emitDeepLink(link)).toBe(1);

  await page.waitForSelector("nav button[aria-current=page]:has-text('Accounts')");
  const status = page.locator("[role=status]", { hasText: notice });
  await status.waitFor();
  expect(await status.textContent()).toBe(notice);
  expect(await status.getAttribute("class")).toContain(style);

  // GET /v1/accounts first; once it answered, the cursor reset fetches the agenda window and the
  // undelivered changes again.
  await expect.poll(() => firstAfter(s, from, "GET", "/v1/accounts")).toBeDefined();
  const accounts = firstAfter(s, from, "GET", "/v1/accounts");
  await expect.poll(() => at(s, firstAfter(s, at(s, accounts), "GET", "/v1/events"))).toBeGreaterThan(0);
  await expect.poll(() => at(s, firstAfter(s, at(s, accounts), "GET", "/v1/writes"))).toBeGreaterThan(0);
  expect(s.requests.slice(from + 1).filter((r) => r.method === "GET" && r.path === "/v1/accounts")).toHaveLength(1);

  // The next stream event pulls the change feed from its beginning, without emptying the replica.
  const beforeEmit = s.requests.length - 1;
  s.emit("change");
  await expect.poll(() => firstAfter(s, beforeEmit, "GET", "/v1/sync")).toBeDefined();
  expect(firstAfter(s, beforeEmit, "GET", "/v1/sync")!.query.has("since")).toBe(false);
  await page.waitForSelector("text=Family iCloud");
}

describe("the road of a calendar sign-in", () => {
  test("connect Google → 202 → the opener gets the address → the return link → notice, /v1/accounts, refetch", async () => {
    const { s, app } = await start();
    const { page } = app;
    await page.click("nav >> text=Accounts");
    await page.click("button:has-text('Continue')");

    const connect = await s.waitForRequest("POST", "/v1/accounts/connect");
    expect(connect.body).toEqual({ provider: "google", return_to: "rizori://oauth-done" });
    expect(connect.headers["idempotency-key"]).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-7/);

    // The planning server answers 202 with an authorization address on itself; the host's opener gets it.
    const expected = new URL(`${s.url}/__oauth/google`);
    expected.searchParams.set("return_to", "rizori://oauth-done");
    await expect
      .poll(async () =>
        (await app.hostCalls()).filter((c) => c.command === "plugin:opener|open_url").map((c) => c.args.url),
      )
      .toEqual([expected.toString()]);
    await page.waitForSelector("text=Finish signing in in your browser; this window updates when you return.");

    s.seed({ accounts: [{ ...account, id: "acc-2", provider: "google", display_name: "Work Google" }] });
    await returnWith(
      app,
      s,
      "rizori://oauth-done?account_connected=1",
      "Account connected. Choose which calendars to read in Calendars.",
      "mut",
    );
    await page.waitForSelector("text=Work Google");
  });

  test.each([
    ["rizori://oauth-done?error=access_denied", "Couldn't link the account (access denied).", "warn"],
    [
      "rizori://oauth-done?error=&account_connected=1",
      "Account connected. Choose which calendars to read in Calendars.",
      "mut",
    ],
    ["rizori://oauth-done", "Returned from sign-in.", "mut"],
  ] as const)("the return link %s reads %s", async (link, notice, style) => {
    const { s, app } = await start();
    await returnWith(app, s, link, notice, style);
  });

  test("a second return replaces the notice and reads the accounts again", async () => {
    const { s, app } = await start();
    await returnWith(
      app,
      s,
      "rizori://oauth-done?error=access_denied",
      "Couldn't link the account (access denied).",
      "warn",
    );
    await returnWith(
      app,
      s,
      "rizori://oauth-done?account_connected=1",
      "Account connected. Choose which calendars to read in Calendars.",
      "mut",
    );
    expect(await app.page.locator("[role=status]", { hasText: "Couldn't" }).count()).toBe(0);
    expect(s.requests.filter((r) => r.method === "GET" && r.path === "/v1/accounts")).toHaveLength(2);
  });

  test("the cursor is reset only once /v1/accounts has answered, and not when it gets no answer", async () => {
    const { s, app } = await start();
    await quiet(s);
    s.script("GET", "/v1/accounts", { hold: "accounts" }, { drop: true });
    const from = s.requests.length - 1;
    await app.emitDeepLink("rizori://oauth-done?account_connected=1");
    await app.page.waitForSelector("text=Account connected. Choose which calendars to read in Calendars.");
    await expect.poll(() => s.held()).toEqual(["accounts"]);
    await app.page.waitForTimeout(300);
    expect(firstAfter(s, from, "GET", "/v1/events")).toBeUndefined();
    s.release("accounts");
    await expect.poll(() => firstAfter(s, from, "GET", "/v1/events")).toBeDefined();
    await expect.poll(() => firstAfter(s, from, "GET", "/v1/writes")).toBeDefined();

    // A request that gets no answer leaves the cursor alone: no refetch follows it.
    const again = s.requests.length - 1;
    await app.emitDeepLink("rizori://oauth-done?error=access_denied");
    await app.page.waitForSelector("text=Couldn't link the account (access denied).");
    await expect.poll(() => firstAfter(s, again, "GET", "/v1/accounts")).toBeDefined();
    await app.page.waitForTimeout(300);
    expect(firstAfter(s, again, "GET", "/v1/events")).toBeUndefined();
  });
});
