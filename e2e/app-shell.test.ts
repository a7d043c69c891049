import { describe, expect, test } from "vitest";
import { DateTime } from "luxon";
import type { AppPage } from "../testing/app-page";
import { browserSuite } from "../testing/browser-suite";
import type { Account, Calendar, Event } from "../src/data/types";

const { server, open } = browserSuite();

const account: Account = { id: "a1", provider: "google", display_name: "Work", status: "active" };
const calendar: Calendar = {
  id: "c1",
  name: "Work",
  color: "#3a7",
  read_enabled: true,
  writable: true,
  is_default_write_target: true,
};
function eventInWindow(id: string, title: string, hoursFromNow = 2): Event {
  const start = new Date(Date.now() + hoursFromNow * 3_600_000);
  return {
    id,
    title,
    start_at: start.toISOString(),
    end_at: new Date(start.getTime() + 3_600_000).toISOString(),
    all_day: false,
    calendar_id: "c1",
  };
}
const pathOf = (url: string) => new URL(url).pathname;

async function untilLive(app: AppPage) {
  await app.page.waitForFunction(() => document.querySelector(".status")?.textContent === "live");
}

describe("cold start with a stored token", () => {
  test("the first requests, the agenda window, idle → syncing → live, and getting started once", async () => {
    const s = await server();
    const app = await open(s, { timezoneId: "Europe/Berlin" });
    await untilLive(app);
    await app.page.waitForSelector("section.start");

    const host = await app.host();
    const first = host.fetches.slice(0, 5);
    expect(first.map((f) => `${f.method} ${pathOf(f.url)}`)).toEqual([
      "GET /v1/sync",
      "GET /v1/me",
      "GET /v1/notification-settings",
      "GET /v1/events",
      "GET /v1/writes",
    ]);
    expect(new URL(first[0].url).search).toBe("?limit=500");

    // The window runs from local midnight in the machine's zone for 14 × 86,400,000 ms.
    const midnight = DateTime.now().setZone("Europe/Berlin").startOf("day").toMillis();
    const query = new URL(first[3].url).searchParams;
    expect([...query.keys()]).toEqual(["start", "end"]);
    expect(query.get("start")).toBe(new Date(midnight).toISOString());
    expect(query.get("end")).toBe(new Date(midnight + 14 * 86_400_000).toISOString());

    // Hotkey and deep-link subscriptions come after the reminders read and before the agenda fetch.
    const register = host.calls.find((c) => c.command === "plugin:global-shortcut|register")!;
    const listen = host.calls.find((c) => c.command === "plugin:event|listen")!;
    expect(register.at).toBeGreaterThanOrEqual(first[2].at);
    expect(listen.at).toBeGreaterThanOrEqual(register.at);
    expect(first[3].at).toBeGreaterThanOrEqual(listen.at);
    // A link that started the program is never asked for.
    expect(host.calls.map((c) => c.command)).not.toContain("plugin:deep-link|get_current");
    expect(host.calls.map((c) => c.command).slice(0, 2)).toEqual([
      "plugin:global-shortcut|register",
      "plugin:event|listen",
    ]);

    expect(host.statusHistory.slice(0, 3)).toEqual(["idle", "syncing", "live"]);
    expect(await app.page.getAttribute("nav button[aria-current=page]", "aria-current")).toBe("page");
    expect(await app.page.textContent("nav button[aria-current=page]")).toBe("Getting started · 4");

    // Once per frame: back to the agenda, another pull reaches live again, and the view stays.
    await app.page.click("nav >> text=Agenda");
    await app.page.waitForSelector("p.notice");
    s.emit("change");
    await app.page.waitForFunction(() => {
      const h = (window as any).__fakeHost.state().statusHistory as string[];
      return h.length >= 5 && h[h.length - 1] === "live";
    });
    expect(await app.page.textContent("nav button[aria-current=page]")).toBe("Agenda");
  });

  test("with the required steps done the agenda stays and shows no setup notice", async () => {
    const s = await server({
      seed: { accounts: [account], calendars: [calendar], events: [eventInWindow("e1", "Standup")] },
    });
    const app = await open(s);
    await untilLive(app);
    await app.page.waitForSelector("text=Standup");
    expect(await app.page.textContent("nav button[aria-current=page]")).toBe("Agenda");
    expect(await app.page.$("p.notice")).toBeNull();
    // Two optional steps left: write target is done, reminders are not.
    expect(await app.page.textContent("nav button >> nth=0")).toBe("Getting started · 1");
  });

  test("a token the server refuses: a line above the views that outlives the stream's error and signs out", async () => {
    const s = await server();
    const app = await open(s, { session: { token: "rizori_revoked", url: s.url } });
    const { page } = app;
    // The stream is refused too, which rewrites the status line to "offline" alone.
    await page.waitForFunction(() => document.querySelector(".status")?.textContent === "offline");
    expect((await app.host()).statusHistory).toContain("offline: sync failed: 401");
    const line = page.locator("main > p.warn[role=alert]");
    expect(await line.textContent()).toBe("The server refused the stored token (401). Sign out");
    // Nothing is claimed about setup: no pull has completed.
    expect(await page.$("p.notice")).toBeNull();
    expect(await page.textContent("nav button >> nth=0")).toBe("Getting started");
    await line.getByRole("button", { name: "Sign out" }).click();
    await page.waitForSelector("form.login");
    expect(await page.getByLabel("Server URL").inputValue()).toBe(s.url);
  });
});

