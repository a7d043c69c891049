// The accounts view and the calendars table in Chromium against the planning server.
import { createServer, type Server } from "node:http";
import { describe, expect, test } from "vitest";
import type { PlanningServer, SeedData } from "../testing/planning-server";
import { appSite, type AppPage, type OpenAppOptions } from "../testing/app-page";
import { browserSuite } from "../testing/browser-suite";
import type { Account, Calendar, Event, WriteIssue } from "../src/data/types";

const suite = browserSuite();
let server: PlanningServer;
let app: AppPage | null = null;

const account = (over: Partial<Account> = {}): Account => ({
  id: "acc-1",
  provider: "google",
  display_name: "Work Google",
  external_account_id: "work@example.test",
  status: "active",
  last_synced_at: null,
  ...over,
});
const calendar = (over: Partial<Calendar> = {}): Calendar => ({
  id: "cal-1",
  name: "Home",
  color: "#3366ff",
  read_enabled: true,
  writable: true,
  access_role: "owner",
  is_default_write_target: true,
  ...over,
});
const event = (over: Partial<Event> = {}): Event => ({
  id: "ev-1",
  title: "Dentist",
  start_at: new Date(Date.now() + 86_400_000).toISOString(),
  end_at: new Date(Date.now() + 90_000_000).toISOString(),
  all_day: false,
  calendar_id: "cal-1",
  ...over,
});

// Both required set-up steps done, so going live does not switch to the getting-started view.
const ready: SeedData = {
  accounts: [account()],
  calendars: [calendar(), calendar({ id: "cal-2", name: "Work", is_default_write_target: false })],
};

async function start(seed: SeedData = ready, opts: OpenAppOptions = {}) {
  server = await suite.server({ seed });
  app = await suite.open(server, opts);
  await app.page.waitForFunction(() => document.querySelector(".status")?.textContent === "live");
  return app.page;
}

async function go(view: string) {
  await app!.page.locator("nav button", { hasText: new RegExp(`^${view}`) }).click();
}

const formStatus = () => app!.page.locator(".rule-form [role=status]");

/** Makes the host's opener wait for the test before it answers. */
async function holdOpener() {
  await app!.page.evaluate(() => {
    const ipc = (window as any).nativeIpc;
    const invoke = ipc.invoke.bind(ipc);
    (window as any).__openerGo = null;
    ipc.invoke = (command: string, args: unknown) =>
      command === "plugin:opener|open_url"
        ? new Promise((go) => ((window as any).__openerGo = go)).then(() => invoke(command, args))
        : invoke(command, args);
  });
}

