// The road of one quick add, in Chromium with the fake host bridge: sign in on the connect screen,
// open the dialog, see the preview, press Enter, and follow the line to the server, through the
// stream and the pull, into the task list. The desktop version of this road is
// e2e/desktop-road-quick-add.test.ts; when only that one fails, the shell is the broken layer.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import type { AppPage } from "../testing/app-page";
import { browserSuite } from "../testing/browser-suite";
import { quickAddRoadSeed } from "../testing/road-seed";
import type { LoggedRequest, PlanningServer } from "../testing/planning-server";

const suite = browserSuite();

const seed = quickAddRoadSeed;

const UUID_V7 = /^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const server = () => suite.server({ seed });

async function signIn(s: PlanningServer, timezoneId: string): Promise<AppPage> {
  const app = await suite.open(s, { session: null, timezoneId, noWait: true });
  const { page } = app;
  await page.waitForSelector("form.login");
  await page.fill("input[aria-label='Server URL']", s.url);
  await page.fill("input[aria-label='API token']", s.token);
  await page.click("form.login button[type=submit]");
  await page.waitForFunction(() => document.querySelector(".status")?.textContent === "live");
  // The frame's own GET /v1/me has answered once the user's zone is known to the server log.
  await s.waitForRequest("GET", "/v1/me");
  return app;
}

const dialog = "[role=dialog][aria-label='Quick add']";

/** The preview's description list as term → description, with the warning rows under "warn". */
async function preview(page: Page): Promise<Record<string, string | string[]>> {
  return page.$eval("dl.qa-preview", (dl) => {
    const out: Record<string, string | string[]> = {};
    const warn: string[] = [];
    let term: string | null = null;
    for (const el of Array.from(dl.children)) {
      const text = (el.textContent ?? "").trim();
      if (el.tagName === "DT") term = text;
      else if (el.tagName === "DD") {
        if (el.classList.contains("warn")) warn.push(text);
        else if (term !== null) out[term] = text;
        term = null;
      }
    }
    if (warn.length) out.warn = warn;
    return out;
  });
}

/** The frame's message line, without its close button. */
const writeError = (page: Page) =>
  page.$eval("main p.write-error", (p) => p.firstChild?.textContent ?? null).catch(() => null);

const quickAdds = (s: PlanningServer) => s.requests.filter((r) => r.method === "POST" && r.path === "/v1/quick-add");
const indexOf = (s: PlanningServer, r: LoggedRequest) => s.requests.indexOf(r);

