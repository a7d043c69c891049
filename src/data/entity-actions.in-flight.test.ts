// Entity actions while their write is on the way: feed changes held back, the newest state winning, writes never answered.
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { PlanningServer, ScriptedAnswer } from "../../testing/planning-server";
import type { ApiClient } from "./api-client";
import {
  attachTaskToEvent,
  completeTask,
  connectAccount,
  createTask,
  createTriggerRule,
  decideWrite,
  deleteEvent,
  deleteTriggerRule,
  disconnectAccount,
  patchCalendar,
  patchEvent,
  saveEventNotes,
  saveNotificationSettings,
  setDefaultWriteTarget,
  setTriggerRuleActive,
  syncAccount,
} from "./entity-actions";
import { WRITE_TIMEOUT_MS } from "./write-mechanics";
import { SyncStore } from "./replica-store";
import { pullChanges } from "./sync-engine";
import { FAILED_BODY, c1, draft, form, noAnswer, startSeeded, t1, titles, up } from "./entity-actions-test-helpers";

let server: PlanningServer;
let client: ApiClient;
let store: SyncStore;

beforeEach(async () => {
  ({ server, client, store } = await startSeeded());
});
afterEach(() => server.close());

const maps = () => store.getState().entities;

describe("a connect answer that arrives after the feed", () => {
  const pull = () => pullChanges({ api: client, store, baseUrl: server.url, token: server.token });
  const deleteOnServer = (id: string) =>
    fetch(`${server.url}/v1/accounts/${id}`, {
      method: "DELETE",
      headers: { Authorization: `Bearer ${server.token}` },
    });

  test.each([
    [
      "renamed",
      (id: string) => void server.seed({ accounts: [{ ...server.db.accounts.get(id)!, display_name: "Renamed" }] }),
    ],
    ["deleted", (id: string) => deleteOnServer(id).then(() => undefined)],
    [
      "renamed, then deleted",
      async (id: string) => {
        server.seed({ accounts: [{ ...server.db.accounts.get(id)!, display_name: "Renamed" }] });
        await deleteOnServer(id);
      },
    ],
  ])("does not overwrite an account the feed has already %s", async (_, change) => {
    server.script("POST", "/v1/accounts/connect", { applied: true, hold: "late" });
    const done = connectAccount(client, store, { provider: "ics", url: "https://x.test/a.ics", name: "Feed" });
    await server.waitForRequest("POST", "/v1/accounts/connect");
    const [id] = [...server.db.accounts.keys()].filter((k) => k !== "a1");
    await pull();
    await change(id);
    await pull();
    server.release("late");
    expect(await done).toEqual({ ok: true, kind: "linked" });
    expect(Object.fromEntries(maps().account)).toEqual(Object.fromEntries(server.db.accounts));
  });

  test("is applied at once when the feed has not moved meanwhile", async () => {
    server.script("POST", "/v1/accounts/connect", { applied: true, delayMs: 20 });
    expect(await connectAccount(client, store, { provider: "ics", url: "https://x.test/a.ics" })).toEqual({
      ok: true,
      kind: "linked",
    });
    expect(Object.fromEntries(maps().account)).toEqual(Object.fromEntries(server.db.accounts));
    expect(maps().account.size).toBe(2);
  });

  test("the feed brings the account when its pages moved on before it arrived", async () => {
    server.script("POST", "/v1/accounts/connect", { applied: true, hold: "late" });
    const done = connectAccount(client, store, { provider: "ics", url: "https://x.test/a.ics" });
    await server.waitForRequest("POST", "/v1/accounts/connect");
    server.seed({ tasks: [{ ...t1, title: "Moved on" }] });
    store.setCursor(null); // the feed moves on (here: from its start) without the account yet
    server.release("late");
    expect(await done).toEqual({ ok: true, kind: "linked" });
    await pull();
    expect(Object.fromEntries(maps().account)).toEqual(Object.fromEntries(server.db.accounts));
    expect(maps().account.size).toBe(2);
  });
});

