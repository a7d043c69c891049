import { describe, expect, test, vi, afterEach } from "vitest";
import { startPlanningServer } from "../../testing/planning-server";
import { createApiClient } from "./api-client";
import {
  CURSOR_KEY,
  MAX_GONE_RESTARTS,
  MAX_PAGES,
  REOPEN_FIRST_MS,
  REOPEN_LONGEST_MS,
  STALLED_FEED,
  failureText,
  pullChanges,
  startSync,
} from "./sync-engine";
import {
  FakeStream,
  feedClient,
  freshServerEachTest,
  page,
  server,
  settleTicks,
  setup,
  syncRequests,
  task,
  until,
  up,
  useServer,
} from "./sync-engine-test-helpers";

freshServerEachTest();

describe("one pull", () => {
  test("a feed of 1200 records is read in three pages of one pull, storing the cursor after each", async () => {
    server.seed({ tasks: Array.from({ length: 1200 }, (_, i) => task(`t${i}`)) });
    const { store, storage, opts } = setup();
    const trail: string[] = [];
    store.subscribe(() => trail.push(`${store.getState().status}:${store.getState().entities.task.size}`));

    await pullChanges(opts);

    const requests = syncRequests();
    expect(requests.map((r) => [r.query.has("since"), r.query.get("limit")])).toEqual([
      [false, "500"],
      [true, "500"],
      [true, "500"],
    ]);
    // each request continues from the cursor of the page before
    const cursors = storage.log.filter((l) => l.startsWith("set ")).map((l) => l.slice(`set ${CURSOR_KEY}=`.length));
    expect(cursors).toHaveLength(3);
    expect(requests.slice(1).map((r) => r.query.get("since"))).toEqual(cursors.slice(0, 2));
    expect(store.getState().cursor).toBe(cursors[2]);
    // "live" only after the third page; the maps keep the feed's order
    expect(trail.filter((t) => t.startsWith("live"))).toEqual(["live:1200"]);
    expect(trail.at(-1)).toBe("live:1200");
    expect(trail.filter((t) => !t.startsWith("syncing")).length).toBe(1);
    expect([...store.getState().entities.task.keys()].slice(0, 3)).toEqual(["t0", "t1", "t2"]);
  });

  test("three scripted pages: status stays syncing until the last one has been applied", async () => {
    server.script(
      "GET",
      "/v1/sync",
      page([up("a", task("a"))], "c1", true),
      page([up("b", task("b"))], "c2", true),
      page([up("a", task("a", "A2"))], "c3", false),
    );
    const { store, storage, opts } = setup();
    const seen: string[] = [];
    store.subscribe(() => seen.push(`${store.getState().status} ${store.getState().cursor ?? "-"}`));
    await pullChanges(opts);
    expect(syncRequests().map((r) => r.query.get("since"))).toEqual([null, "c1", "c2"]);
    expect(storage.log).toEqual([`set ${CURSOR_KEY}=c1`, `set ${CURSOR_KEY}=c2`, `set ${CURSOR_KEY}=c3`]);
    expect(seen.at(-1)).toBe("live c3");
    expect(seen.slice(0, -1).every((s) => s.startsWith("syncing"))).toBe(true);
    expect(store.getState().entities.task.get("a")).toEqual(task("a", "A2"));
  });

  test("410 with a cursor empties the replica, removes the stored cursor and reads from the start in the same pull", async () => {
    server.seed({ tasks: [task("fresh")] });
    const { store, storage, opts } = setup();
    store.applyChanges([up("stale", task("stale"))]);
    store.setCursor("a-cursor-the-server-never-issued");
    const statuses: string[] = [];
    store.subscribe(() => statuses.push(store.getState().status));

    await pullChanges(opts);

    expect(syncRequests().map((r) => r.query.get("since"))).toEqual(["a-cursor-the-server-never-issued", null]);
    expect([...store.getState().entities.task.keys()]).toEqual(["fresh"]);
    expect(storage.log[0]).toBe(`remove ${CURSOR_KEY}`);
    expect(storage.log.slice(1).every((l) => l.startsWith(`set ${CURSOR_KEY}=`))).toBe(true);
    expect(statuses).not.toContain("offline");
    expect(statuses.at(-1)).toBe("live");
  });

  test("after the server expires its cursors, the next pull starts over", async () => {
    server.seed({ tasks: [task("a")] });
    const { store, opts } = setup();
    await pullChanges(opts);
    server.expireCursors();
    server.clearRequests();
    await pullChanges(opts);
    expect(syncRequests().map((r) => r.query.has("since"))).toEqual([true, false]);
    expect([...store.getState().entities.task.keys()]).toEqual(["a"]);
  });

  test("a feed that answers 410 forever fails after a bounded number of restarts", async () => {
    server.script(
      "GET",
      "/v1/sync",
      ...Array.from({ length: 20 }, () => ({ status: 410, body: { code: "cursor_expired" } })),
    );
    const { store, storage, opts } = setup();
    store.setCursor("old");
    await expect(pullChanges(opts)).rejects.toThrow(/^sync failed: 410$/);
    expect(syncRequests()).toHaveLength(MAX_GONE_RESTARTS + 1);
    expect(storage.log).toEqual(Array(MAX_GONE_RESTARTS).fill(`remove ${CURSOR_KEY}`));
  });

  test.each([
    [401, { status: 401, body: { code: "unauthorized" } }],
    [204, { status: 204 }],
    [500, { status: 500, rawBody: "<html>oops</html>" }],
    [200, { status: 200, headers: { "content-length": "0" } }],
  ])("an answer without data (%i) fails with the status", async (status, answer) => {
    server.script("GET", "/v1/sync", answer);
    const { store, opts } = setup();
    await expect(pullChanges(opts)).rejects.toThrow(new RegExp(`^sync failed: ${status}$`));
    expect(store.getState().cursor).toBeNull();
  });

  test.each([
    ["a body that is not JSON", { status: 200, rawBody: "not json" }],
    ["a page without a list of changes", { body: { next_cursor: "c", has_more: false } }],
    ["no answer at all", { drop: true }],
    ["has_more without a cursor", { body: { changes: [], has_more: true } }],
  ])("%s fails the pull with the platform's text and stores nothing", async (_, answer) => {
    server.script("GET", "/v1/sync", answer);
    const { store, storage, opts } = setup();
    const error = await pullChanges(opts).then(
      () => null,
      (e: unknown) => e,
    );
    expect(error).toBeInstanceOf(Error);
    expect(failureText(error)).not.toBe("");
    expect(failureText(error)).not.toMatch(/^sync failed/);
    expect(storage.log).toEqual([]);
    expect(store.getState().cursor).toBeNull();
  });

  test("a change whose type is a prototype name is stored in other and the cursor is still saved", async () => {
    server.script(
      "GET",
      "/v1/sync",
      page(
        [
          { entity_type: "constructor", id: "x1", op: "upsert", data: { a: 1 } },
          { entity_type: "__proto__", id: "x2", op: "upsert", data: {} },
          up("t", task("t")),
        ],
        "c1",
        false,
      ),
    );
    const { store, storage, opts } = setup();
    await pullChanges(opts);
    expect([...store.getState().entities.other.keys()]).toEqual(["x1", "x2"]);
    expect(store.getState().entities.task.has("t")).toBe(true);
    expect(storage.items.get(CURSOR_KEY)).toBe("c1");
    expect(store.getState().status).toBe("live");
  });

  test("a page that repeats its cursor with has_more fails instead of asking forever", async () => {
    server.script("GET", "/v1/sync", page([], "c1", true), page([], "c1", true));
    const { opts } = setup();
    await expect(pullChanges(opts)).rejects.toThrow(new RegExp(`^${STALLED_FEED}$`));
    expect(syncRequests()).toHaveLength(2);
  });

  test("a failing storage is ignored, and without storage nothing is written", async () => {
    server.seed({ tasks: [task("a")] });
    const broken = {
      setItem() {
        throw new Error("quota");
      },
      removeItem() {
        throw new Error("denied");
      },
    };
    const first = setup({ storage: broken });
    first.store.setCursor("bogus"); // also goes through the 410 removal
    await pullChanges(first.opts);
    expect(first.store.getState().status).toBe("live");

    const second = setup({ storage: undefined });
    await pullChanges(second.opts);
    expect(second.store.getState().entities.task.has("a")).toBe(true);
  });
});