describe("connect flow", () => {
  test("normalised on blur, one check at a time, the error, then a session that survives a reload", async () => {
    const s = await server();
    const app = await open(s, { session: null });
    const { page } = app;
    const address = page.getByLabel("Server URL");
    const port = new URL(s.url).port;
    await address.fill(`  127.0.0.1:${port}// `);
    await page.getByLabel("API token").focus();
    expect(await address.inputValue()).toBe(`http://127.0.0.1:${port}`);

    s.script("GET", "/v1/me", { hold: "me", status: 401, body: { code: "unauthorized" } });
    s.clearRequests();
    await page.getByLabel("API token").fill(`  ${s.token}  `);
    await page.getByLabel("API token").press("Enter");
    const button = page.locator("form.login button[type=submit]");
    await expect.poll(() => button.textContent()).toBe("Checking…");
    expect(await button.isDisabled()).toBe(true);
    await page.getByLabel("API token").press("Enter");
    await page.waitForTimeout(150);
    expect(s.requests.filter((r) => r.method === "GET" && r.path === "/v1/me")).toHaveLength(1);

    s.release("me");
    await page.waitForSelector("form.login [role=alert]");
    expect(await page.textContent("form.login [role=alert]")).toBe(
      "The server didn't accept that token. It may be revoked or mistyped.",
    );
    expect(await button.textContent()).toBe("Connect");
    expect(await page.getByLabel("API token").inputValue()).toBe(`  ${s.token}  `);

    await button.click();
    await page.waitForSelector("nav");
    expect(
      await page.evaluate(() => [localStorage.getItem("rizori.token"), localStorage.getItem("rizori.url")]),
    ).toEqual([s.token, `http://127.0.0.1:${port}`]);

    s.clearRequests();
    await page.reload();
    await page.waitForSelector("nav");
    await untilLive(app);
    expect(await page.$("form.login")).toBeNull();
  });

  test("the install box asks for installation when the query holds install=1", async () => {
    const app = await open(null, { session: null, query: "?install=1" });
    // In the desktop shell the hint itself stays silent.
    expect(await app.page.textContent(".install-box")).toBe("Install Rizori on this device, then sign in.");
  });
});

describe("sign out and sign in with another token", () => {
  test("the old stream closes, hotkey and listener are released, the address is kept, the new frame gets the keys", async () => {
    const first = await server();
    const second = await server();
    const app = await open(first);
    const { page } = app;
    await untilLive(app);
    await expect.poll(() => first.streams()).toBe(1);

    await page.click("text=Change server / sign out");
    await page.waitForSelector("form.login");
    await expect.poll(() => first.streams()).toBe(0);
    const afterSignOut = await app.host();
    const commands = afterSignOut.calls.map((c) => c.command);
    expect(commands).toContain("plugin:global-shortcut|unregister");
    expect(commands).toContain("plugin:event|unlisten");
    expect(afterSignOut.listeners).toEqual([]);
    expect(afterSignOut.shortcuts).toEqual([]);
    expect(
      await page.evaluate(() => [
        localStorage.getItem("rizori.token"),
        localStorage.getItem("rizori.url"),
        localStorage.getItem("rizori.cursor"),
      ]),
    ).toEqual([null, first.url, null]);
    expect(await page.getByLabel("Server URL").inputValue()).toBe(first.url);
    expect(await page.getByLabel("API token").inputValue()).toBe("");

    await page.getByLabel("Server URL").fill(second.url);
    await page.getByLabel("API token").fill(second.token);
    await page.click("form.login button[type=submit]");
    await page.waitForSelector("nav");
    await untilLive(app);
    await expect.poll(() => second.streams()).toBe(1);
    expect(first.streams()).toBe(0);

    const now = await app.host();
    expect(now.shortcuts).toHaveLength(1);
    expect(now.listeners).toHaveLength(1);
    expect(await app.pressHotkey()).toBe(1);
    await page.waitForSelector("[role=dialog][aria-label='Quick add']");
    expect(await app.emitDeepLink("rizori://oauth-done?account_connected=1")).toBe(1);
    await expect
      .poll(() => second.requests.filter((r) => r.method === "GET" && r.path === "/v1/accounts").length)
      .toBe(1);
    expect(first.requests.filter((r) => r.method === "GET" && r.path === "/v1/accounts")).toHaveLength(0);
  });
});