describe("hold-back while a write is in flight", () => {
  const v = (n: number) => ({ ...t1, title: `v${n}`, version: n });

  async function heldCompletion(final: ScriptedAnswer) {
    server.script("POST", "/v1/tasks/t1/complete", { ...final, hold: "answer" });
    const prior = maps().task.get("t1");
    const done = completeTask(client, store, "t1");
    await server.waitForRequest("POST", "/v1/tasks/t1/complete");
    expect(store.getState().pending.has("t1")).toBe(true);

    // the feed delivers upsert v2, delete, upsert v3 for the pending id during the request
    const cursor = store.getState().cursor!;
    server.script("GET", "/v1/sync", {
      body: {
        changes: [
          up("task", "t1", v(2)),
          { entity_type: "task", id: "t1", op: "delete", data: null },
          up("task", "t1", v(3)),
        ],
        next_cursor: cursor,
        has_more: false,
      },
    });
    await pullChanges({ api: client, store, baseUrl: server.url, token: server.token });
    expect(maps().task.get("t1")!.status).toBe("completed"); // the local edit is still shown
    expect(store.deferred).toHaveLength(3);

    const trail: unknown[] = [];
    store.subscribe(() => trail.push(maps().task.get("t1")));
    server.release("answer");
    const result = await done;
    return { prior, result, trail };
  }

  test("the answer goes in first, then the held-back changes in order: the newest feed change (v3) wins", async () => {
    const { result, trail } = await heldCompletion({ status: 200, body: v(2) });
    expect(result).toBe(true);
    expect(trail.map((t: any) => t?.title)).toEqual(["v2", "v3"]);
    expect(maps().task.get("t1")).toEqual(v(3));
    expect(store.deferred).toEqual([]);
  });

  test("a failed write first puts back the very same prior object, then the held-back changes apply", async () => {
    const { prior, result, trail } = await heldCompletion({ status: 500, body: FAILED_BODY });
    expect(result).toBe(false);
    expect(trail[0]).toBe(prior);
    expect(maps().task.get("t1")).toEqual(v(3));
  });

  test("setDefaultWriteTarget holds every calendar while in flight and keeps its edit on success", async () => {
    server.script("POST", "/v1/calendars/c2/default-write-target", { hold: "dwt", status: 204 });
    const done = setDefaultWriteTarget(client, store, "c2");
    await server.waitForRequest("POST", "/v1/calendars/c2/default-write-target");
    expect([...store.getState().pending].sort()).toEqual(["c1", "c2"]);
    store.applyChanges([
      up("calendar", "c1", { ...c1, name: "Work (feed)" }),
      up("calendar", "c3", { id: "c3", name: "New", is_default_write_target: false }),
    ]);
    expect(maps().calendar.get("c1")!.name).toBe("Work"); // held back
    expect(maps().calendar.has("c3")).toBe(true); // not held: it was not in the replica when the write began
    server.release("dwt");
    expect(await done).toBe(true);
    // the feed's c1 is applied after the settle and still says c1 is the default: the feed has the last word
    const flags = [...maps().calendar.values()].map((c) => `${c.id}:${c.is_default_write_target}`);
    expect(flags).toEqual(["c1:true", "c2:true", "c3:false"]);
  });

  test("after a successful default-target switch exactly the chosen calendar is the default", async () => {
    expect(await setDefaultWriteTarget(client, store, "c2")).toBe(true);
    expect([...maps().calendar.values()].filter((c) => c.is_default_write_target).map((c) => c.id)).toEqual(["c2"]);
  });

  test("a failed default-target switch puts back every copied record; a calendar that arrived meanwhile stays", async () => {
    server.script("POST", "/v1/calendars/c2/default-write-target", { hold: "dwt", status: 500, body: FAILED_BODY });
    const before = [...maps().calendar.values()];
    const done = setDefaultWriteTarget(client, store, "c2");
    await server.waitForRequest("POST", "/v1/calendars/c2/default-write-target");
    store.applyChanges([up("calendar", "c3", { id: "c3" })]);
    server.release("dwt");
    expect(await done).toBe(false);
    const after = [...maps().calendar.values()];
    expect(after.slice(0, 2)).toEqual(before);
    after.slice(0, 2).forEach((c, i) => expect(c).toBe(before[i]));
    expect(after[2]).toEqual({ id: "c3" });
  });

  test("a reset while a write is in flight: the failed write leaves the new maps alone and the re-pull is held back", async () => {
    server.script("PATCH", "/v1/calendars/c1", { hold: "cal", status: 500, body: FAILED_BODY });
    const done = patchCalendar(client, store, "c1", { read_enabled: false });
    await server.waitForRequest("PATCH", "/v1/calendars/c1");
    server.expireCursors();
    await pullChanges({ api: client, store, baseUrl: server.url, token: server.token });
    expect(maps().calendar.has("c1")).toBe(false); // re-pulled, but held back for the pending id
    expect(maps().calendar.has("c2")).toBe(true);
    server.release("cal");
    expect(await done).toBe(false);
    expect(maps().calendar.get("c1")).toEqual(c1);
    expect([...maps().calendar.keys()]).toEqual(["c2", "c1"]);
    expect(store.getState().pending.size).toBe(0);
  });
});