describe("the road of one quick add", () => {
  test("hotkey → dialog → preview → Enter → one POST → stream event → pull → task in the list", async () => {
    const s = await server();
    // The preview reads the line in the user's zone and shows it in the machine's: the same here.
    const app = await signIn(s, "America/New_York");
    const { page } = app;

    // The global hotkey opens the dialog and asks the host to show and focus the window.
    expect(await app.pressHotkey("Pressed")).toBe(1);
    await page.waitForSelector(dialog);
    const calls = (await app.hostCalls()).map((c) => `${c.command} ${JSON.stringify(c.args)}`);
    expect(calls).toContain('plugin:window|show {"label":"main"}');
    expect(calls).toContain('plugin:window|set_focus {"label":"main"}');
    expect(await page.evaluate(() => document.activeElement?.closest("[aria-label='Quick add']") !== null)).toBe(true);

    const line = "  dentist next Tue 3pm @Family  ";
    await page.keyboard.type(line);
    await page.waitForSelector("dl.qa-preview", { timeout: 5000 });
    const shown = await preview(page);
    expect(shown.Title).toBe("dentist");
    expect(shown.Calendar).toBe("Family");
    expect(shown.Due).toMatch(/\bTue\b/);
    expect(shown.Due).toMatch(/3:00\sPM/);
    expect(shown.warn).toBeUndefined();
    // The preview is local: typing sent nothing.
    expect(quickAdds(s)).toHaveLength(0);

    const before = s.requests.length;
    await page.keyboard.press("Enter");
    await page.waitForSelector(dialog, { state: "detached" });

    const post = await s.waitForRequest("POST", "/v1/quick-add");
    expect(post.body).toEqual({ text: "dentist next Tue 3pm @Family", commit: true, timezone: "America/New_York" });
    expect(post.headers["idempotency-key"]).toMatch(UUID_V7);
    expect(post.headers.authorization).toBe(`Bearer ${s.token}`);

    // The server's stream event after the write starts a pull, which brings the new task.
    await expect
      .poll(() =>
        s.requests
          .slice(before)
          .some((r) => r.method === "GET" && r.path === "/v1/sync" && indexOf(s, r) > indexOf(s, post)),
      )
      .toBe(true);
    const pull = s.requests.find(
      (r) => r.method === "GET" && r.path === "/v1/sync" && indexOf(s, r) > indexOf(s, post),
    )!;
    expect(pull.query.get("since")).not.toBeNull();

    await page.click("nav >> text=Tasks");
    await page.waitForSelector("ul.tasks li >> text=dentist next Tue 3pm @Family");
    // The cursor moved, so the agenda window was fetched again after the pull.
    expect(
      s.requests.some((r) => r.method === "GET" && r.path === "/v1/events" && indexOf(s, r) > indexOf(s, pull)),
    ).toBe(true);
    expect(quickAdds(s)).toHaveLength(1);
  });

  const openers: Array<[string, (app: AppPage) => Promise<unknown>]> = [
    ["the q key", (app) => app.page.keyboard.press("q")],
    ["the navigation button", (app) => app.page.click("nav button:has-text('Quick add')")],
    ["the global hotkey", (app) => app.pressHotkey("Pressed")],
  ];

  test.each(openers)(
    "%s opens the dialog, and each committed line is one post with its own key",
    async (_name, openDialog) => {
      const s = await server();
      // The machine runs in Berlin and the user lives in New York: the posts carry the user's zone.
      const app = await signIn(s, "Europe/Berlin");
      const { page } = app;
      for (const text of ["buy milk", "call mum tomorrow @Work"]) {
        await openDialog(app);
        await page.waitForSelector(dialog);
        await page.keyboard.type(text);
        await page.keyboard.press("Enter");
        await page.waitForSelector(dialog, { state: "detached" });
        await page.click("nav >> text=Tasks");
        await page.waitForSelector(`ul.tasks li >> text=${text}`);
        await page.click("nav >> text=Agenda");
      }
      const posts = quickAdds(s);
      expect(posts.map((p) => p.body)).toEqual([
        { text: "buy milk", commit: true, timezone: "America/New_York" },
        { text: "call mum tomorrow @Work", commit: true, timezone: "America/New_York" },
      ]);
      const keys = posts.map((p) => p.headers["idempotency-key"]);
      for (const k of keys) expect(k).toMatch(UUID_V7);
      expect(new Set(keys).size).toBe(2);
    },
  );

  test("a blank line sends nothing and leaves the dialog open; a refused line comes back with the reason", async () => {
    const s = await server();
    const app = await signIn(s, "Europe/Berlin");
    const { page } = app;
    await page.keyboard.press("q");
    await page.waitForSelector(dialog);
    await page.keyboard.type("   ");
    await page.keyboard.press("Enter");
    await page.waitForTimeout(200);
    expect(await page.$(dialog)).not.toBeNull();
    expect(quickAdds(s)).toHaveLength(0);

    s.script("POST", "/v1/quick-add", { status: 500, body: { code: "boom", detail: "server broke" } });
    await page.keyboard.press("Control+a");
    await page.keyboard.type("refused line");
    await page.keyboard.press("Enter");
    // The dialog closes at once, without waiting for the answer.
    await page.waitForSelector(dialog, { state: "detached" });
    await s.waitForRequest("POST", "/v1/quick-add");
    await expect.poll(() => writeError(page)).toBe("Quick add not sent: server broke (boom)");
    expect(await page.textContent(".status")).toBe("live");

    // The line is back in the field, previewed, and goes through with the next Enter.
    await page.keyboard.press("q");
    await page.waitForSelector(dialog);
    expect(await page.inputValue(`${dialog} input`)).toBe("refused line");
    await page.waitForSelector("dl.qa-preview");
    await page.keyboard.press("Enter");
    await page.click("nav >> text=Tasks");
    await page.waitForSelector("ul.tasks li >> text=refused line");
    expect(quickAdds(s).map((p) => p.body)).toEqual([
      { text: "refused line", commit: true, timezone: "America/New_York" },
      { text: "refused line", commit: true, timezone: "America/New_York" },
    ]);
    await page.click("main p.write-error button");
    expect(await page.$("main p.write-error")).toBeNull();
  });

  test("an unanswered line comes back; one refused while a new line is typed is kept in the message", async () => {
    const s = await server();
    const app = await signIn(s, "Europe/Berlin");
    const { page } = app;

    // Enough for every try: the browser sends a request again on each idle connection that drops it.
    s.script("POST", "/v1/quick-add", ...Array.from({ length: 10 }, () => ({ drop: true })));
    await page.keyboard.press("q");
    await page.keyboard.type("dropped line");
    await page.keyboard.press("Enter");
    await expect
      .poll(() => writeError(page))
      .toBe("Quick add not answered: the server may already have added the line.");
    s.clearScripts();
    await page.keyboard.press("q");
    expect(await page.inputValue(`${dialog} input`)).toBe("dropped line");
    await page.keyboard.press("Escape");

    s.script("POST", "/v1/quick-add", { status: 503, hold: "answer" });
    await page.keyboard.press("q");
    await page.keyboard.press("Control+a");
    await page.keyboard.type("held line");
    await page.keyboard.press("Enter");
    await expect.poll(() => s.held()).toEqual(["answer"]);
    await page.keyboard.press("q");
    await page.keyboard.type("new line");
    s.release("answer");
    await expect.poll(() => writeError(page)).toBe("Quick add not sent: Request failed (503) — “held line”");
    expect(await page.inputValue(`${dialog} input`)).toBe("new line");
  });

  test("a line the server added but answered too late: sent again unchanged, it makes one task", async () => {
    const s = await server();
    const app = await signIn(s, "Europe/Berlin");
    const { page } = app;
    // The page's clock, so that the 30 s of the write pass at once.
    await page.clock.install();

    s.script("POST", "/v1/quick-add", { applied: true, hold: "late" });
    await page.keyboard.press("q");
    await page.waitForSelector(dialog);
    await page.keyboard.type("book flights");
    await page.keyboard.press("Enter");
    await s.waitForRequest("POST", "/v1/quick-add");
    const tasks = () => [...s.db.tasks.values()].filter((t) => t.title === "book flights");
    expect(tasks()).toHaveLength(1); // added, though the answer is held back

    await page.clock.fastForward(29_000);
    expect(await writeError(page)).toBeNull();
    await page.clock.fastForward(1_000);
    await expect
      .poll(() => writeError(page))
      .toBe("Quick add not answered: the server may already have added the line.");

    // The line is back in the field; Enter sends the same request again, under the same key.
    await page.keyboard.press("q");
    await page.waitForSelector(dialog);
    expect(await page.inputValue(`${dialog} input`)).toBe("book flights");
    await page.keyboard.press("Enter");
    await expect.poll(() => quickAdds(s).length).toBe(2);
    const [first, again] = quickAdds(s);
    expect(again.headers["idempotency-key"]).toBe(first.headers["idempotency-key"]);
    expect(again.body).toEqual(first.body);

    await page.click("nav >> text=Tasks");
    await page.waitForSelector("ul.tasks li >> text=book flights");
    expect(tasks()).toHaveLength(1);
    expect(await page.locator("ul.tasks li", { hasText: "book flights" }).count()).toBe(1);
  });

  test("on a machine in another zone: the preview on the machine's clock, one post of the trimmed line", async () => {
    const s = await server();
    // The machine's zone differs from the user's: the commit must carry the user's.
    const app = await suite.open(s, { timezoneId: "Europe/Berlin" });
    const { page } = app;
    await page.waitForFunction(() => document.querySelector(".status")?.textContent === "live");

    await page.keyboard.press("q");
    const box = page.locator(dialog);
    await box.waitFor();
    expect(await page.evaluate(() => document.activeElement?.tagName)).toBe("INPUT");
    await page.keyboard.type("  buy milk tomorrow 3pm @Family  ");

    const term = (name: string) => box.locator(`dl.qa-preview dt:text-is("${name}") + dd`);
    await expect.poll(() => term("Title").textContent()).toBe("buy milk");
    await expect.poll(() => term("Calendar").textContent()).toBe("Family");
    // 15:00 in New York is 21:00 on the machine's clock in Berlin, once the user's zone has arrived.
    await expect.poll(() => term("Due").textContent(), { timeout: 10_000 }).toMatch(/9:00\sPM/);

    s.clearRequests();
    await page.keyboard.press("Enter");
    await box.waitFor({ state: "detached" });

    await expect.poll(() => s.requests.filter((r) => r.method === "POST").length).toBe(1);
    const post = s.requests.find((r) => r.method === "POST")!;
    expect(post.path).toBe("/v1/quick-add");
    expect(post.body).toEqual({ text: "buy milk tomorrow 3pm @Family", commit: true, timezone: "America/New_York" });
    expect(post.headers["idempotency-key"]).toMatch(UUID_V7);

    // The server's stream event starts a pull; the new task shows in the task list.
    await expect.poll(() => s.requests.some((r) => r.method === "GET" && r.path === "/v1/sync")).toBe(true);
    await page.click("nav button:has-text('Tasks')");
    await page.waitForSelector("ul.tasks .title:text-is('buy milk tomorrow 3pm @Family')");

    // A second commit goes under a fresh key; the reopened dialog starts empty.
    await page.keyboard.press("q");
    await box.waitFor();
    expect(await box.locator("input").inputValue()).toBe("");
    await page.keyboard.type("call mum");
    await page.keyboard.press("Enter");
    await expect.poll(() => s.requests.filter((r) => r.method === "POST").length).toBe(2);
    const keys = s.requests.filter((r) => r.method === "POST").map((r) => r.headers["idempotency-key"]);
    expect(keys[1]).toMatch(UUID_V7);
    expect(keys[1]).not.toBe(keys[0]);
    await page.waitForSelector("ul.tasks .title:text-is('call mum')");
  });

  test("Escape keeps the line; a blank line commits nothing", async () => {
    const s = await server();
    const app = await suite.open(s);
    const { page } = app;
    await page.waitForSelector("nav");
    const box = page.locator(dialog);

    await page.keyboard.press("q");
    await page.keyboard.type("   ");
    await page.keyboard.press("Enter");
    expect(await box.count()).toBe(1);
    await page.keyboard.press("Escape");
    await box.waitFor({ state: "detached" });

    await page.click("nav button:has-text('Quick add')");
    await page.keyboard.type("water plants every 3 days after completion");
    await page.keyboard.press("Escape");
    await page.keyboard.press("q");
    expect(await box.locator("input").inputValue()).toBe("   water plants every 3 days after completion");
    expect(await box.locator("dl.qa-preview dt:text-is('Repeats') + dd").textContent()).toBe("after completion");
    await page.waitForTimeout(200);
    expect(s.requests.filter((r) => r.method === "POST")).toEqual([]);
  });

  test("a long reason wraps inside the main area", async () => {
    const s = await server();
    const app = await signIn(s, "Europe/Berlin");
    const { page } = app;
    s.script("POST", "/v1/quick-add", { status: 422, body: { detail: "x".repeat(5_000) } });
    await page.keyboard.press("q");
    await page.keyboard.type("buy milk");
    await page.keyboard.press("Enter");
    await page.waitForSelector("main p.write-error");
    const [scroll, client] = await page.$eval("main", (m) => [m.scrollWidth, m.clientWidth]);
    expect(scroll).toBeLessThanOrEqual(client);
  });
});
