import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { startPlanningServer, type PlanningServer, type ScriptedAnswer, type SeedData } from "../../testing/planning-server";
import { createApiClient, type ApiClient } from "./api-client";
import {
  NO_ANSWER_MESSAGE,
  WRITE_TIMEOUT_MS,
  attachTaskToEvent,
  attachTaskToEventResult,
  completeTask,
  completeTaskResult,
  connectAccount,
  connectBody,
  createTask,
  createTriggerRule,
  decideWrite,
  deleteEvent,
  deleteTriggerRule,
  disconnectAccount,
  dismissDependency,
  errorResult,
  newTaskRecord,
  patchCalendar,
  patchEvent,
  postQuickAdd,
  quietHoursBody,
  saveEventNotes,
  saveNotificationSettings,
  serverErrorMessages,
  setDefaultWriteTarget,
  setTriggerRuleActive,
  syncAccount,
  toNotificationSettingsBody,
  triggerRuleBody,
  type ConnectInput,
  type NotificationForm,
  type TriggerRuleDraft,
} from "./entity-actions";
import { SyncStore, type EntityMaps } from "./replica-store";
import { pullChanges } from "./sync-engine";
import type { Calendar, Dependency, EntityChange, Event, Task, TriggerRule } from "./types";

const UUID7 = /^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const t1: Task = { id: "t1", title: "Pack", status: "open", version: 1 };
const c1: Calendar = { id: "c1", name: "Work", read_enabled: true, writable: true, is_default_write_target: true };
const c2: Calendar = { id: "c2", name: "Home", read_enabled: true, writable: true, is_default_write_target: false };
const e1: Event = { id: "e1", title: "Flight", start_at: "2030-01-02T10:00:00.000Z", all_day: false, calendar_id: "c1" };
const d1: Dependency = { id: "d1", dependent_task_id: "t1", anchor: { type: "event", event_id: "e1" }, lead_time: "P1D" };
const r1: TriggerRule = {
  id: "r1",
  name: "Trips",
  match: { keywords: ["flight"], mode: "word", fields: ["title"], case_sensitive: false },
  active: true,
  calendar_ids: [],
  tasks: [{ title: "Pack", lead_time: "P1D", nag_policy: { preset: "default" } }],
};
const seedData: SeedData = {
  tasks: [t1],
  calendars: [c1, c2],
  events: [e1],
  dependencies: [d1],
  trigger_rules: [r1],
  accounts: [{ id: "a1", provider: "ics", display_name: "Feed", status: "active" }],
  writes: [{ id: "w1", kind: "update", event_id: "e1", state: "conflict", error: { message: "clash" } }],
};

const draft: TriggerRuleDraft = {
  name: "Trips",
  keywords: ["flight", "train"],
  calendarIds: ["c1"],
  taskTitle: "Pack",
  leadTime: "P2D",
  nag: "daily-until-done",
  applyToExisting: true,
};

const form: NotificationForm = {
  ntfyBaseUrl: " https://ntfy.example.test ",
  ntfyTopic: " alerts ",
  ntfyToken: " tok ",
  digestEnabled: true,
  digestTime: "07:00",
  digestWhenEmpty: false,
  quietOn: true,
  quietStart: "22:00",
  quietEnd: "07:00",
};

let server: PlanningServer;
let client: ApiClient;
let store: SyncStore;

beforeEach(async () => {
  server = await startPlanningServer({ seed: seedData });
  client = createApiClient({ baseUrl: server.url, token: server.token });
  store = new SyncStore();
  await pullChanges({ api: client, store, baseUrl: server.url, token: server.token });
  server.clearRequests();
});
afterEach(() => server.close());

const maps = () => store.getState().entities;
const up = (entity_type: string, id: string, data: unknown): EntityChange => ({ entity_type, id, op: "upsert", data });

const FAILED_BODY = { code: "boom", errors: [{ message: "Server broke" }] };
const ANSWERS: Record<"200" | "204" | "500" | "drop", ScriptedAnswer> = {
  "200": { status: 200 }, // body: the row's record
  "204": { status: 204 },
  "500": { status: 500, body: FAILED_BODY },
  drop: { drop: true },
};
type AnswerName = keyof typeof ANSWERS;

interface Row {
  name: string;
  method: string;
  path: string;
  run: () => Promise<unknown>;
  record: unknown;
  /** What the replica shows of the touched records. */
  look: (m: EntityMaps) => unknown;
  /** For optimistic writes: the record whose prior object an undo must put back. */
  undoOf?: [keyof EntityMaps, string];
  expect: Record<AnswerName, [unknown, unknown]>;
}

const fail500 = { ok: false, message: "Server broke (boom)" };
const noAnswer = { ok: false, message: NO_ANSWER_MESSAGE };
const titles = (m: Map<string, any>) => [...m.values()].map((r) => r.title);

