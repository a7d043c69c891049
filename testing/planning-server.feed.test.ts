// The planning server's change feed and event stream.
import { describe, expect, test } from "vitest";
import { startPlanningServer } from "./planning-server";
import { calendar, call, freshServerEachTest, json, pullAll, readEvents, server } from "./planning-server-test-helpers";

freshServerEachTest();

describe("the change feed", () => {
  test("pages of limit with has_more, opaque cursors, and every change once in order", async () => {
    server.seed({ tasks: ["t1", "t2", "t3", "t4", "t5"].map((id) => ({ id, title: id, status: "open" as const })) });
    const { pages, changes, cursor } = await pullAll(undefined, 2);
    expect(pages.map((p) => [p.changes.length, p.has_more])).toEqual([
      [2, true],
      [2, true],
      [1, false],
    ]);
    expect(changes.map((c) => c.id)).toEqual(["t1", "t2", "t3", "t4", "t5"]);
    expect(changes.every((c) => c.entity_type === "task" && c.op === "upsert")).toBe(true);
    expect(new Set(pages.map((p) => p.next_cursor)).size).toBe(3);
    for (const p of pages) expect(p.next_cursor).not.toMatch(/^\d+$/);
    // nothing new: an empty page at the same place
    const idle = await pullAll(cursor);
    expect(idle.changes).toEqual([]);
    expect(idle.cursor).toBe(cursor);
  });

  test("writes are announced in the feed, deletes with null data", async () => {
    const { cursor } = await pullAll();
    const created = await json("POST", "/v1/tasks", { id: "t9", title: "New" });
    expect(created.status).toBe(201);
    server.seed({
      trigger_rules: [
        {
          id: "r1",
          name: "r",
          match: { keywords: ["x"], mode: "word", fields: ["title"], case_sensitive: false },
          active: true,
          calendar_ids: [],
          tasks: [],
        },
      ],
    });
    expect((await call("DELETE", "/v1/trigger-rules/r1")).status).toBe(204);
    const { changes } = await pullAll(cursor);
    expect(changes.map((c) => [c.entity_type, c.id, c.op])).toEqual([
      ["task", "t9", "upsert"],
      ["trigger_rule", "r1", "upsert"],
      ["trigger_rule", "r1", "delete"],
    ]);
    expect(changes[0].data).toMatchObject({ id: "t9", title: "New", status: "open" });
    expect(changes[2].data).toBeNull();
  });

  test.each([
    [
      "an expired cursor",
      async () => {
        const { cursor } = await pullAll();
        server.expireCursors();
        return cursor;
      },
    ],
    ["a cursor the server never issued", async () => "not-a-cursor"],
    [
      "a cursor of another server",
      async () => {
        const other = await startPlanningServer();
        const res = await fetch(`${other.url}/v1/sync?limit=1`, {
          headers: { authorization: `Bearer ${other.token}` },
        });
        const cursor = (await res.json()).next_cursor;
        await other.close();
        return cursor;
      },
    ],
  ])("%s answers 410; the feed can be read again from the start", async (_, getCursor) => {
    server.seed({ tasks: [{ id: "t1", title: "a", status: "open" }] });
    const cursor = await getCursor();
    const res = await json("GET", `/v1/sync?since=${encodeURIComponent(cursor)}&limit=10`);
    expect(res.status).toBe(410);
    expect(res.body).toMatchObject({ code: "cursor_expired" });
    const fresh = await pullAll();
    expect(fresh.changes.map((c) => c.id)).toEqual(["t1"]);
    expect((await json("GET", `/v1/sync?since=${encodeURIComponent(fresh.cursor)}&limit=10`)).status).toBe(200);
  });

  test.each(["0", "-1", "abc", "2.5"])("limit %s is refused", async (limit) => {
    expect((await json("GET", `/v1/sync?limit=${limit}`)).status).toBe(400);
  });
});

describe("the event stream", () => {
  test("ready on connect, change after every write and on emit; open streams are counted", async () => {
    const res = await fetch(`${server.url}/v1/stream?access_token=${server.token}`);
    expect(await readEvents(res, 1)).toEqual(["ready"]);
    await expect.poll(() => server.streams()).toBe(1);
    await call("POST", "/v1/tasks", { title: "a" });
    await call("PATCH", "/v1/me", { quiet_hours: { start: "22:00", end: "07:00" } });
    server.emit("ready");
    server.seed({ calendars: [calendar("c1")] });
    expect(await readEvents(res, 4)).toEqual(["change", "change", "ready", "change"]);
    await res.body!.cancel();
    await expect.poll(() => server.streams()).toBe(0);
  });

  test("reads and refused writes send no change", async () => {
    const res = await fetch(`${server.url}/v1/stream?access_token=${server.token}`);
    await readEvents(res, 1);
    await call("GET", "/v1/me");
    await call("POST", "/v1/tasks", { title: 5 }); // refused: not a text
    await call("POST", "/v1/trigger-rules/test", { match: { keywords: [] }, tasks: [] });
    server.emit("ready");
    expect(await readEvents(res, 1)).toEqual(["ready"]);
    await res.body!.cancel();
  });
});

describe("a feed that lets browsers keep its answers", () => {
  test("feedMaxAge puts max-age on every feed answer, 410 included, and on nothing else", async () => {
    const other = await startPlanningServer({ feedMaxAge: 600 });
    try {
      const get = (path: string) => fetch(other.url + path, { headers: { authorization: `Bearer ${other.token}` } });
      const page = await get("/v1/sync?limit=5");
      expect([page.status, page.headers.get("cache-control")]).toEqual([200, "max-age=600"]);
      const { next_cursor } = await page.json();
      other.expireCursors();
      const gone = await get(`/v1/sync?limit=5&since=${next_cursor}`);
      expect([gone.status, gone.headers.get("cache-control")]).toEqual([410, "max-age=600"]);
      expect((await get("/v1/me")).headers.get("cache-control")).toBeNull();
    } finally {
      await other.close();
    }
  });
});