describe("deep link", () => {
  test.each([
    ["rizori://oauth-done?error=access_denied", "Couldn't link the account (access denied)."],
    ["rizori://oauth-done?account_connected=1", "Account connected. Choose which calendars to read in Calendars."],
    ["rizori://oauth-done?error=&x=1", "Returned from sign-in."],
    [
      "rizori://oauth-done?error=" + encodeURIComponent("Your account is locked. Call +1 555 0100 now."),
      "Couldn't link the account.",
    ],
    ["not a link", "Returned from sign-in."],
  ])("%s: the notice, then /v1/accounts, then the agenda and the writes again", async (link, notice) => {
    const s = await server({ seed: { accounts: [account], calendars: [calendar] } });
    const app = await open(s);
    const { page } = app;
    await untilLive(app);
    const before = (await app.fetches()).length;

    expect(await app.emitDeepLink(link)).toBe(1);
    await page.waitForSelector(`text=${notice}`);
    expect(await page.textContent("nav button[aria-current=page]")).toMatch(/^Accounts/);
    await expect
      .poll(async () => (await app.fetches()).slice(before).map((f) => pathOf(f.url)))
      .toEqual(["/v1/accounts", "/v1/events", "/v1/writes"]);
  });

  test("text from the link is shown as text, never as markup", async () => {
    const s = await server();
    const app = await open(s);
    await untilLive(app);
    const hostile = "rizori://oauth-done?error=" + encodeURIComponent('<img src=x onerror="window.__owned=1">');
    await app.emitDeepLink(hostile);
    await app.page.waitForSelector("text=Couldn't link the account");
    expect(await app.page.$("main img")).toBeNull();
    expect(await app.page.evaluate(() => (window as any).__owned)).toBeUndefined();
    // Not an error code: none of the link's text is shown at all.
    expect(await app.page.textContent("main")).toContain("Couldn't link the account.");
    expect(await app.page.textContent("main")).not.toContain("<img");
  });
});

describe("keyboard", () => {
  const cases: Array<[string, string, "Search" | "Quick add" | null, string?]> = [
    ["/", "Slash", "Search"],
    ["Ctrl+k", "Control+k", "Search"],
    ["Meta+k", "Meta+k", "Search"],
    ["Shift+/ (?)", "Shift+Slash", null],
    ["Ctrl+Shift+K", "Control+Shift+K", null],
    ["q", "q", "Quick add"],
    ["Q with Shift", "Shift+Q", null],
    ["Ctrl+q", "Control+q", null],
    ["Meta+q", "Meta+q", null],
    ["k alone", "k", null],
    ["q on a focused button", "q", "Quick add", "button"],
    ["q in a select", "q", "Quick add", "select"],
    ["q in a text field", "q", null, "input"],
    ["/ in a text area", "Slash", null, "textarea"],
  ];
  test.each(cases)("%s", async (_name, keys, dialog, focus) => {
    const s = await server({ seed: { accounts: [account], calendars: [calendar] } });
    const app = await open(s);
    const { page } = app;
    await page.waitForSelector("nav");
    if (focus === "button") await page.focus("nav button >> nth=1");
    if (focus) {
      if (focus !== "button") {
        await page.evaluate((tag) => {
          const el = document.createElement(tag);
          if (tag === "select") el.appendChild(document.createElement("option")).textContent = "one";
          el.id = "probe";
          document.querySelector("main")!.appendChild(el);
        }, focus);
        await page.focus("#probe");
      }
    } else {
      await page.focus("body");
    }
    await page.keyboard.press(keys);
    await page.waitForTimeout(100);
    const shown = await page.$$eval("[role=dialog]", (els) => els.map((e) => e.getAttribute("aria-label")));
    expect(shown).toEqual(dialog ? [dialog] : []);
    if (dialog) {
      // The key that opened a dialog is not typed into it.
      expect(await page.inputValue(`[role=dialog][aria-label='${dialog}'] :is(input, textarea)`)).toBe("");
    }
  });

  test("the hotkey while search is open opens quick add as well, quick add above", async () => {
    const s = await server();
    const app = await open(s);
    await app.page.waitForSelector("nav");
    await app.page.keyboard.press("Slash");
    await app.page.waitForSelector("[role=dialog][aria-label='Search']");
    await app.pressHotkey();
    await app.page.waitForSelector("[role=dialog][aria-label='Quick add']");
    const labels = await app.page.$$eval("[role=dialog]", (els) => els.map((e) => e.getAttribute("aria-label")));
    expect(labels).toEqual(["Search", "Quick add"]);
    const calls = (await app.hostCalls()).map((c) => c.command);
    expect(calls.slice(-2)).toEqual(["plugin:window|show", "plugin:window|set_focus"]);
  });
});