const ROWS: Row[] = [
  {
    name: "createTask",
    method: "POST",
    path: "/v1/tasks",
    run: () => createTask(client, store, { title: "Buy tickets" }),
    record: { id: "server-id", title: "Buy tickets (server)", status: "open" },
    look: (m) => titles(m.task),
    expect: {
      "200": [{ id: "server-id", title: "Buy tickets (server)", status: "open" }, ["Pack", "Buy tickets (server)"]],
      "204": [null, ["Pack"]],
      "500": [null, ["Pack"]],
      drop: [null, ["Pack"]],
    },
  },
  {
    name: "completeTask",
    method: "POST",
    path: "/v1/tasks/t1/complete",
    run: () => completeTask(client, store, "t1"),
    record: { ...t1, status: "completed", version: 7 },
    look: (m) => `${m.task.get("t1").status}/${m.task.get("t1").version}`,
    undoOf: ["task", "t1"],
    expect: { "200": [true, "completed/7"], "204": [true, "completed/1"], "500": [false, "open/1"], drop: [false, "open/1"] },
  },
  {
    name: "patchCalendar",
    method: "PATCH",
    path: "/v1/calendars/c1",
    run: () => patchCalendar(client, store, "c1", { writable: false }),
    record: { ...c1, writable: false, name: "Work (server)" },
    look: (m) => `${m.calendar.get("c1").name}/${m.calendar.get("c1").writable}`,
    undoOf: ["calendar", "c1"],
    expect: { "200": [true, "Work (server)/false"], "204": [false, "Work/true"], "500": [false, "Work/true"], drop: [false, "Work/true"] },
  },
  {
    name: "setDefaultWriteTarget",
    method: "POST",
    path: "/v1/calendars/c2/default-write-target",
    run: () => setDefaultWriteTarget(client, store, "c2"),
    record: { ...c2, name: "not read", is_default_write_target: true },
    look: (m) => [...m.calendar.values()].map((c) => `${c.name}:${c.is_default_write_target}`),
    undoOf: ["calendar", "c1"],
    expect: {
      "200": [true, ["Work:false", "Home:true"]],
      "204": [true, ["Work:false", "Home:true"]],
      "500": [false, ["Work:true", "Home:false"]],
      drop: [false, ["Work:true", "Home:false"]],
    },
  },
  {
    name: "dismissDependency",
    method: "PATCH",
    path: "/v1/dependencies/d1",
    run: () => dismissDependency(client, store, "d1"),
    record: { ...d1, state: "dismissed", lead_time: "P3D" },
    look: (m) => `${m.dependency.get("d1").state}/${m.dependency.get("d1").lead_time}`,
    undoOf: ["dependency", "d1"],
    expect: {
      "200": [true, "dismissed/P3D"],
      "204": [true, "dismissed/P1D"],
      "500": [false, "undefined/P1D"],
      drop: [false, "undefined/P1D"],
    },
  },
  {
    name: "setTriggerRuleActive",
    method: "PATCH",
    path: "/v1/trigger-rules/r1",
    run: () => setTriggerRuleActive(client, store, "r1", false),
    record: { ...r1, active: false, name: "Trips (server)" },
    look: (m) => `${m.rule.get("r1").name}/${m.rule.get("r1").active}`,
    undoOf: ["rule", "r1"],
    expect: {
      "200": [true, "Trips (server)/false"],
      "204": [true, "Trips/false"],
      "500": [false, "Trips/true"],
      drop: [false, "Trips/true"],
    },
  },
  {
    name: "attachTaskToEvent (existing task)",
    method: "POST",
    path: "/v1/dependencies",
    run: () => attachTaskToEvent(client, store, { taskId: "t1", anchorEventId: "e1", leadTime: "PT2H", nag: "default" }),
    record: { id: "d9", dependent_task_id: "t1", anchor: { type: "event", event_id: "e1" }, lead_time: "PT2H" },
    look: (m) => [...m.dependency.keys()],
    expect: { "200": [true, ["d1", "d9"]], "204": [true, ["d1"]], "500": [false, ["d1"]], drop: [false, ["d1"]] },
  },
  {
    name: "createTriggerRule",
    method: "POST",
    path: "/v1/trigger-rules",
    run: () => createTriggerRule(client, store, draft),
    record: { ...r1, id: "r9" },
    look: (m) => [...m.rule.keys()],
    expect: { "200": [true, ["r1", "r9"]], "204": [true, ["r1"]], "500": [false, ["r1"]], drop: [false, ["r1"]] },
  },
  {
    name: "deleteTriggerRule",
    method: "DELETE",
    path: "/v1/trigger-rules/r1",
    run: () => deleteTriggerRule(client, store, "r1"),
    record: { ok: true },
    look: (m) => m.rule.has("r1"),
    expect: { "200": [true, false], "204": [true, false], "500": [false, true], drop: [false, true] },
  },
  {
    name: "patchEvent",
    method: "PATCH",
    path: "/v1/events/e1",
    run: () => patchEvent(client, store, "e1", { title: "Flight home", location: "Gate 4" }),
    record: { ...e1, title: "Flight home (server)" },
    look: (m) => m.event.get("e1").title,
    expect: {
      "200": [{ ok: true }, "Flight home (server)"],
      "204": [{ ok: false, message: "Request failed (204)" }, "Flight"],
      "500": [fail500, "Flight"],
      drop: [noAnswer, "Flight"],
    },
  },
  {
    name: "deleteEvent",
    method: "DELETE",
    path: "/v1/events/e1",
    run: () => deleteEvent(client, store, "e1"),
    record: { ok: true },
    look: (m) => m.event.has("e1"),
    expect: { "200": [{ ok: true }, false], "204": [{ ok: true }, false], "500": [fail500, true], drop: [noAnswer, true] },
  },
  {
    name: "saveEventNotes",
    method: "PATCH",
    path: "/v1/events/e1/overlay",
    run: () => saveEventNotes(client, "e1", "bring passport"),
    record: { id: "e1", notes: "bring passport" },
    look: (m) => [m.overlay.size, m.event.get("e1").overlay ?? null],
    expect: { "200": [{ ok: true }, [0, null]], "204": [{ ok: true }, [0, null]], "500": [fail500, [0, null]], drop: [noAnswer, [0, null]] },
  },
  {
    name: "connectAccount (ics)",
    method: "POST",
    path: "/v1/accounts/connect",
    run: () => connectAccount(client, store, { provider: "ics", url: "https://feeds.example.test/a.ics" }),
    record: { id: "a9", provider: "ics", status: "active" },
    look: (m) => [...m.account.keys()],
    expect: {
      "200": [{ ok: true, kind: "linked" }, ["a1", "a9"]],
      "204": [{ ok: false, message: "Request failed (204)" }, ["a1"]],
      "500": [fail500, ["a1"]],
      drop: [noAnswer, ["a1"]],
    },
  },
  {
    name: "syncAccount",
    method: "POST",
    path: "/v1/accounts/a1/sync",
    run: () => syncAccount(client, "a1"),
    record: { id: "a1", status: "queued" },
    look: (m) => m.account.get("a1").status,
    expect: { "200": [true, "active"], "204": [true, "active"], "500": [false, "active"], drop: [false, "active"] },
  },
  {
    name: "disconnectAccount",
    method: "DELETE",
    path: "/v1/accounts/a1",
    run: () => disconnectAccount(client, store, "a1"),
    record: { ok: true },
    look: (m) => m.account.has("a1"),
    expect: { "200": [{ ok: true }, false], "204": [{ ok: true }, false], "500": [fail500, true], drop: [noAnswer, true] },
  },
  {
    name: "decideWrite",
    method: "POST",
    path: "/v1/writes/w1/retry",
    run: () => decideWrite(client, "w1", "retry"),
    record: { id: "w1", state: "retrying" },
    look: (m) => m.other.size,
    expect: { "200": [{ ok: true }, 0], "204": [{ ok: true }, 0], "500": [fail500, 0], drop: [noAnswer, 0] },
  },
  {
    name: "saveNotificationSettings",
    method: "PATCH",
    path: "/v1/notification-settings",
    run: () => saveNotificationSettings(client, form),
    record: { ntfy: null, digest: { enabled: true, time: "07:00", send_when_empty: false } },
    look: (m) => m.other.size,
    expect: { "200": [{ ok: true }, 0], "204": [{ ok: true }, 0], "500": [fail500, 0], drop: [noAnswer, 0] },
  },
];