describe("connecting an account", () => {
  test("a 202 answer opens the sign-in address through the host's opener; the finish text waits for it", async () => {
    const page = await start();
    await go("Accounts");
    await holdOpener();
    await page.getByRole("button", { name: "Continue" }).click();
    const connect = await server.waitForRequest("POST", "/v1/accounts/connect");
    expect(connect.body).toEqual({ provider: "google", return_to: "rizori://oauth-done" });
    await page.waitForFunction(() => (window as any).__openerGo !== null);
    await page.waitForTimeout(100);
    expect(await formStatus().count()).toBe(0);
    await page.evaluate(() => (window as any).__openerGo());
    await expect
      .poll(() => formStatus().textContent())
      .toBe("Finish signing in in your browser; this window updates when you return.");
    expect(await formStatus().getAttribute("class")).toBe("warn");
    const opened = (await app!.hostCalls()).filter((c) => c.command === "plugin:opener|open_url");
    expect(opened).toHaveLength(1);
    expect(opened[0].args).toEqual({ url: `${server.url}/__oauth/google?return_to=rizori%3A%2F%2Foauth-done` });
  });

  test("an opener that refuses shows nothing and leaves the button ready", async () => {
    const page = await start(ready, { refuse: { "plugin:opener|open_url": "Not allowed to open url" } });
    await go("Accounts");
    await page.getByLabel("Provider").selectOption("microsoft");
    await page.getByRole("button", { name: "Continue" }).click();
    await expect
      .poll(async () => (await app!.hostCalls()).some((c) => c.command === "plugin:opener|open_url"))
      .toBe(true);
    await expect.poll(() => page.getByRole("button", { name: "Continue" }).isEnabled()).toBe(true);
    expect(await formStatus().count()).toBe(0);
  });

  test("an authorization address that is not https is refused and never opened", async () => {
    const page = await start();
    server.script("POST", "/v1/accounts/connect", { status: 202, body: { authorization_url: "javascript:alert(1)" } });
    await go("Accounts");
    await page.getByRole("button", { name: "Continue" }).click();
    await expect
      .poll(() => formStatus().textContent())
      .toBe("The server sent a sign-in address that can't be opened safely.");
    expect((await app!.hostCalls()).some((c) => c.command === "plugin:opener|open_url")).toBe(false);
  });

  test("without a host opener the page itself goes to the sign-in address", async () => {
    server = await suite.server({ seed: ready });
    const site = (await appSite()).url;
    // A plain page: no host bridge, so the platform offers no opener.
    const context = await suite.context();
    await context.addInitScript(
      ([url, token]) => {
        localStorage.setItem("rizori.url", url);
        localStorage.setItem("rizori.token", token);
      },
      [server.url, server.token],
    );
    const page = await context.newPage();
    await page.goto(site + "/");
    await page.waitForFunction(() => document.querySelector(".status")?.textContent === "live");
    const target = `${site}/after-sign-in?state=1`;
    server.script("POST", "/v1/accounts/connect", { status: 202, body: { authorization_url: target } });
    await page.locator("nav button", { hasText: /^Accounts/ }).click();
    await Promise.all([page.waitForURL(target), page.getByRole("button", { name: "Continue" }).click()]);
    expect(page.url()).toBe(target);
  });

  test("a linked CalDAV account shows from the answer at once; only the app password is cleared", async () => {
    const page = await start();
    // Answered by the script, so the account is in no feed: only the connect's own upsert can show it.
    server.script("POST", "/v1/accounts/connect", {
      status: 201,
      body: account({ id: "acc-new", provider: "caldav", display_name: "me@fastmail (caldav)" }),
    });
    await go("Accounts");
    await page.getByLabel("Provider").selectOption("caldav");
    await page.getByLabel("Service").selectOption("fastmail");
    await page.getByLabel("Username").fill(" me@example.test ");
    await page.getByLabel("App password").fill("app-secret");
    await page.getByRole("button", { name: "Connect", exact: true }).click();
    await expect.poll(() => formStatus().textContent()).toBe("Connected. Choose which calendars to read in Calendars.");
    expect(await formStatus().getAttribute("class")).toBe("mut");
    await expect
      .poll(() => page.locator("ul.rules li .title").allTextContents())
      .toEqual(["Work Google", "me@fastmail (caldav)"]);
    expect(await page.getByLabel("App password").inputValue()).toBe("");
    expect(await page.getByLabel("Username").inputValue()).toBe(" me@example.test ");
    const sent = await server.waitForRequest("POST", "/v1/accounts/connect");
    expect(sent.body).toEqual({
      provider: "caldav",
      flavor: "fastmail",
      server_url: "https://caldav.fastmail.com",
      username: " me@example.test ",
      password: "app-secret",
    });
  });

  test("an error answer shows its message and keeps every input", async () => {
    const page = await start();
    server.script("POST", "/v1/accounts/connect", {
      status: 422,
      body: { code: "feed_unreachable", errors: [{ message: "The feed could not be fetched" }] },
    });
    await go("Accounts");
    await page.getByLabel("Provider").selectOption("ics");
    await page.getByLabel("Feed URL").fill("https://feeds.example.test/team.ics");
    await page.getByLabel("Name").fill("Team");
    await page.getByRole("button", { name: "Connect", exact: true }).click();
    await expect.poll(() => formStatus().textContent()).toBe("The feed could not be fetched (feed_unreachable)");
    expect(await formStatus().getAttribute("class")).toBe("warn");
    expect(await page.getByLabel("Feed URL").inputValue()).toBe("https://feeds.example.test/team.ics");
    expect(await page.getByLabel("Name").inputValue()).toBe("Team");
    expect((await server.waitForRequest("POST", "/v1/accounts/connect")).body).toEqual({
      provider: "ics",
      url: "https://feeds.example.test/team.ics",
      name: "Team",
    });
  });

  test.each<[string, "caldav" | "ics", number, string]>([
    ["a linked feed", "ics", 201, "Connect"],
    ["a linked CalDAV account (its password cleared)", "caldav", 201, "App password"],
    ["a refused feed", "ics", 422, "Connect"],
  ])("Connect by Enter on %s: once answered, the focus is back in the form", async (_what, provider, status, next) => {
    const page = await start();
    // Slow enough that the button is disabled under the focus while the answer is out.
    server.script("POST", "/v1/accounts/connect", {
      status,
      body: status === 201 ? account({ id: "acc-new", provider }) : { code: "feed_unreachable" },
      delayMs: 400,
    });
    await go("Accounts");
    await page.getByLabel("Provider").selectOption(provider);
    if (provider === "ics") await page.getByLabel("Feed URL").fill("https://feeds.example.test/team.ics");
    else {
      await page.getByLabel("Username").fill("me@example.test");
      await page.getByLabel("App password").fill("app-secret");
    }
    await page.getByRole("button", { name: "Connect", exact: true }).focus();
    await page.keyboard.press("Enter");
    await formStatus().waitFor();
    await expect
      .poll(() =>
        page.evaluate(() => {
          const e = document.activeElement as HTMLElement;
          const label = e.id ? document.querySelector(`label[for="${e.id}"]`)?.textContent : e.textContent;
          return e.matches(":focus-visible") ? label : `no ring on ${e.tagName}`;
        }),
      )
      .toBe(next);
  });

  // [answer, message]: Confirm disconnect is disabled while its request is out, under the focus.
  test.each<[string, { status: number; body?: unknown; rawBody?: string }, string]>([
    ["500 without a body", { status: 500 }, "Request failed (500)"],
    ["409 with a detail", { status: 409, body: { detail: "The account is syncing" } }, "The account is syncing (409)"],
    ["503 with a page", { status: 503, rawBody: "<html>down</html>" }, "Request failed (503)"],
  ])(
    "a disconnect refused by %s: its message, the account stays, the focus on its Disconnect",
    async (_w, answer, text) => {
      const page = await start({ ...ready, accounts: [account(), account({ id: "acc-2", display_name: "Home" })] });
      server.script("DELETE", "/v1/accounts/acc-1", { ...answer, delayMs: 300 });
      await go("Accounts");
      await page.getByRole("button", { name: "Disconnect" }).first().click();
      await page.getByRole("button", { name: "Confirm disconnect" }).focus();
      await page.keyboard.press("Enter");
      await expect.poll(() => formStatus().textContent()).toBe(text);
      expect(await formStatus().getAttribute("class")).toBe("warn");
      expect(await page.locator("ul.rules li .title").allTextContents()).toEqual(["Work Google", "Home"]);
      await expect
        .poll(() =>
          page.evaluate(() => {
            const e = document.activeElement as HTMLElement;
            const row = e.closest("li")?.querySelector(".title")?.textContent;
            return e.matches(":focus-visible") ? `${e.textContent} of ${row}` : `no ring on ${e.tagName}`;
          }),
        )
        .toBe("Disconnect of Work Google");
    },
  );

  test("a double confirm of a disconnect sends one request", async () => {
    const page = await start();
    server.script("DELETE", "/v1/accounts/acc-1", { status: 204, hold: "bye" });
    await go("Accounts");
    await page.getByRole("button", { name: "Disconnect" }).click();
    const confirm = page.getByRole("button", { name: "Confirm disconnect" });
    await confirm.click();
    await expect.poll(() => server.held()).toEqual(["bye"]);
    await confirm.dispatchEvent("click");
    await confirm.dispatchEvent("click");
    server.release("bye");
    await expect.poll(() => page.locator("ul.rules li .title").allTextContents()).toEqual([]);
    expect(server.requests.filter((r) => r.method === "DELETE")).toHaveLength(1);
  });
});

