// In real Chromium: a reconnect refused with 503 closes the page's EventSource for good; the sync
// run opens a new stream and live updates come back. And no feed answer is kept by the browser.
import { afterAll, beforeAll, expect, test } from "vitest";
import type { Browser, Page } from "playwright-core";
import { launchBrowser } from "../testing/browser";
import { startPlanningServer, type PlanningServer, type PlanningServerOptions } from "../testing/planning-server";
import { serveSyncHarness, type SyncHarnessPage } from "../testing/sync-harness-page";

let site: SyncHarnessPage;
let browser: Browser;

beforeAll(async () => {
  site = await serveSyncHarness();
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await site?.close();
});

async function openRun(page: Page, server: PlanningServer) {
  await page.goto(site.url + "/");
  await page.waitForFunction(() => "syncHarness" in window);
  await page.evaluate(
    ({ url, token }) => {
      const h = (window as any).syncHarness;
      const store = new h.SyncStore();
      const statuses: string[] = [];
      store.subscribe(() => {
        const s = store.getState().status;
        if (statuses[statuses.length - 1] !== s) statuses.push(s);
      });
      const stop = h.startSync({ api: h.createApiClient({ baseUrl: url, token }), store, baseUrl: url, token });
      (window as any).run = { store, stop, statuses };
    },
    { url: server.url, token: server.token },
  );
  await page.waitForFunction(() => (window as any).run.store.getState().status === "live");
  await expect.poll(() => server.streams(), { timeout: 10000 }).toBe(1);
}

async function withRun(opts: PlanningServerOptions, body: (page: Page, server: PlanningServer) => Promise<void>) {
  const server = await startPlanningServer(opts);
  const page = await browser.newPage();
  const errors: string[] = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  try {
    await openRun(page, server);
    await body(page, server);
    await page.evaluate(() => (window as any).run.stop());
    await expect.poll(() => server.streams(), { timeout: 10000 }).toBe(0);
    expect(errors).toEqual([]);
  } finally {
    await page.close();
    server.release();
    await server.close();
  }
}

async function postTask(server: PlanningServer, title: string) {
  const answer = await fetch(`${server.url}/v1/tasks`, {
    method: "POST",
    headers: {
      authorization: `Bearer ${server.token}`,
      "content-type": "application/json",
      "idempotency-key": `e2e-${title}`,
    },
    body: JSON.stringify({ title }),
  });
  expect(answer.status).toBe(201);
}

const hasTask = (page: Page, title: string) =>
  page.waitForFunction(
    (t) => [...(window as any).run.store.getState().entities.task.values()].some((task: any) => task.title === t),
    title,
    { timeout: 20000 },
  );

test("a reconnect answered 503 closes the page's stream; a new one opens and live updates come back", async () => {
  // A short reconnection time, so the page's own reconnect comes at once and is the one refused.
  await withRun({ streamRetryMs: 100 }, async (page, server) => {
    server.refuseStreams(1);
    server.cutStreams();
    await page.waitForFunction(() => (window as any).run.store.getState().status === "offline", undefined, {
      timeout: 10000,
    });
    // The refused reconnect was answered, and the run opened a stream of its own after it.
    await expect.poll(() => server.requests.filter((r) => r.path === "/v1/stream").length, { timeout: 15000 }).toBe(3);
    await expect.poll(() => server.streams(), { timeout: 15000 }).toBe(1);
    await page.waitForFunction(() => (window as any).run.store.getState().status === "live", undefined, {
      timeout: 15000,
    });

    await postTask(server, "After the restart");
    await hasTask(page, "After the restart");
    const statuses: string[] = await page.evaluate(() => (window as any).run.statuses);
    expect(statuses.slice(statuses.indexOf("offline"))).toContain("live");
  });
});

test("feed answers that the server lets browsers keep still reach the server on every pull", async () => {
  await withRun({ feedMaxAge: 600 }, async (page, server) => {
    const cursor: string = await page.evaluate(() => (window as any).run.store.getState().cursor);
    const asked = () => server.requests.filter((r) => r.path === "/v1/sync" && r.query.get("since") === cursor).length;
    // Nothing changes on the server: each pull asks for the very same address.
    await expect.poll(asked, { timeout: 10000 }).toBeGreaterThan(0); // the stream's ready
    await page.waitForFunction(() => (window as any).run.store.getState().status === "live");
    for (let n = 0; n < 2; n++) {
      const before = asked();
      server.emit("change");
      await expect.poll(asked, { timeout: 10000 }).toBeGreaterThan(before);
      await page.waitForFunction(() => (window as any).run.store.getState().status === "live");
    }

    // The same for a 410 that may be kept: the pulls after it reach the server and read the feed again.
    server.expireCursors();
    const before = asked();
    server.emit("change");
    await expect.poll(asked, { timeout: 10000 }).toBeGreaterThan(before);
    await page.waitForFunction(() => (window as any).run.store.getState().status === "live");
    await postTask(server, "After the expiry");
    await hasTask(page, "After the expiry");
  });
});