describe.each(ROWS)("$name", (row) => {
  test.each(Object.keys(ANSWERS) as AnswerName[])("answered %s", async (answerName) => {
    const answer: ScriptedAnswer = { ...ANSWERS[answerName] };
    if (answerName === "200") answer.body = row.record;
    server.script(row.method, row.path, answer);
    const prior = row.undoOf ? maps()[row.undoOf[0]].get(row.undoOf[1]) : undefined;

    const result = await row.run();

    const [expectedResult, expectedReplica] = row.expect[answerName];
    expect(result).toEqual(expectedResult);
    expect(row.look(maps())).toEqual(expectedReplica);
    expect(server.requests.some((r) => r.method === row.method && r.path === row.path)).toBe(true);
    expect(store.getState().pending.size).toBe(0);
    expect(store.journal.size).toBe(0);
    if (row.undoOf) {
      const now = maps()[row.undoOf[0]].get(row.undoOf[1]);
      const undone = expectedResult === false;
      // a failure puts back the very same prior object; a success never does
      if (undone) expect(now).toBe(prior);
      else expect(now).not.toBe(prior);
    }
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
      body: { changes: [up("task", "t1", v(2)), { entity_type: "task", id: "t1", op: "delete", data: null }, up("task", "t1", v(3))], next_cursor: cursor, has_more: false },
    });
    await pullChanges({ api: client, store, baseUrl: server.url, token: server.token });
    expect(maps().task.get("t1").status).toBe("completed"); // the local edit is still shown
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
    store.applyChanges([up("calendar", "c1", { ...c1, name: "Work (feed)" }), up("calendar", "c3", { id: "c3", name: "New", is_default_write_target: false })]);
    expect(maps().calendar.get("c1").name).toBe("Work"); // held back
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
      headers: { authorization: `Bearer ${server.token}`, "content-type": "application/json", "idempotency-key": crypto.randomUUID() },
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
    expect(maps().calendar.get("c1").read_enabled).toBe(true);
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
    expect(maps().rule.get("r1").active).toBe(true); // still the local edit
    for (const name of order) {
      server.release(name);
      await (name === "first" ? off : on);
    }
    expect(maps().rule.get("r1").active).toBe(true);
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

    await vi.advanceTimersByTimeAsync(WRITE_TIMEOUT_MS - 1);
    expect(result).toBe("pending");
    expect(signals[0].aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(result).toBe(false);
    expect(signals[0].aborted).toBe(true);
    expect(store.getState().pending.size).toBe(0);
    expect(maps().calendar.get("c1")).toEqual({ ...prior, name: "Work (feed)" });
    expect(maps().calendar.get("c2").is_default_write_target).toBe(false);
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
    expect(await results).toEqual([false, null, noAnswer, noAnswer, noAnswer, noAnswer, noAnswer, noAnswer, noAnswer, false, false, false, false]);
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
    expect(maps().calendar.get("c1").read_enabled).toBe(false);
  });
});

