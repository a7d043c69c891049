// The built page and the planning server have different origins; the page must still reach it.
import { afterAll, beforeAll, expect, test } from "vitest";
import type { Browser } from "playwright-core";
import { launchBrowser } from "../testing/browser";
import { serveDist, type StaticServer } from "../testing/static-server";
import { startPlanningServer, type PlanningServer } from "../testing/planning-server";

let site: StaticServer;
let server: PlanningServer;
let browser: Browser;

beforeAll(async () => {
  site = await serveDist();
  server = await startPlanningServer({ seed: { tasks: [{ id: "t1", title: "Seeded", status: "open" }] } });
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
  await site?.close();
});

test("the built page reads, writes and streams across origins", async () => {
  const page = await browser.newPage();
  await page.goto(site.url + "/");
  expect(new URL(site.url).origin).not.toBe(new URL(server.url).origin);

  const result = await page.evaluate(
    async ({ url, token }) => {
      const auth = { Authorization: `Bearer ${token}` };
      const me = await fetch(`${url}/v1/me`, { headers: auth });
      // a write with the headers that force a preflight
      const created = await fetch(`${url}/v1/tasks`, {
        method: "POST",
        headers: { ...auth, "Content-Type": "application/json", "Idempotency-Key": crypto.randomUUID() },
        body: JSON.stringify({ id: "t2", title: "From the page" }),
      });
      const removed = await fetch(`${url}/v1/trigger-rules/none`, { method: "DELETE", headers: auth });
      const events = await new Promise<string[]>((resolve, reject) => {
        const seen: string[] = [];
        const source = new EventSource(`${url}/v1/stream?access_token=${encodeURIComponent(token)}`);
        const timer = setTimeout(() => (source.close(), reject(new Error(`stream gave ${seen}`))), 10000);
        source.addEventListener("ready", () => {
          seen.push("ready");
          fetch(`${url}/v1/quick-add`, {
            method: "POST",
            headers: { ...auth, "Content-Type": "application/json", "Idempotency-Key": crypto.randomUUID() },
            body: JSON.stringify({ text: "Streamed", commit: true, timezone: "UTC" }),
          });
        });
        source.addEventListener("change", () => {
          seen.push("change");
          clearTimeout(timer);
          source.close();
          resolve(seen);
        });
      });
      return {
        me: [me.status, (await me.json()).user.display_name],
        created: [created.status, (await created.json()).title],
        removed: removed.status,
        events,
      };
    },
    { url: server.url, token: server.token },
  );

  expect(result.me).toEqual([200, server.db.me.user.display_name]);
  expect(result.created).toEqual([201, "From the page"]);
  expect(result.removed).toBe(404);
  expect(result.events).toEqual(["ready", "change"]);
  expect(server.db.tasks.get("t2")?.title).toBe("From the page");
  expect([...server.db.tasks.values()].map((t) => t.title)).toContain("Streamed");

  const preflights = server.requests.filter((r) => r.method === "OPTIONS");
  expect(preflights.length).toBeGreaterThan(0);
  expect(preflights.map((r) => r.headers["access-control-request-headers"]).join(",")).toContain("idempotency-key");
  expect(server.requests.find((r) => r.path === "/v1/tasks" && r.method === "POST")?.headers.origin).toBe(
    new URL(site.url).origin,
  );
});
