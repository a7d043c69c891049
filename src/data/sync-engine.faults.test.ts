// The sync engine against a faulty feed: one that does not move on, malformed changes, and a
// request that never answers.
import { afterEach, describe, expect, test, vi } from "vitest";
import type { ScriptedAnswer } from "../../testing/planning-server";
import { CURSOR_KEY, REOPEN_FIRST_MS, STALLED_FEED, pullChanges, startSync } from "./sync-engine";
import {
  FakeStream,
  expectReplicaEqualsServer,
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
} from "./sync-engine-test-helpers";
import type { EntityChange } from "./types";

freshServerEachTest();

describe("a feed that does not move on", () => {
  const feeds: Array<[string, "loop" | "script", ScriptedAnswer[], number, string]> = [
    [
      "a cursor that goes back and forth with more to come",
      "loop",
      [page([up("a", task("a"))], "c1", true), page([up("b", task("b"))], "c2", true)],
      3,
      "c2",
    ],
    ["a page that gives its own cursor again", "loop", [page([up("a", task("a"))], "c1", true)], 2, "c1"],
    ["two empty pages in a row that promise more", "loop", [page([], "e1", true), page([], "e2", true)], 2, "e1"],
  ];

  test.each(feeds)(
    "%s ends the pull at once; the next trigger pulls again",
    async (_, how, answers, requests, cursor) => {
      server.seed({ tasks: [task("seeded")] });
      server[how]("GET", "/v1/sync", ...answers);
      const { store, storage, opts } = setup();
      const stop = startSync(opts);
      await until(store, (s) => s.status === "offline");
      expect(store.getState().error).toBe(STALLED_FEED);
      expect(syncRequests()).toHaveLength(requests);
      expect(storage.items.get(CURSOR_KEY)).toBe(cursor);

      // Nothing more until a trigger, as after any failed pull.
      await settleTicks();
      expect(syncRequests()).toHaveLength(requests);

      // Once the server's feed is sound again, the next event brings the replica up to date.
      server.clearScripts();
      FakeStream.made[0].fire("change");
      await until(store, (s) => s.status === "live");
      expectReplicaEqualsServer(store);
      stop();
    },
  );

  const movingOn: Array<[string, ScriptedAnswer[], number]> = [
    [
      "one empty page that promises more, then changes",
      [page([], "e1", true), page([up("a", task("a"))], "c2", false)],
      1,
    ],
    [
      "the same positions again after a 410 restart",
      [
        page([up("a", task("a"))], "c1", true),
        { status: 410 },
        page([up("a", task("a"))], "c1", true),
        page([], "c2", false),
      ],
      1,
    ],
    [
      "a pull whose last page gives back the cursor it was asked with",
      [page([up("a", task("a"))], "c1", false), page([], "c1", false)],
      2,
    ],
  ];

  test.each(movingOn)("%s is no stall", async (_, answers, pulls) => {
    server.script("GET", "/v1/sync", ...answers);
    const { store, opts } = setup();
    for (let i = 0; i < pulls; i++) await pullChanges(opts);
    expect(syncRequests()).toHaveLength(answers.length);
    expect(store.getState()).toMatchObject({ status: "live", error: null });
    expect(store.getState().entities.task.has("a")).toBe(true);
  });
});