describe("details of single actions", () => {
  test("createTask sends the input's fields then the id, shows the new record at once and stores the answer under that id", async () => {
    server.script("POST", "/v1/tasks", { hold: "t", status: 201, body: { id: "whatever", title: "Server", status: "open" } });
    const done = createTask(client, store, { title: "Call", priority: 2 });
    const request = await server.waitForRequest("POST", "/v1/tasks");
    const body = request.body as Record<string, unknown>;
    expect(Object.keys(body)).toEqual(["title", "priority", "id"]);
    expect(body.id).toMatch(UUID7);
    const local = maps().task.get(body.id as string);
    expect(local).toMatchObject({ id: body.id, title: "Call", priority: 2, status: "open", version: 1 });
    server.release("t");
    expect(await done).toEqual({ id: "whatever", title: "Server", status: "open" });
    expect(maps().task.get(body.id as string)).toEqual({ id: "whatever", title: "Server", status: "open" });
    expect(maps().task.has("whatever")).toBe(false);
  });

  test("createTask against the real route: the server's record replaces the local one", async () => {
    const task = await createTask(client, store, { title: "Real" });
    expect(task).toMatchObject({ title: "Real", status: "open" });
    expect(server.db.tasks.has(task!.id)).toBe(true);
    expect(maps().task.get(task!.id)).toEqual(task);
  });

  test("a 204 to patchCalendar undoes the edit; the server's version arrives only with the feed", async () => {
    server.script("PATCH", "/v1/calendars/c1", { status: 204 });
    server.seed({ calendars: [{ ...c1, writable: false }] }); // the server did change it, silently
    expect(await patchCalendar(client, store, "c1", { writable: false })).toBe(false);
    expect(maps().calendar.get("c1")).toEqual(c1);
    await pullChanges({ api: client, store, baseUrl: server.url, token: server.token });
    expect(maps().calendar.get("c1")).toEqual({ ...c1, writable: false });
  });

  test("completeTask for a task the replica lacks still sends the request and holds the id", async () => {
    server.script("POST", "/v1/tasks/ghost/complete", { hold: "g", status: 404, body: { code: "not_found", detail: "No task" } });
    const done = completeTask(client, store, "ghost");
    await server.waitForRequest("POST", "/v1/tasks/ghost/complete");
    expect(store.getState().pending.has("ghost")).toBe(true);
    server.release("g");
    expect(await done).toBe(false);
    expect(maps().task.has("ghost")).toBe(false);
  });

  test("completeTask's local edit sets completed_at to the current instant", async () => {
    server.script("POST", "/v1/tasks/t1/complete", { hold: "c", status: 204 });
    const before = Date.now();
    const done = completeTask(client, store, "t1");
    await server.waitForRequest("POST", "/v1/tasks/t1/complete");
    const local = maps().task.get("t1");
    expect(local.completed_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(Date.parse(local.completed_at)).toBeGreaterThanOrEqual(before);
    expect(t1.status).toBe("open"); // the edit copied the record
    server.release("c");
    await done;
  });

  test("attachTaskToEvent: when the task creation fails, no dependency is sent and the task is gone", async () => {
    server.script("POST", "/v1/tasks", { status: 500, body: FAILED_BODY });
    expect(await attachTaskToEvent(client, store, { title: "Print", anchorEventId: "e1", leadTime: "P1D", nag: "default" })).toBe(false);
    expect(server.requests.map((r) => `${r.method} ${r.path}`)).toEqual(["POST /v1/tasks"]);
    expect(titles(maps().task)).toEqual(["Pack"]);
  });

  test("attachTaskToEvent: a 204 to the task creation also stops before the dependency", async () => {
    server.script("POST", "/v1/tasks", { status: 204 });
    expect(await attachTaskToEvent(client, store, { anchorEventId: "e1", leadTime: "P1D", nag: "default" })).toBe(false);
    expect(server.requests.filter((r) => r.path === "/v1/dependencies")).toEqual([]);
    expect((server.requests[0].body as { title: string }).title).toBe("");
  });

  test("attachTaskToEvent: when the dependency write fails, the new task stays without a dependency", async () => {
    server.script("POST", "/v1/dependencies", { drop: true });
    expect(await attachTaskToEvent(client, store, { title: "Print", anchorEventId: "e1", leadTime: "P1D", nag: "default" })).toBe(false);
    const created = [...server.db.tasks.values()].find((t) => t.title === "Print")!;
    expect(created).toBeDefined();
    expect(maps().task.get(created.id)).toMatchObject({ title: "Print" });
    expect([...maps().dependency.keys()]).toEqual(["d1"]);
  });

  test("attachTaskToEvent end to end: the dependency names the task id that came back", async () => {
    server.script("POST", "/v1/tasks", { status: 201, body: { id: "srv-task", title: "Print", status: "open" } });
    server.seed({ tasks: [{ id: "srv-task", title: "Print", status: "open" }] });
    expect(await attachTaskToEvent(client, store, { title: "Print", anchorEventId: "e1", leadTime: "PT30M", nag: "daily-until-done" })).toBe(true);
    const request = server.requests.find((r) => r.path === "/v1/dependencies")!;
    const body = request.body as Record<string, any>;
    expect(Object.keys(body)).toEqual(["id", "dependent_task_id", "anchor", "lead_time", "nag_policy"]);
    expect(body).toMatchObject({
      dependent_task_id: "srv-task",
      anchor: { type: "event", event_id: "e1" },
      lead_time: "PT30M",
      nag_policy: { preset: "daily-until-done" },
    });
    expect(maps().dependency.get(body.id)).toMatchObject({ dependent_task_id: "srv-task", anchor: { title: "Flight" } });
  });

  test.each([
    ["patchEvent", "PATCH", "/v1/events/e1", () => patchEvent(client, store, "e1", { title: "x", location: "" }), "event"],
    ["createTriggerRule", "POST", "/v1/trigger-rules", () => createTriggerRule(client, store, draft), "rule"],
    ["connectAccount", "POST", "/v1/accounts/connect", () => connectAccount(client, store, { provider: "ics", url: "u" }), "account"],
    [
      "attachTaskToEvent",
      "POST",
      "/v1/dependencies",
      () => attachTaskToEvent(client, store, { taskId: "t1", anchorEventId: "e1", leadTime: "P1D", nag: "default" }),
      "dependency",
    ],
  ] as const)("%s: an answer without an id is not stored under 'undefined'", async (_, method, path, run, map) => {
    server.script(method, path, { status: 200, body: { title: "no id here" } });
    const before = [...maps()[map].keys()];
    const result = await run();
    expect(result === true || (typeof result === "object" && result.ok)).toBe(true);
    expect([...maps()[map].keys()]).toEqual(before);
    expect(maps()[map].has("undefined")).toBe(false);
    expect(maps()[map].has(undefined as unknown as string)).toBe(false);
  });

  test("deleteEvent with scope following sends the scope and deletes only the given id", async () => {
    store.applyChanges([up("event", "e2", { ...e1, id: "e2" })]);
    server.script("DELETE", "/v1/events/e1", { status: 204 });
    expect(await deleteEvent(client, store, "e1", "following")).toEqual({ ok: true });
    expect(server.requests[0].url).toBe("/v1/events/e1?scope=following");
    expect([...maps().event.keys()]).toEqual(["e2"]);
  });

  test("patchEvent sends the scope, defaulting to this, and stores the answer under its own id", async () => {
    server.script("PATCH", "/v1/events/e1", { body: { ...e1, id: "e1-moved", title: "Moved" } });
    expect(await patchEvent(client, store, "e1", { title: "Moved", location: "" })).toEqual({ ok: true });
    expect(server.requests[0].url).toBe("/v1/events/e1?scope=this");
    expect(maps().event.get("e1-moved")).toMatchObject({ title: "Moved" });
    await patchEvent(client, store, "e1", { title: "All", location: "" }, "all");
    expect(server.requests[1].url).toBe("/v1/events/e1?scope=all");
  });

  test("patchEvent maps a known server code to its fixed text", async () => {
    server.script("PATCH", "/v1/events/e1", { status: 409, body: { code: "version_mismatch", detail: "stale", errors: [{ message: "v" }] } });
    expect(await patchEvent(client, store, "e1", { title: "x", location: "" })).toEqual({
      ok: false,
      message: serverErrorMessages.version_mismatch,
    });
  });

  test.each([
    ["202 with an authorization address", 202, { authorization_url: "https://auth.example.test/x" }, { ok: true, kind: "redirect", url: "https://auth.example.test/x" }, ["a1"]],
    ["202 with a record but no authorization address", 202, { id: "a7", provider: "ics", status: "active" }, { ok: true, kind: "linked" }, ["a1", "a7"]],
    ["201 with a record", 201, { id: "a8", provider: "caldav", status: "active" }, { ok: true, kind: "linked" }, ["a1", "a8"]],
    ["422 with a known code", 422, { code: "invalid_return_to" }, { ok: false, message: serverErrorMessages.invalid_return_to }, ["a1"]],
  ])("connectAccount: %s", async (_, status, body, expected, accounts) => {
    server.script("POST", "/v1/accounts/connect", { status, body });
    expect(await connectAccount(client, store, { provider: "google", returnTo: "rizori://oauth-done" })).toEqual(expected);
    expect([...maps().account.keys()]).toEqual(accounts);
  });

  test("connectAccount against the real route for google asks for a redirect", async () => {
    const result = await connectAccount(client, store, { provider: "google", returnTo: "rizori://oauth-done" });
    expect(result).toMatchObject({ ok: true, kind: "redirect" });
    expect(server.requests[0].body).toEqual({ provider: "google", return_to: "rizori://oauth-done" });
  });

  test("decideWrite: retry and any other decision", async () => {
    server.script("POST", "/v1/writes/w1/cancel", { status: 200, body: {} });
    expect(await decideWrite(client, "w1", "keep-theirs")).toEqual({ ok: true });
    expect(await decideWrite(client, "w1", "retry")).toEqual({ ok: true });
    expect(server.requests.map((r) => r.path)).toEqual(["/v1/writes/w1/cancel", "/v1/writes/w1/retry"]);
  });

  test("saveNotificationSettings: the quiet hours follow only accepted settings, each with its own key", async () => {
    expect(await saveNotificationSettings(client, form)).toEqual({ ok: true });
    const [settings, me] = server.requests;
    expect([settings.path, me.path]).toEqual(["/v1/notification-settings", "/v1/me"]);
    expect(settings.headers["idempotency-key"]).not.toBe(me.headers["idempotency-key"]);
    expect(me.body).toEqual({ quiet_hours: { start: "22:00", end: "07:00" } });
    expect(server.db.me.user.quiet_hours).toEqual({ start: "22:00", end: "07:00" });
    expect(server.db.notification_settings.ntfy).toMatchObject({ base_url: "https://ntfy.example.test", topic: "alerts", token_set: true });
  });

  test("saveNotificationSettings: a failed first request sends no second one", async () => {
    server.script("PATCH", "/v1/notification-settings", { status: 422, body: { detail: "bad topic" } });
    expect(await saveNotificationSettings(client, form)).toEqual({ ok: false, message: "bad topic (422)" });
    expect(server.requests.map((r) => r.path)).toEqual(["/v1/notification-settings"]);
  });

  test("saveNotificationSettings: a failed second request answers its own failure, the settings stay saved", async () => {
    server.script("PATCH", "/v1/me", { status: 500, body: { title: "Internal" } });
    expect(await saveNotificationSettings(client, form)).toEqual({ ok: false, message: "Internal (500)" });
    expect(server.db.notification_settings.digest.time).toBe("07:00");
  });

  test("a path value the client refuses is a failed action, not an exception", async () => {
    expect(await completeTask(client, store, "..")).toBe(false);
    expect(await deleteEvent(client, store, ".")).toEqual({ ok: false, message: NO_ANSWER_MESSAGE });
    expect(store.getState().pending.size).toBe(0);
  });

  test("an unreachable server: every kind of action answers its failure value", async () => {
    await server.close();
    const dead = createApiClient({ baseUrl: server.url, token: server.token });
    expect(await createTask(dead, store, { title: "x" })).toBeNull();
    expect(await completeTask(dead, store, "t1")).toBe(false);
    expect(maps().task.get("t1")).toEqual(t1);
    expect(await patchEvent(dead, store, "e1", { title: "x", location: "" })).toEqual(noAnswer);
    expect(await connectAccount(dead, store, { provider: "ics", url: "u" })).toEqual(noAnswer);
    expect(await syncAccount(dead, "a1")).toBe(false);
    expect(await saveNotificationSettings(dead, form)).toEqual(noAnswer);
    expect(store.getState().pending.size).toBe(0);
    server = await startPlanningServer(); // for afterEach
  });
});

describe("headers on the wire", () => {
  test.each([
    ["completeTask (POST, no body)", "POST", "/v1/tasks/t1/complete", () => completeTask(client, store, "t1"), true, false],
    ["patchCalendar (PATCH, body)", "PATCH", "/v1/calendars/c1", () => patchCalendar(client, store, "c1", { read_enabled: false }), true, true],
    ["setTriggerRuleActive (PATCH, body)", "PATCH", "/v1/trigger-rules/r1", () => setTriggerRuleActive(client, store, "r1", false), true, true],
    ["dismissDependency (PATCH, body)", "PATCH", "/v1/dependencies/d1", () => dismissDependency(client, store, "d1"), true, true],
    ["setDefaultWriteTarget (POST, no body)", "POST", "/v1/calendars/c2/default-write-target", () => setDefaultWriteTarget(client, store, "c2"), true, false],
  ] as const)("%s: the write key is both the Idempotency-Key and the journal key", async (_, method, path, run, keyed, bodied) => {
    server.script(method, path, { hold: "h", status: 204 });
    const done = run();
    const request = await server.waitForRequest(method, path);
    const journalKeys = [...store.journal.keys()];
    expect(journalKeys).toHaveLength(1);
    expect(request.headers["idempotency-key"]).toBe(journalKeys[0]);
    expect(journalKeys[0]).toMatch(UUID7);
    expect("idempotency-key" in request.headers).toBe(keyed);
    expect("content-type" in request.headers).toBe(bodied);
    if (bodied) expect(request.headers["content-type"]).toMatch(/^application\/json/);
    expect(request.headers.authorization).toBe(`Bearer ${server.token}`);
    server.release("h");
    await done;
  });

  test.each([
    ["deleteEvent", "DELETE", () => deleteEvent(client, store, "e1"), false, false],
    ["deleteTriggerRule", "DELETE", () => deleteTriggerRule(client, store, "r1"), false, false],
    ["disconnectAccount", "DELETE", () => disconnectAccount(client, store, "a1"), false, false],
    ["pullChanges", "GET", () => pullChanges({ api: client, store, baseUrl: server.url, token: server.token }), false, false],
    ["saveEventNotes", "PATCH", () => saveEventNotes(client, "e1", "n"), true, true],
    ["syncAccount", "POST", () => syncAccount(client, "a1"), true, false],
    ["decideWrite", "POST", () => decideWrite(client, "w1", "retry"), true, false],
    ["createTriggerRule", "POST", () => createTriggerRule(client, store, draft), true, true],
    ["connectAccount", "POST", () => connectAccount(client, store, { provider: "ics", url: "u" }), true, true],
  ] as const)("%s: a key only on POST and PATCH, Content-Type only with a body", async (_, method, run, keyed, bodied) => {
    await run();
    const request = server.requests.find((r) => r.method === method)!;
    expect("idempotency-key" in request.headers).toBe(keyed);
    if (keyed) expect(request.headers["idempotency-key"]).toMatch(UUID7);
    expect("content-type" in request.headers).toBe(bodied);
  });

  test("no key is used twice across actions", async () => {
    await completeTask(client, store, "t1");
    await saveEventNotes(client, "e1", "a");
    await saveEventNotes(client, "e1", "b");
    await createTriggerRule(client, store, draft);
    const keys = server.requests.map((r) => r.headers["idempotency-key"]);
    expect(new Set(keys).size).toBe(keys.length);
    const ruleBody = server.requests.at(-1)!.body as { id: string };
    expect(ruleBody.id).toMatch(UUID7);
    expect(ruleBody.id).not.toBe(keys.at(-1));
  });
});

describe("bodies", () => {
  test("triggerRuleBody", () => {
    expect(triggerRuleBody(draft)).toEqual({
      name: "Trips",
      match: { keywords: ["flight", "train"], mode: "word", fields: ["title"], case_sensitive: false },
      active: true,
      backfill_days: 90,
      calendar_ids: ["c1"],
      tasks: [{ title: "Pack", lead_time: "P2D", nag_policy: { preset: "daily-until-done" } }],
      apply_to_existing: true,
    });
    expect(Object.keys(triggerRuleBody(draft))).toEqual([
      "name",
      "match",
      "active",
      "backfill_days",
      "calendar_ids",
      "tasks",
      "apply_to_existing",
    ]);
  });

  test.each<[string, Partial<NotificationForm>, unknown]>([
    ["topic, base and token", {}, { base_url: "https://ntfy.example.test", topic: "alerts", token: " tok " }],
    ["an empty token is left out", { ntfyToken: "" }, { base_url: "https://ntfy.example.test", topic: "alerts" }],
    ["a blank topic switches ntfy off", { ntfyTopic: "   " }, null],
    ["an empty topic switches ntfy off", { ntfyTopic: "", ntfyToken: "t" }, null],
  ])("toNotificationSettingsBody: %s", (_, change, ntfy) => {
    const body = toNotificationSettingsBody({ ...form, ...change });
    expect(body.ntfy).toEqual(ntfy);
    expect(body.digest).toEqual({ enabled: true, time: "07:00", send_when_empty: false });
  });

  test.each<[boolean, unknown]>([
    [true, { quiet_hours: { start: "22:00", end: "07:00" } }],
    [false, { quiet_hours: null }],
  ])("quiet hours with quietOn %s", (quietOn, body) => {
    expect(quietHoursBody({ ...form, quietOn })).toEqual(body);
  });

  test.each<[string, ConnectInput, Record<string, unknown>]>([
    [
      "caldav",
      { provider: "caldav", flavor: "fastmail", serverUrl: "https://dav.example.test", username: "me", password: "app-pw" },
      { provider: "caldav", flavor: "fastmail", server_url: "https://dav.example.test", username: "me", password: "app-pw" },
    ],
    ["ics with a name", { provider: "ics", url: "https://f.example.test/a.ics", name: "Holidays" }, { provider: "ics", url: "https://f.example.test/a.ics", name: "Holidays" }],
    ["ics without a name", { provider: "ics", url: "https://f.example.test/a.ics" }, { provider: "ics", url: "https://f.example.test/a.ics" }],
    ["ics with an empty name", { provider: "ics", url: "https://f.example.test/a.ics", name: "" }, { provider: "ics", url: "https://f.example.test/a.ics" }],
    ["google", { provider: "google", returnTo: "rizori://oauth-done" }, { provider: "google", return_to: "rizori://oauth-done" }],
    ["microsoft", { provider: "microsoft", returnTo: "rizori://oauth-done" }, { provider: "microsoft", return_to: "rizori://oauth-done" }],
  ])("connect body for %s", (_, input, body) => {
    expect(connectBody(input)).toStrictEqual(body);
  });

  test("the new task record: defaults and field order", () => {
    const record = newTaskRecord("id1", { title: "T" }, "2030-01-01T00:00:00.000Z");
    expect(record).toStrictEqual({
      id: "id1",
      title: "T",
      notes: "",
      project: null,
      priority: 4,
      due_at: null,
      due_date: null,
      rrule: null,
      recurrence_mode: null,
      status: "open",
      completed_at: null,
      target_calendar_id: null,
      time_block: null,
      nag_policy: null,
      deadline: null,
      version: 1,
      urgency: null,
      next_nag_at: null,
      has_orphaned_dependency: false,
      created_at: "2030-01-01T00:00:00.000Z",
      updated_at: "2030-01-01T00:00:00.000Z",
    });
    expect(Object.keys(record)).toEqual(Object.keys(newTaskRecord("x", { title: "" }, "")));
    const full = newTaskRecord("id2", { title: "T", notes: "n", project: "p", priority: 1, due_at: "2030-02-01T09:00:00.000Z", nag_policy: { preset: "default" } }, "now");
    expect(full).toMatchObject({ notes: "n", project: "p", priority: 1, due_at: "2030-02-01T09:00:00.000Z", deadline: "2030-02-01T09:00:00.000Z", nag_policy: { preset: "default" } });
  });
});

describe("errorResult", () => {
  const json = (body: unknown, status: number) => new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } });

  test.each<[string, () => Response, unknown, string]>([
    ["a known code wins over detail and status", () => json({}, 418), { code: "calendar_read_only", detail: "D", errors: [{ message: "M" }] }, serverErrorMessages.calendar_read_only],
    ["every known code", () => json({}, 400), { code: "series_not_synced" }, "This recurring series hasn't reached the calendar yet. Try again in a moment."],
    ["the first error's message wins over detail", () => json({}, 422), { code: "bad_thing", errors: [{ message: "M1" }, { message: "M2" }], detail: "D" }, "M1 (bad_thing)"],
    ["an unknown code with a detail", () => json({}, 422), { code: "weird", detail: "D" }, "D (weird)"],
    ["a detail without a code gives the status", () => json({}, 503), { detail: "D" }, "D (503)"],
    ["a title alone", () => json({}, 500), { title: "Internal Server Error" }, "Internal Server Error (500)"],
    ["nothing usable", () => json({}, 500), {}, "Request failed (500)"],
    ["errors: [null] falls back", () => json({}, 500), { errors: [null] }, "Request failed (500)"],
    ["errors: [{}] falls back", () => json({}, 500), { errors: [{}] }, "Request failed (500)"],
    // A first error decides the detail on its own: without a message of its own there is none.
    ["errors: [{}] with a detail still falls back", () => json({}, 500), { errors: [{}], detail: "D" }, "Request failed (500)"],
    ["errors: [null] with a detail and a title falls back", () => json({}, 500), { errors: [null], detail: "D", title: "T" }, "Request failed (500)"],
    ["an empty errors list gives the detail", () => json({}, 400), { errors: [], detail: "D", title: "T" }, "D (400)"],
    ["a number as message is its text", () => json({}, 500), { errors: [{ message: 42 }], detail: "D" }, "42 (500)"],
    ["an empty detail is present and hides the title", () => json({}, 400), { detail: "", title: "T" }, "Request failed (400)"],
    ["a null detail is absent: the title", () => json({}, 400), { detail: null, title: "T" }, "T (400)"],
    ["an object as message falls back", () => json({}, 500), { errors: [{ message: { x: 1 } }] }, "Request failed (500)"],
    ["errors that is no list", () => json({}, 400), { errors: "nope", title: "T" }, "T (400)"],
    ["code toString is not a table entry", () => json({}, 400), { code: "toString" }, "Request failed (400)"],
    ["code __proto__ with a detail", () => json({}, 400), { code: "__proto__", detail: "D" }, "D (__proto__)"],
    ["code constructor", () => json({}, 400), { code: "constructor" }, "Request failed (400)"],
    ["an object as code", () => json({}, 400), { code: { a: 1 }, detail: "D" }, "D (400)"],
    ["HTML text as the error value", () => json({}, 502), "<html><body>Bad gateway</body></html>", "Request failed (502)"],
    ["an empty text", () => json({}, 500), "", "Request failed (500)"],
    ["a JSON list", () => json({}, 500), [{ message: "x" }], "Request failed (500)"],
    ["null", () => json({}, 500), null, "Request failed (500)"],
  ])("with the error value: %s", async (_, response, error, message) => {
    expect(await errorResult(response(), error)).toEqual({ ok: false, message });
  });

  test.each<[string, () => Promise<Response> | Response, string]>([
    ["the body read as JSON", () => json({ code: "calendar_not_writable" }, 403), serverErrorMessages.calendar_not_writable],
    ["an HTML body", () => new Response("<html>oops</html>", { status: 500 }), "Request failed (500)"],
    ["an empty body", () => new Response("", { status: 500 }), "Request failed (500)"],
    ["no body at all", () => new Response(null, { status: 204 }), "Request failed (204)"],
    [
      "a body already read",
      async () => {
        const r = json({ code: "version_mismatch" }, 409);
        await r.text();
        return r;
      },
      "Request failed (409)",
    ],
  ])("without an error value: %s", async (_, response, message) => {
    expect(await errorResult(await response())).toEqual({ ok: false, message });
  });

  test("no response at all gives the no-answer message", async () => {
    expect(await errorResult(undefined)).toEqual({ ok: false, message: NO_ANSWER_MESSAGE });
  });

  test("the table has no inherited entries", () => {
    expect(serverErrorMessages.toString).toBeUndefined();
    expect(Object.keys(serverErrorMessages)).toHaveLength(6);
  });
});