describe("undelivered changes", () => {
  const writes: WriteIssue[] = [
    { id: "w-1", kind: "update", event_id: "ev-1", state: "conflict", error: { message: "Changed on the calendar" } },
    { id: "w-2", kind: "delete", event_id: "ev-missing", state: "rejected", error: { message: "Forbidden" } },
  ];

  test("Retry and Keep calendar's version post their decision and the list is fetched again", async () => {
    const page = await start({ ...ready, writes, events: [event()] });
    await go("Accounts");
    const box = page.locator(".orphans");
    await expect.poll(() => box.locator("h2").textContent()).toBe("Changes that didn't reach the calendar · 2");
    expect(await box.locator("li > span:first-child").allTextContents()).toEqual([
      "Edit: “Dentist”",
      "Delete: “an event”",
    ]);
    server.clearRequests();
    await box.locator("li").nth(0).getByRole("button", { name: "Retry" }).click();
    await expect.poll(() => box.locator("li").count()).toBe(1);
    expect(server.requests.map((r) => `${r.method} ${r.path}`).filter((r) => !r.startsWith("OPTIONS"))).toEqual(
      expect.arrayContaining(["POST /v1/writes/w-1/retry", "GET /v1/writes"]),
    );
    await box.getByRole("button", { name: "Keep calendar's version" }).click();
    await expect.poll(() => page.locator(".orphans").count()).toBe(0);
    await server.waitForRequest("POST", "/v1/writes/w-2/cancel");
  });
});