describe("the sync run", () => {
  test("the stream opens after the first pull with the encoded token, and its events pull again", async () => {
    const token = "rizori_a+b/c d";
    await server.close();
    useServer(await startPlanningServer({ token, seed: { tasks: [task("a")] } }));
    const { store, opts } = setup();
    const stop = startSync(opts);
    await until(store, (s) => s.status === "live");
    await settleTicks();
    expect(FakeStream.made).toHaveLength(1);
    expect(FakeStream.made[0].url).toBe(`${server.url}/v1/stream?access_token=${encodeURIComponent(token)}`);

    server.seed({ tasks: [task("b")] });
    FakeStream.made[0].fire("change");
    await until(store, (s) => s.entities.task.has("b") && s.status === "live");
    FakeStream.made[0].fire("ready");
    await expect.poll(() => syncRequests().length).toBe(3);
    await until(store, (s) => s.status === "live");
    stop();
    expect(FakeStream.made[0].closed).toBe(true);
  });

  test("five stream events during a held pull give exactly one further pull", async () => {
    const { store, opts } = setup();
    const stop = startSync(opts);
    await until(store, (s) => s.status === "live");
    await settleTicks();
    const stream = FakeStream.made[0];
    server.clearRequests();

    // the held page hands back a cursor the server issued, so the further pull is one plain request
    const cursor = store.getState().cursor!;
    server.script("GET", "/v1/sync", { hold: "pull", body: { changes: [], next_cursor: cursor, has_more: false } });
    stream.fire("change");
    await server.waitForRequest("GET", "/v1/sync");
    for (let i = 0; i < 5; i++) stream.fire(i % 2 ? "ready" : "change");
    server.release("pull");
    await expect.poll(() => syncRequests().length).toBe(2);
    await until(store, (s) => s.status === "live");
    await settleTicks();
    expect(syncRequests().map((r) => r.query.get("since"))).toEqual([cursor, cursor]);
    stop();
  });

  test.each([
    [401, "sync failed: 401"],
    [204, "sync failed: 204"],
  ])("a %i answer ends the run offline with its text, and the stream is opened all the same", async (status, text) => {
    server.script("GET", "/v1/sync", { status });
    const { store, opts } = setup();
    const stop = startSync(opts);
    const state = await until(store, (s) => s.status === "offline");
    expect(state.error).toBe(text);
    await settleTicks();
    expect(FakeStream.made).toHaveLength(1);

    // the next event tries again, and a stream error afterwards leaves "offline" without text
    FakeStream.made[0].fire("change");
    await until(store, (s) => s.status === "live");
    FakeStream.made[0].fire("error");
    expect(store.getState()).toMatchObject({ status: "offline", error: null });
    stop();
  });

  test("a wrong token fails the first pull with 401", async () => {
    const { store, opts } = setup({ api: createApiClient({ baseUrl: server.url, token: "rizori_wrong" }) });
    const stop = startSync(opts);
    const state = await until(store, (s) => s.status === "offline");
    expect(state.error).toBe("sync failed: 401");
    stop();
  });

  test("a request without an answer ends offline with the platform's error text", async () => {
    server.script("GET", "/v1/sync", { drop: true });
    const { store, opts } = setup();
    const stop = startSync(opts);
    const state = await until(store, (s) => s.status === "offline");
    expect(typeof state.error).toBe("string");
    expect(state.error).not.toBe("");
    stop();
  });

  test("a trigger during a failed pull is dropped", async () => {
    const { store, opts } = setup();
    const stop = startSync(opts);
    await until(store, (s) => s.status === "live");
    await settleTicks();
    server.clearRequests();
    server.script("GET", "/v1/sync", { hold: "fail", status: 500 });
    FakeStream.made[0].fire("change");
    await server.waitForRequest("GET", "/v1/sync");
    FakeStream.made[0].fire("change");
    server.release("fail");
    await until(store, (s) => s.status === "offline");
    await settleTicks();
    expect(syncRequests()).toHaveLength(1);
    expect(store.getState().error).toBe("sync failed: 500");
    stop();
  });

  test("stopping before the first pull has ended: the pull finishes, no stream is opened, no further pull", async () => {
    server.script(
      "GET",
      "/v1/sync",
      { hold: "first", body: { changes: [up("a", task("a"))], next_cursor: "c1", has_more: true } },
      page([up("b", task("b"))], "c2", false),
    );
    const { store, opts } = setup();
    const stop = startSync(opts);
    await server.waitForRequest("GET", "/v1/sync");
    stop();
    server.release("first");
    await until(store, (s) => s.status === "live");
    await settleTicks();
    expect([...store.getState().entities.task.keys()]).toEqual(["a", "b"]);
    expect(FakeStream.made).toHaveLength(0);
    expect(syncRequests()).toHaveLength(2);
  });

  test("stop during a pull with a trigger pending starts no further pull", async () => {
    const { store, opts } = setup();
    const stop = startSync(opts);
    await until(store, (s) => s.status === "live");
    await settleTicks();
    server.clearRequests();
    server.script("GET", "/v1/sync", { hold: "p", body: { changes: [], next_cursor: "z", has_more: false } });
    const stream = FakeStream.made[0];
    stream.fire("change");
    await server.waitForRequest("GET", "/v1/sync");
    stream.fire("change");
    stop();
    server.release("p");
    await until(store, (s) => s.status === "live");
    await settleTicks();
    expect(syncRequests()).toHaveLength(1);
    expect(stream.closed).toBe(true);
  });

  test("a new run on the same store continues from the store's cursor", async () => {
    server.seed({ tasks: [task("a")] });
    const { store, opts } = setup();
    const stop = startSync(opts);
    await until(store, (s) => s.status === "live");
    stop();
    const cursor = store.getState().cursor;
    server.clearRequests();
    const again = startSync(opts);
    await until(store, (s) => s.status === "live" && syncRequests().length === 1);
    expect(syncRequests()[0].query.get("since")).toBe(cursor);
    again();
  });

  test.each([
    ["an Error", new Error("boom"), "boom"],
    ["a text", "plain", "plain"],
    ["a number", 42, "42"],
    ["an error-like record", { message: "like" }, "like"],
  ])("failureText of %s", (_, thrown, text) => {
    expect(failureText(thrown)).toBe(text);
  });
});