describe("actions that answer why they failed", () => {
  const attachInput = { title: "Print", anchorEventId: "e1", leadTime: "P1D", nag: "default" } as const;

  test.each<[string, ScriptedAnswer | null, unknown]>([
    ["accepted", null, { ok: true }],
    ["refused with a body", { status: 500, body: FAILED_BODY }, fail500],
    ["refused with a detail only", { status: 422, body: { detail: "Can't read that" } }, { ok: false, message: "Can't read that (422)" }],
    ["refused without a body", { status: 503 }, { ok: false, message: "Request failed (503)" }],
    ["never answered", { drop: true }, noAnswer],
    // The answer is not read, so a success whose body is no JSON took the line all the same.
    ["accepted with a body that is no JSON", { status: 201, rawBody: "created" }, { ok: true }],
  ])("postQuickAdd %s", async (_name, scripted, result) => {
    if (scripted) server.script("POST", "/v1/quick-add", scripted);
    expect(await postQuickAdd(client, "buy milk", "Europe/Berlin")).toEqual(result);
    const [post] = server.requests;
    expect(post.body).toEqual({ text: "buy milk", commit: true, timezone: "Europe/Berlin" });
    expect(post.headers["idempotency-key"]).toMatch(UUID7);
  });

  test.each<[string, ScriptedAnswer | null, unknown, string]>([
    ["accepted", null, { ok: true }, "completed"],
    ["refused", { status: 409, body: { code: "version_mismatch" } }, { ok: false, message: serverErrorMessages.version_mismatch }, "open"],
    ["never answered", { drop: true }, noAnswer, "open"],
  ])("completeTaskResult %s: the same write as completeTask, with its reason", async (_name, scripted, result, status) => {
    if (scripted) server.script("POST", "/v1/tasks/t1/complete", scripted);
    expect(await completeTaskResult(client, store, "t1")).toEqual(result);
    expect(maps().task.get("t1").status).toBe(status);
    expect(store.getState().pending.size).toBe(0);
    expect(server.requests.map((r) => `${r.method} ${r.path}`)).toEqual(["POST /v1/tasks/t1/complete"]);
  });

  test("attachTaskToEventResult: a refused task creation gives its message and sends no dependency", async () => {
    server.script("POST", "/v1/tasks", { status: 500, body: FAILED_BODY });
    expect(await attachTaskToEventResult(client, store, attachInput)).toEqual(fail500);
    expect(server.requests.map((r) => r.path)).toEqual(["/v1/tasks"]);
  });

  test.each<[string, ScriptedAnswer, unknown]>([
    ["refused", { status: 422, body: { code: "calendar_not_writable" } }, { ok: false, message: serverErrorMessages.calendar_not_writable }],
    // The task's answer came, the dependency's did not: the latest request decides.
    ["never answered", { drop: true }, noAnswer],
  ])("attachTaskToEventResult: a dependency write %s gives that request's reason", async (_name, scripted, result) => {
    server.script("POST", "/v1/dependencies", scripted);
    expect(await attachTaskToEventResult(client, store, attachInput)).toEqual(result);
    expect(server.requests.map((r) => r.path)).toEqual(["/v1/tasks", "/v1/dependencies"]);
  });

  test("attachTaskToEventResult: success attaches like attachTaskToEvent", async () => {
    expect(await attachTaskToEventResult(client, store, attachInput)).toEqual({ ok: true });
    const body = server.requests.find((r) => r.path === "/v1/dependencies")!.body as Record<string, any>;
    expect(maps().dependency.get(body.id)).toMatchObject({ anchor: { event_id: "e1" } });
  });
});
