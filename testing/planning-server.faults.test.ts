// The planning server's scripted faults: stand-in answers, late answers to made changes, broken streams.
import { describe, expect, test } from "vitest";
import { startPlanningServer } from "./planning-server";
import { calendar, call, freshServerEachTest, json, pullAll, readEvents, server } from "./planning-server-test-helpers";

freshServerEachTest();

describe("scripted answers", () => {
  test("the next answers of a route are used once each, in order, then the real route answers", async () => {
    server.script(
      "GET",
      "/v1/me",
      { status: 500, body: { code: "boom" } },
      { status: 200, rawBody: "<html>", headers: { "X-Note": "raw" } },
    );
    const first = await call("GET", "/v1/me");
    expect([first.status, await first.json()]).toEqual([500, { code: "boom" }]);
    const second = await call("GET", "/v1/me");
    expect([second.status, second.headers.get("x-note"), await second.text()]).toEqual([200, "raw", "<html>"]);
    expect((await json("GET", "/v1/me")).body).toEqual(server.db.me);
  });

  test("looped answers come again and again, in turn, until the scripts are cleared", async () => {
    server.loop("GET", "/v1/sync", { body: { next_cursor: "c1" } }, { body: { next_cursor: "c2" } });
    const cursors = [];
    for (let i = 0; i < 5; i++)
      cursors.push(((await json("GET", "/v1/sync")).body as { next_cursor: string }).next_cursor);
    expect(cursors).toEqual(["c1", "c2", "c1", "c2", "c1"]);
    server.clearScripts();
    expect((await json("GET", "/v1/sync")).body).toMatchObject({ changes: [], has_more: false });
  });

  test("raw feed entries reach the feed as they are, between the real changes, and leave the records alone", async () => {
    server.seed({ calendars: [calendar("c1")] });
    server.feedRaw([null, { entity_type: "task", op: "upsert", data: {} }]);
    server.seed({ calendars: [calendar("c2")] });
    const { changes } = (await json("GET", "/v1/sync")).body as { changes: unknown[] };
    expect(changes).toEqual([
      expect.objectContaining({ id: "c1" }),
      null,
      { entity_type: "task", op: "upsert", data: {} },
      expect.objectContaining({ id: "c2" }),
    ]);
    expect(server.db.tasks.size).toBe(0);
  });

  test("a pattern matches the path without the query; other methods are untouched", async () => {
    server.script("DELETE", /^\/v1\/events\/[^/]+$/, { status: 409, body: { code: "scripted" } });
    expect((await call("GET", "/v1/events/x?scope=all")).status).toBe(404);
    expect((await call("DELETE", "/v1/events/x?scope=all")).status).toBe(409);
    expect((await call("DELETE", "/v1/events/x?scope=all")).status).toBe(404);
  });

  test("a scripted answer stands in for the token check too", async () => {
    server.script("GET", "/v1/me", { status: 200, body: { ok: 1 } });
    expect((await fetch(server.url + "/v1/me")).status).toBe(200);
    expect((await fetch(server.url + "/v1/me")).status).toBe(401);
  });

  test("a delayed answer arrives after a later undelayed one", async () => {
    server.script("GET", "/v1/writes", { delayMs: 150, body: { items: ["slow"] } });
    const order: string[] = [];
    const slow = call("GET", "/v1/writes").then(() => order.push("slow"));
    await server.waitForRequest("GET", "/v1/writes");
    await call("GET", "/v1/me").then(() => order.push("fast"));
    await slow;
    expect(order).toEqual(["fast", "slow"]);
  });

  test("held answers wait for their own release; release() lets every hold go", async () => {
    server.script(
      "GET",
      "/v1/accounts",
      { hold: "a", body: { items: ["a"] } },
      { hold: "b", body: { items: ["b"] } },
      { hold: "c", status: 503 },
    );
    const settled: string[] = [];
    const calls = ["a", "b", "c"].map((name) => call("GET", "/v1/accounts").then((r) => (settled.push(name), r)));
    await expect.poll(() => server.held().sort()).toEqual(["a", "b", "c"]);
    server.release("b");
    const b = await calls[1];
    expect(await b.json()).toEqual({ items: ["b"] });
    expect(settled).toEqual(["b"]);
    server.release("nothing-held-by-this-name");
    expect(server.held().sort()).toEqual(["a", "c"]);
    server.release();
    expect((await calls[2]).status).toBe(503);
    expect(await (await calls[0]).json()).toEqual({ items: ["a"] });
  });

  test("a dropped answer closes the connection with no answer", async () => {
    server.script("POST", "/v1/tasks", { drop: true });
    await expect(call("POST", "/v1/tasks", { title: "lost" })).rejects.toThrow();
    expect(server.db.tasks.size).toBe(0);
    expect((await call("POST", "/v1/tasks", { title: "kept" })).status).toBe(201);
  });

  test("answers scripted but not used are forgotten on request; the routes answer again", async () => {
    server.script("POST", "/v1/tasks", { drop: true }, { drop: true });
    await expect(call("POST", "/v1/tasks", { title: "lost" })).rejects.toThrow();
    server.clearScripts();
    expect((await call("POST", "/v1/tasks", { title: "kept" })).status).toBe(201);
  });

  test("a hold may end in a drop", async () => {
    server.script("GET", "/v1/sync", { hold: "h", drop: true });
    const pending = call("GET", "/v1/sync?limit=1");
    await expect.poll(() => server.held()).toEqual(["h"]);
    server.release("h");
    await expect(pending).rejects.toThrow();
  });
});