describe("stylesheet", () => {
  test("light and dark schemes through the media query; the scrim stays; no panel means a zero third column", async () => {
    const s = await server({
      seed: { accounts: [account], calendars: [calendar], events: [eventInWindow("e1", "Review")] },
    });
    const app = await open(s);
    const { page } = app;
    await untilLive(app);
    const tokens = () =>
      page.evaluate(() => {
        const cs = getComputedStyle(document.documentElement);
        return ["--bg", "--fg", "--mut", "--line", "--acc", "--warn"].map((t) => cs.getPropertyValue(t).trim());
      });
    expect(await tokens()).toEqual(["#14161a", "#d9dde3", "#8a919c", "#262a31", "#6aa9ff", "#e0a050"]);
    await page.emulateMedia({ colorScheme: "light" });
    expect(await tokens()).toEqual(["#fafaf9", "#1d2024", "#6b7280", "#e3e5e8", "#1d62d6", "#8f5400"]);
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe("rgb(250, 250, 249)");

    await page.keyboard.press("Slash");
    const scrim = await page.$eval(".qa-overlay", (e) => getComputedStyle(e).backgroundColor);
    expect(scrim).toBe("rgba(0, 0, 0, 0.4)");
    await page.keyboard.press("Escape");

    const columns = () => page.$eval(".app", (e) => getComputedStyle(e).gridTemplateColumns);
    expect(await columns()).toBe("200px 900px 0px");
    await page.click("text=Review");
    await page.waitForSelector("aside.detail");
    expect(await columns()).toBe("200px 560px 340px");
  });

  test("an attention row with two buttons keeps them together at its right end", async () => {
    const write = {
      id: "w1",
      kind: "update",
      event_id: "e1",
      state: "conflict",
      error: { message: "Changed on both sides" },
    };
    const s = await server({
      seed: {
        accounts: [account],
        calendars: [calendar],
        events: [eventInWindow("e1", "Review")],
        writes: [write as any],
      },
    });
    const app = await open(s);
    await untilLive(app);
    await app.page.click("nav >> text=Accounts");
    await app.page.waitForSelector(".orphans li button");
    const [row, retry, keep] = await app.page.$$eval(".orphans li, .orphans li button", (els) =>
      els.map((e) => {
        const r = e.getBoundingClientRect();
        return { left: r.left, right: r.right };
      }),
    );
    expect(keep.right).toBeCloseTo(row.right, 0);
    expect(keep.left - retry.right).toBeCloseTo(10, 0);
  });

  test("a warning in the connect form stays in its single column", async () => {
    const app = await open(null, { session: null });
    await app.page.click("form.login button[type=submit]");
    await app.page.getByLabel("Server URL").fill("");
    await app.page.click("form.login button[type=submit]");
    await app.page.waitForSelector("form.login [role=alert]");
    const [form, warn] = await app.page.$$eval("form.login, form.login [role=alert]", (els) =>
      els.map((e) => e.getBoundingClientRect().left),
    );
    expect(warn).toBe(form);
    expect(await app.page.$eval("form.login", (e) => getComputedStyle(e).gridTemplateColumns.split(" ").length)).toBe(
      1,
    );
  });
});