describe("the calendars table", () => {
  const box = (label: string) => app!.page.getByLabel(label, { exact: true });

  // [switch, answer]: both switches of the Work calendar start ticked.
  test.each<[string, string, { status: number; body?: unknown }]>([
    ["Read", "read_enabled", { status: 422, body: { code: "invalid_field", detail: "no" } }],
    ["Read", "read_enabled", { status: 204 }],
    ["Write", "writable", { status: 403, body: { code: "calendar_read_only" } }],
    ["Write", "writable", { status: 204 }],
  ])("a %s switch (%s) answered %o snaps back", async (name, field, answer) => {
    await start();
    await go("Calendars");
    server.script("PATCH", "/v1/calendars/cal-2", { ...answer, hold: "switch" });
    const control = box(`${name} Work`);
    expect(await control.isChecked()).toBe(true);
    await control.click();
    await expect.poll(() => server.held()).toEqual(["switch"]);
    expect(await control.isChecked()).toBe(false);
    server.release("switch");
    await expect.poll(() => control.isChecked()).toBe(true);
    expect((await server.waitForRequest("PATCH", "/v1/calendars/cal-2")).body).toEqual({ [field]: false });
  });

  test("the default radio moves at once and moves back on refusal; the selected one sends nothing", async () => {
    await start();
    await go("Calendars");
    server.clearRequests();
    await box("Default Home").click();
    await app!.page.waitForTimeout(200);
    expect(server.requests.filter((r) => r.method === "POST")).toEqual([]);

    server.script("POST", "/v1/calendars/cal-2/default-write-target", {
      status: 422,
      body: { code: "calendar_not_writable" },
      hold: "dwt",
    });
    await box("Default Work").click();
    await expect.poll(() => server.held()).toEqual(["dwt"]);
    expect([await box("Default Home").isChecked(), await box("Default Work").isChecked()]).toEqual([false, true]);
    server.release("dwt");
    await expect.poll(() => box("Default Home").isChecked()).toBe(true);
    expect(await box("Default Work").isChecked()).toBe(false);
  });

  test("a colour that names an address fetches nothing", async () => {
    // A loopback server standing in for a tracker or a device on the local network.
    const hits: string[] = [];
    const beacon: Server = createServer((req, res) => {
      hits.push(req.url ?? "");
      res.writeHead(200, { "content-type": "image/png", "access-control-allow-origin": "*" }).end();
    });
    await new Promise<void>((r) => beacon.listen(0, "127.0.0.1", r));
    const at = `http://127.0.0.1:${(beacon.address() as { port: number }).port}`;
    try {
      const page = await start({
        ...ready,
        calendars: [
          calendar({ color: `url(${at}/plain)` }),
          calendar({ id: "cal-2", name: "Work", is_default_write_target: false, color: `#fff url(${at}/shorthand)` }),
          calendar({ id: "cal-3", name: "Set", is_default_write_target: false, color: `image-set("${at}/set" 1x)` }),
        ],
      });
      await go("Calendars");
      await page.waitForSelector("table.cals tbody tr:nth-child(3) .dot");
      const dots = await page.$$eval("table.cals .dot", (els) => els.map((el) => getComputedStyle(el).backgroundImage));
      expect(dots).toEqual(["none", "none", "none"]);
      // The same page does fetch such an address once it is given as a background, so silence means something.
      await page.evaluate((url) => {
        const probe = document.createElement("span");
        probe.className = "dot";
        probe.style.background = `url(${url}/probe)`;
        document.body.appendChild(probe);
      }, at);
      await expect.poll(() => hits).toEqual(["/probe"]);
    } finally {
      await new Promise<void>((r) => beacon.close(() => r()));
    }
  });

  test("a read-only calendar: Write disabled but shown, its radio disabled when not writable", async () => {
    await start({
      ...ready,
      calendars: [
        calendar(),
        calendar({
          id: "cal-fb",
          name: "Busy",
          access_role: "freebusy",
          writable: true,
          is_default_write_target: false,
        }),
        calendar({
          id: "cal-ro",
          name: "Holidays",
          access_role: "reader",
          writable: false,
          is_default_write_target: false,
          color: null,
        }),
      ],
    });
    await go("Calendars");
    expect([await box("Write Busy").isChecked(), await box("Write Busy").isDisabled()]).toEqual([true, true]);
    expect(await box("Default Busy").isDisabled()).toBe(false);
    expect(await box("Default Holidays").isDisabled()).toBe(true);
    const dot = app!.page.locator("table.cals tbody tr").nth(2).locator(".dot");
    expect(await dot.evaluate((el) => getComputedStyle(el).backgroundColor)).toBe("rgb(136, 136, 136)");
  });
});