describe("a feed that never ends", () => {
  test(`one pull reads at most ${MAX_PAGES} pages, then fails with too many pages and waits for the next trigger`, async () => {
    let n = 0;
    // Each page moves on (a new cursor, a change): only the bound ends it.
    const { api, calls } = feedClient(() => ({
      body: { changes: [up(`t${++n}`, task(`t${n}`))], next_cursor: `c${n}`, has_more: true },
    }));
    const { store, opts } = setup({ api });
    await expect(pullChanges(opts)).rejects.toThrow("sync failed: too many pages");
    expect(calls).toHaveLength(MAX_PAGES);
    expect(store.getState().cursor).toBe(`c${MAX_PAGES}`);

    calls.length = 0;
    const stop = startSync(opts);
    await until(store, (s) => s.status === "offline" && s.error === "sync failed: too many pages");
    await settleTicks();
    expect(calls).toHaveLength(MAX_PAGES); // no pull of its own after the failure
    FakeStream.made[0].fire("change");
    await until(store, (s) => s.status === "syncing");
    await until(store, (s) => s.status === "offline");
    expect(calls).toHaveLength(2 * MAX_PAGES);
    stop();
  });

  test("a feed that ends on its last allowed page is no failure", async () => {
    let n = 0;
    const { api } = feedClient(() => ({
      body: { changes: [up(`t${++n}`, task(`t${n}`))], next_cursor: `c${n}`, has_more: n < MAX_PAGES },
    }));
    const { store, opts } = setup({ api });
    await pullChanges(opts);
    expect(store.getState().status).toBe("live");
  });
});