describe("the newest state wins over a late answer", () => {
  // Another window writes straight to the server; its change reaches this replica only by the feed.
  async function elsewhere(method: string, path: string, body: unknown) {
    const res = await fetch(server.url + path, {
      method,
      headers: {
        authorization: `Bearer ${server.token}`,
        "content-type": "application/json",
        "idempotency-key": crypto.randomUUID(),
      },
      body: JSON.stringify(body),
    });
    expect(res.ok).toBe(true);
  }
  const pull = () => pullChanges({ api: client, store, baseUrl: server.url, token: server.token });
  const same = () => {
    expect(Object.fromEntries(maps().calendar)).toEqual(Object.fromEntries(server.db.calendars));
    expect(Object.fromEntries(maps().rule)).toEqual(Object.fromEntries(server.db.trigger_rules));
    expect(store.getState().pending.size).toBe(0);
    expect(store.deferred).toEqual([]);
  };

  test("a calendar switch answered late does not undo a newer switch made in another window", async () => {
    server.script("PATCH", "/v1/calendars/c1", { applied: true, hold: "late" });
    const done = patchCalendar(client, store, "c1", { writable: false });
    await expect.poll(() => server.held()).toEqual(["late"]);
    await elsewhere("PATCH", "/v1/calendars/c1", { read_enabled: false });
    await pull(); // the newer change is held back behind the write
    expect(maps().calendar.get("c1")!.read_enabled).toBe(true);
    server.release("late");
    expect(await done).toBe(true);
    expect(maps().calendar.get("c1")).toMatchObject({ writable: false, read_enabled: false });
    same();
  });

  test.each([
    ["the later answer first", ["second", "first"]],
    ["in order", ["first", "second"]],
  ])("two quick toggles of a rule, answered %s, end as the server has it", async (_, order) => {
    server.script("PATCH", "/v1/trigger-rules/r1", { applied: true, hold: "first" }, { applied: true, hold: "second" });
    const off = setTriggerRuleActive(client, store, "r1", false);
    await expect.poll(() => server.held()).toEqual(["first"]);
    const on = setTriggerRuleActive(client, store, "r1", true);
    await expect.poll(() => server.held().length).toBe(2);
    await pull();
    expect(maps().rule.get("r1")!.active).toBe(true); // still the local edit
    for (const name of order) {
      server.release(name);
      await (name === "first" ? off : on);
    }
    expect(maps().rule.get("r1")!.active).toBe(true);
    same();
  });

  test("a late answer with no newer change in the feed yet: the next pull brings the server's state", async () => {
    server.script("PATCH", "/v1/calendars/c1", { applied: true, hold: "late" });
    const done = patchCalendar(client, store, "c1", { read_enabled: false });
    await expect.poll(() => server.held()).toEqual(["late"]);
    await elsewhere("PATCH", "/v1/calendars/c1", { writable: false });
    server.release("late");
    expect(await done).toBe(true);
    await pull();
    same();
  });
});