describe("faults after the change is made", () => {
  async function streamEvents() {
    const res = await fetch(`${server.url}/v1/stream?access_token=${server.token}`);
    expect(await readEvents(res, 1)).toEqual(["ready"]);
    return res;
  }

  test("an applied answer held: the change is in the records and announced before the answer goes", async () => {
    const stream = await streamEvents();
    server.script("POST", "/v1/tasks", { applied: true, hold: "late" });
    const answer = call("POST", "/v1/tasks", { id: "t-late", title: "late" }, { "idempotency-key": "late-1" });
    await expect.poll(() => server.held()).toEqual(["late"]);
    expect(server.db.tasks.get("t-late")?.title).toBe("late");
    expect(await readEvents(stream, 1)).toEqual(["change"]);
    expect((await pullAll()).changes.map((c) => c.id)).toEqual(["t-late"]);
    server.release("late");
    const res = await answer;
    expect([res.status, (await res.json()).id]).toEqual([201, "t-late"]);
    // the answer was remembered for its key as usual
    const replay = await call("POST", "/v1/tasks", { id: "t-late", title: "late" }, { "idempotency-key": "late-1" });
    expect(replay.headers.get("idempotent-replay")).toBe("true");
    await stream.body!.cancel();
  });

  test("an applied answer delayed arrives after a later write's answer, both changes made in order", async () => {
    server.seed({ calendars: [calendar("c1")] });
    server.script("PATCH", "/v1/calendars/c1", { applied: true, delayMs: 150 });
    const order: string[] = [];
    const first = call("PATCH", "/v1/calendars/c1", { read_enabled: false }).then(async (r) =>
      order.push(`first ${(await r.json()).read_enabled}`),
    );
    await server.waitForRequest("PATCH", "/v1/calendars/c1");
    await expect.poll(() => server.db.calendars.get("c1")?.read_enabled).toBe(false);
    await call("PATCH", "/v1/calendars/c1", { read_enabled: true }).then(async (r) =>
      order.push(`second ${(await r.json()).read_enabled}`),
    );
    await first;
    expect(order).toEqual(["second true", "first false"]);
    expect(server.db.calendars.get("c1")?.read_enabled).toBe(true);
  });

  test("an applied answer dropped: no answer reaches the client, the change is made all the same", async () => {
    server.script("POST", "/v1/tasks", { applied: true, drop: true });
    await expect(call("POST", "/v1/tasks", { id: "t-drop", title: "made" })).rejects.toThrow();
    expect(server.db.tasks.get("t-drop")?.title).toBe("made");
  });

  test("a refused write stays refused under applied: nothing is made", async () => {
    server.script("POST", "/v1/tasks", { applied: true, delayMs: 10 });
    const res = await call("POST", "/v1/tasks", { title: 5 });
    expect(res.status).toBe(422);
    expect(server.db.tasks.size).toBe(0);
  });
});

describe("stream faults", () => {
  const open = () => fetch(`${server.url}/v1/stream?access_token=${server.token}`);

  test("refused streams: the next connections are answered 503 (or the given status), then streams open again", async () => {
    server.refuseStreams(2);
    const first = await open();
    expect([first.status, (await first.json()).code]).toEqual([503, "unavailable"]);
    expect((await open()).status).toBe(503);
    const third = await open();
    expect(third.status).toBe(200);
    await third.body!.cancel();
    server.refuseStreams(1, 502);
    expect((await open()).status).toBe(502);
  });

  test("cutting the streams ends every open one", async () => {
    const a = await open();
    const b = await open();
    await expect.poll(() => server.streams()).toBe(2);
    server.cutStreams();
    expect(server.streams()).toBe(0);
    for (const res of [a, b]) {
      const reader = res.body!.getReader();
      await expect(
        (async () => {
          for (;;) if ((await reader.read()).done) return "ended";
        })(),
      ).rejects.toThrow();
    }
  });

  test("a stream asks for the given reconnection time", async () => {
    const other = await startPlanningServer({ streamRetryMs: 250 });
    try {
      const res = await fetch(`${other.url}/v1/stream?access_token=${other.token}`);
      const reader = res.body!.getReader();
      const { value } = await reader.read();
      expect(new TextDecoder().decode(value)).toMatch(/^retry: 250\n\n/);
      await reader.cancel();
    } finally {
      await other.close();
    }
  });

  test("over HTTP: cut-streams and refuse-streams, with a refusal that is no number refused", async () => {
    const control = (path: string, body: unknown) =>
      fetch(`${server.url}/__control/${path}`, {
        method: "POST",
        headers: { authorization: `Bearer ${server.token}` },
        body: JSON.stringify(body),
      });
    expect((await control("refuse-streams", { count: 1 })).status).toBe(200);
    expect((await open()).status).toBe(503);
    expect((await control("refuse-streams", { count: "many" })).status).toBe(400);
    const live = await open();
    await expect.poll(() => server.streams()).toBe(1);
    expect((await control("cut-streams", {})).status).toBe(200);
    expect(server.streams()).toBe(0);
    await live.body!.cancel().catch(() => {});
  });
});
