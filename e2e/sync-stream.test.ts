// The sync run in real Chromium: the page's own fetch and EventSource against the planning server.
import { afterAll, beforeAll, expect, test } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launchBrowser } from "../testing/browser";
import { startPlanningServer, type PlanningServer } from "../testing/planning-server";
import { serveSyncHarness, type SyncHarnessPage } from "../testing/sync-harness-page";

let site: SyncHarnessPage;
let browser: Browser;
let server: PlanningServer;

beforeAll(async () => {
  site = await serveSyncHarness();
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await site?.close();
});

async function openRun(page: Page) {
  await page.goto(site.url + "/");
  await page.waitForFunction(() => "syncHarness" in window);
  await page.evaluate(
    ({ url, token }) => {
      const h = (window as any).syncHarness;
      const store = new h.SyncStore();
      const storage = window.localStorage;
      const stop = h.startSync({
        api: h.createApiClient({ baseUrl: url, token }),
        store,
        baseUrl: url,
        token,
        storage,
      });
      (window as any).run = { store, stop };
    },
    { url: server.url, token: server.token },
  );
}

const taskTitles = (page: Page) =>
  page.evaluate(() => [...(window as any).run.store.getState().entities.task.values()].map((t: any) => t.title));

test("a write on the server reaches the replica through the page's event stream", async () => {
  server = await startPlanningServer({ seed: { tasks: [{ id: "t1", title: "Seeded", status: "open" }] } });
  const page = await browser.newPage();
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  try {
    await openRun(page);
    await page.waitForFunction(() => (window as any).run.store.getState().status === "live");
    expect(await taskTitles(page)).toEqual(["Seeded"]);
    // the stream opens only after the first pull, and exactly once
    await expect.poll(() => server.streams(), { timeout: 10000 }).toBe(1);
    const streamRequest = server.requests.find((r) => r.path === "/v1/stream")!;
    expect(streamRequest.query.get("access_token")).toBe(server.token);
    expect(await page.evaluate(() => localStorage.getItem("rizori.cursor"))).toBe(
      await page.evaluate(() => (window as any).run.store.getState().cursor),
    );

    const syncsBefore = server.requests.filter((r) => r.path === "/v1/sync").length;
    const answer = await fetch(`${server.url}/v1/tasks`, {
      method: "POST",
      headers: {
        authorization: `Bearer ${server.token}`,
        "content-type": "application/json",
        "idempotency-key": "e2e-write-1",
      },
      body: JSON.stringify({ title: "Written on the server" }),
    });
    expect(answer.status).toBe(201);

    await page.waitForFunction(
      () =>
        [...(window as any).run.store.getState().entities.task.values()].some(
          (t: any) => t.title === "Written on the server",
        ),
      undefined,
      { timeout: 10000 },
    );
    expect(await taskTitles(page)).toEqual(["Seeded", "Written on the server"]);
    expect(server.requests.filter((r) => r.path === "/v1/sync").length).toBeGreaterThan(syncsBefore);
    await page.waitForFunction(() => (window as any).run.store.getState().status === "live");

    // stopping closes the stream
    await page.evaluate(() => (window as any).run.stop());
    await expect.poll(() => server.streams(), { timeout: 10000 }).toBe(0);
    expect(errors).toEqual([]);
  } finally {
    await page.close();
    await server.close();
  }
});

test("a stream refused with a wrong token shows offline without text", async () => {
  server = await startPlanningServer();
  // the feed answers, the stream does not accept the token
  server.script("GET", "/v1/stream", { status: 401, body: { code: "unauthorized" } });
  const page = await browser.newPage();
  try {
    await openRun(page);
    await page.waitForFunction(() => {
      const s = (window as any).run.store.getState();
      return s.status === "offline";
    });
    expect(await page.evaluate(() => (window as any).run.store.getState().error)).toBeNull();
    await page.evaluate(() => (window as any).run.stop());
  } finally {
    await page.close();
    await server.close();
  }
});