describe("reopening a stream that gave up", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  async function liveRun() {
    vi.useFakeTimers();
    const { api, calls } = feedClient((since) => ({
      body: { changes: [], next_cursor: since ?? "c1", has_more: false },
    }));
    const { store, opts } = setup({ api });
    const stop = startSync(opts);
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().status).toBe("live");
    expect(FakeStream.made).toHaveLength(1);
    return { store, stop, calls };
  }

  test("waits of 1 s doubling to 30 s, each new stream's ready pulls, and an opened stream resets the wait", async () => {
    const { store, stop, calls } = await liveRun();
    const waits: number[] = [];
    for (let i = 0; i < 7; i++) {
      const last = FakeStream.made[FakeStream.made.length - 1];
      last.giveUp();
      expect(last.closed).toBe(true);
      expect(store.getState()).toMatchObject({ status: "offline", error: null });
      let waited = 0;
      while (FakeStream.made[FakeStream.made.length - 1] === last) {
        await vi.advanceTimersByTimeAsync(500);
        waited += 500;
        expect(store.getState().status).toBe("offline");
      }
      waits.push(waited);
    }
    expect(waits).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000]);
    expect(REOPEN_FIRST_MS).toBe(1000);
    expect(REOPEN_LONGEST_MS).toBe(30000);

    const current = FakeStream.made[FakeStream.made.length - 1];
    const pulls = calls.length;
    current.fire("open");
    current.fire("ready");
    await vi.advanceTimersByTimeAsync(0);
    expect(calls.length).toBe(pulls + 1);
    expect(store.getState().status).toBe("live");
    current.giveUp();
    await vi.advanceTimersByTimeAsync(REOPEN_FIRST_MS);
    expect(FakeStream.made).toHaveLength(9);
    stop();
  });

  test("an error while the stream reconnects by itself opens no second stream", async () => {
    const { store, stop } = await liveRun();
    FakeStream.made[0].fire("error"); // readyState stays CONNECTING
    await vi.advanceTimersByTimeAsync(REOPEN_LONGEST_MS * 2);
    expect(FakeStream.made).toHaveLength(1);
    expect(store.getState().status).toBe("offline");
    stop();
  });

  test("stopping cancels a pending reopen and closes the stream", async () => {
    const { stop } = await liveRun();
    FakeStream.made[0].giveUp();
    stop();
    await vi.advanceTimersByTimeAsync(REOPEN_LONGEST_MS * 2);
    expect(FakeStream.made).toHaveLength(1);

    const again = await liveRun();
    const second = FakeStream.made[0];
    second.giveUp();
    await vi.advanceTimersByTimeAsync(REOPEN_FIRST_MS);
    expect(FakeStream.made).toHaveLength(2);
    again.stop();
    expect(FakeStream.made[1].closed).toBe(true);
  });
});