describe("malformed changes", () => {
  const good = (id: string, title = id) => ({ ...task(id, title) });
  const malformed: unknown[] = [
    null,
    "task",
    42,
    [good("t1")],
    { entity_type: "task", op: "upsert", data: good("t1") }, // no id
    { entity_type: "task", id: "", op: "upsert", data: good("t1") },
    { entity_type: "task", id: 7, op: "upsert", data: good("t1") },
    { id: "t1", op: "upsert", data: good("t1") }, // no type
    { entity_type: "task", id: "t1", op: "upsert" }, // no data: would wipe the record
    { entity_type: "task", id: "t1", op: "upsert", data: null },
    { entity_type: "task", id: "t1", op: "upsert", data: "Pack" },
    { entity_type: "task", id: "t1", data: [1, 2] },
  ];

  test("are skipped and counted; the rest of the page applies and the cursor moves on", async () => {
    server.seed({ tasks: [good("t1", "Pack")] });
    server.feedRaw(malformed);
    server.seed({ tasks: [good("t2", "Book")] });
    const { store, storage, opts } = setup();
    await pullChanges(opts);

    expect(store.getState()).toMatchObject({ status: "live", error: null });
    expect(store.skippedChanges).toBe(malformed.length);
    expectReplicaEqualsServer(store);
    const entities = store.getState().entities;
    for (const map of Object.values(entities)) expect([...map.keys()]).not.toContain("undefined");
    expect(entities.other.size).toBe(0);
    expect(storage.items.get(CURSOR_KEY)).toBe(store.getState().cursor);

    // The next pull starts after them: they are neither read again nor counted again.
    server.seed({ tasks: [good("t3")] });
    await pullChanges(opts);
    expect(store.skippedChanges).toBe(malformed.length);
    expectReplicaEqualsServer(store);
  });

  test("a malformed change for an id a write holds is skipped too, not held back", () => {
    const { store } = setup();
    store.optimistic("k1", ["t1"], () => () => {});
    store.applyChanges([{ entity_type: "task", id: "t1", op: "upsert", data: null }, up("t1", good("t1", "Feed"))]);
    expect(store.deferred).toEqual([up("t1", good("t1", "Feed"))]);
    expect(store.skippedChanges).toBe(1);
    store.settle("k1", ["t1"], true);
    expect(store.getState().entities.task.get("t1")).toEqual(good("t1", "Feed"));
  });

  test.each<[string, EntityChange, string]>([
    [
      "a type the client does not know goes to other",
      { entity_type: "widget", id: "w1", op: "upsert", data: {} },
      "other",
    ],
    [
      "an op other than delete counts as an upsert",
      { entity_type: "task", id: "t9", op: "merge", data: good("t9") },
      "task",
    ],
    ["a delete needs no data", { entity_type: "task", id: "t9", op: "delete", data: undefined }, "task"],
  ])("is not malformed: %s", (_, change, mapName) => {
    const { store } = setup();
    store.applyChanges([change]);
    expect(store.skippedChanges).toBe(0);
    const map = store.getState().entities[mapName as "task"];
    expect(map.has(change.id)).toBe(change.op !== "delete");
  });
});

describe("a feed request that never answers", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  test("fails after 30 s, aborted; the next stream event pulls again", async () => {
    vi.useFakeTimers();
    let hang = true;
    const { api, calls, signals } = feedClient((since) =>
      hang ? "never" : { body: { changes: [up("a", task("a"))], next_cursor: since ?? "c1", has_more: false } },
    );
    const { store, opts } = setup({ api });
    const stop = startSync(opts);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(store.getState().status).toBe("syncing");
    expect(signals[0].aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(store.getState()).toMatchObject({ status: "offline", error: "sync failed: no answer within 30 s" });
    expect(signals[0].aborted).toBe(true);
    expect(calls).toHaveLength(1);

    // The stream opened after the failed pull; its next event starts a new pull.
    hang = false;
    FakeStream.made[0].fire("change");
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().status).toBe("live");
    expect(store.getState().entities.task.has("a")).toBe(true);
    expect(calls).toHaveLength(2);
    stop();
  });

  test("a timed-out pull in a later round: the stream's reopen starts a new one", async () => {
    vi.useFakeTimers();
    let hang = false;
    const { api, calls } = feedClient((since) =>
      hang ? "never" : { body: { changes: [], next_cursor: since ?? "c1", has_more: false } },
    );
    const { store, opts } = setup({ api });
    const stop = startSync(opts);
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState().status).toBe("live");

    hang = true;
    FakeStream.made[0].fire("change");
    FakeStream.made[0].fire("change"); // folds into the pull in flight
    await vi.advanceTimersByTimeAsync(30_000);
    expect(store.getState().error).toBe("sync failed: no answer within 30 s");
    expect(calls).toHaveLength(2);

    hang = false;
    FakeStream.made[0].giveUp();
    await vi.advanceTimersByTimeAsync(REOPEN_FIRST_MS);
    expect(FakeStream.made).toHaveLength(2);
    FakeStream.made[1].fire("ready");
    await vi.advanceTimersByTimeAsync(0);
    expect(store.getState()).toMatchObject({ status: "live", error: null });
    expect(calls).toHaveLength(3);
    stop();
  });

  test("against the server: a held feed request fails the pull, the next trigger makes the replica whole", async () => {
    server.seed({ tasks: [task("a")] });
    server.script("GET", "/v1/sync", { hold: "stalled" });
    const { store, opts } = setup({ requestTimeoutMs: 200 });
    const stop = startSync(opts);
    await until(store, (s) => s.status === "offline");
    expect(store.getState().error).toBe("sync failed: no answer within 200 ms");
    expect(server.held()).toEqual(["stalled"]);

    server.seed({ tasks: [task("b")] });
    await expect.poll(() => FakeStream.made.length).toBe(1);
    FakeStream.made[0].fire("change");
    await until(store, (s) => s.status === "live");
    expectReplicaEqualsServer(store);
    expect(syncRequests()).toHaveLength(2);
    stop();
  });
});