describe("a write that gets no answer", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  /** A client whose every call hangs; `honour` makes it fail when its signal aborts. */
  function hangingClient(honour: boolean) {
    const signals: AbortSignal[] = [];
    const hang = (_path: string, init?: { signal?: AbortSignal }) => {
      if (init?.signal) signals.push(init.signal);
      return new Promise<never>((_, reject) => {
        if (honour) init?.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
      });
    };
    const api = { GET: hang, POST: hang, PATCH: hang, DELETE: hang } as unknown as ApiClient;
    return { api, signals };
  }

  test.each([
    ["ignores", false],
    ["honours", true],
  ])("times out when the request %s its signal: edit undone, ids and held-back changes released", async (_, honour) => {
    vi.useFakeTimers();
    const { api, signals } = hangingClient(honour);
    const prior = maps().calendar.get("c1");
    let result: unknown = "pending";
    void setDefaultWriteTarget(api, store, "c2").then((r) => (result = r));
    expect([...store.getState().pending].sort()).toEqual(["c1", "c2"]);
    store.applyChanges([up("calendar", "c1", { ...c1, name: "Work (feed)" })]);

    // The README promises 30 s: the literal, so that a changed constant fails here.
    await vi.advanceTimersByTimeAsync(29_999);
    expect(result).toBe("pending");
    expect(signals[0].aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(result).toBe(false);
    expect(signals[0].aborted).toBe(true);
    expect(store.getState().pending.size).toBe(0);
    expect(maps().calendar.get("c1")).toEqual({ ...prior, name: "Work (feed)" });
    expect(maps().calendar.get("c2")!.is_default_write_target).toBe(false);
  });

  test("every kind of action answers its no-answer value after the time-out", async () => {
    vi.useFakeTimers();
    const { api } = hangingClient(false);
    const results = Promise.all([
      completeTask(api, store, "t1"),
      createTask(api, store, { title: "x" }),
      patchEvent(api, store, "e1", { title: "T", location: null }),
      deleteEvent(api, store, "e1"),
      saveEventNotes(api, "e1", "n"),
      connectAccount(api, store, { provider: "ics", url: "https://x.test/a.ics" }),
      disconnectAccount(api, store, "a1"),
      decideWrite(api, "w1", "retry"),
      saveNotificationSettings(api, form),
      attachTaskToEvent(api, store, { taskId: "t1", anchorEventId: "e1", leadTime: "P1D", nag: "default" }),
      createTriggerRule(api, store, draft),
      deleteTriggerRule(api, store, "r1"),
      syncAccount(api, "a1"),
    ]);
    await vi.advanceTimersByTimeAsync(WRITE_TIMEOUT_MS);
    expect(await results).toEqual([
      false,
      null,
      noAnswer,
      noAnswer,
      noAnswer,
      noAnswer,
      noAnswer,
      noAnswer,
      noAnswer,
      false,
      false,
      false,
      false,
    ]);
    expect(store.getState().pending.size).toBe(0);
    expect(store.journal.size).toBe(0);
    expect(maps().task.get("t1")).toEqual(t1);
    expect(titles(maps().task)).toEqual(["Pack"]);
  });

  test("a store listener that throws does not make the action raise nor leave its id pending", async () => {
    server.script("POST", "/v1/tasks/t1/complete", { status: 500, body: FAILED_BODY });
    let calls = 0;
    store.subscribe(() => {
      calls += 1;
      throw new Error("view broke");
    });
    expect(await completeTask(client, store, "t1")).toBe(false);
    expect(await patchCalendar(client, store, "c1", { read_enabled: false })).toBe(true);
    expect(calls).toBeGreaterThan(0);
    expect(store.getState().pending.size).toBe(0);
    expect(store.journal.size).toBe(0);
    expect(maps().task.get("t1")).toEqual(t1);
    expect(maps().calendar.get("c1")!.read_enabled).toBe(false);
  });
});
