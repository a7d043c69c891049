// Every action against each kind of answer: its result, the replica after it, and the undo of an optimistic write.
import { afterEach, beforeEach, describe, expect, test } from "vitest";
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
  dismissDependency,
  patchCalendar,
  patchEvent,
  saveEventNotes,
  saveNotificationSettings,
  setDefaultWriteTarget,
  setTriggerRuleActive,
  syncAccount,
} from "./entity-actions";
import { SyncStore, type EntityMaps } from "./replica-store";
import {
  ANSWERS,
  c1,
  c2,
  d1,
  draft,
  e1,
  fail500,
  form,
  noAnswer,
  r1,
  startSeeded,
  t1,
  titles,
  type AnswerName,
} from "./entity-actions-test-helpers";

let server: PlanningServer;
let client: ApiClient;
let store: SyncStore;

beforeEach(async () => {
  ({ server, client, store } = await startSeeded());
});
afterEach(() => server.close());

const maps = () => store.getState().entities;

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
    look: (m) => `${m.task.get("t1")!.status}/${m.task.get("t1")!.version}`,
    undoOf: ["task", "t1"],
    expect: {
      "200": [true, "completed/7"],
      "204": [true, "completed/1"],
      "500": [false, "open/1"],
      drop: [false, "open/1"],
    },
  },
  {
    name: "patchCalendar",
    method: "PATCH",
    path: "/v1/calendars/c1",
    run: () => patchCalendar(client, store, "c1", { writable: false }),
    record: { ...c1, writable: false, name: "Work (server)" },
    look: (m) => `${m.calendar.get("c1")!.name}/${m.calendar.get("c1")!.writable}`,
    undoOf: ["calendar", "c1"],
    expect: {
      "200": [true, "Work (server)/false"],
      "204": [false, "Work/true"],
      "500": [false, "Work/true"],
      drop: [false, "Work/true"],
    },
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
    look: (m) => `${m.dependency.get("d1")!.state}/${m.dependency.get("d1")!.lead_time}`,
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
    look: (m) => `${m.rule.get("r1")!.name}/${m.rule.get("r1")!.active}`,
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
    run: () =>
      attachTaskToEvent(client, store, { taskId: "t1", anchorEventId: "e1", leadTime: "PT2H", nag: "default" }),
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
    look: (m) => m.event.get("e1")!.title,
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
    expect: {
      "200": [{ ok: true }, false],
      "204": [{ ok: true }, false],
      "500": [fail500, true],
      drop: [noAnswer, true],
    },
  },
  {
    name: "saveEventNotes",
    method: "PATCH",
    path: "/v1/events/e1/overlay",
    run: () => saveEventNotes(client, "e1", "bring passport"),
    record: { id: "e1", notes: "bring passport" },
    look: (m) => [m.overlay.size, m.event.get("e1")!.overlay ?? null],
    expect: {
      "200": [{ ok: true }, [0, null]],
      "204": [{ ok: true }, [0, null]],
      "500": [fail500, [0, null]],
      drop: [noAnswer, [0, null]],
    },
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
    look: (m) => m.account.get("a1")!.status,
    expect: { "200": [true, "active"], "204": [true, "active"], "500": [false, "active"], drop: [false, "active"] },
  },
  {
    name: "disconnectAccount",
    method: "DELETE",
    path: "/v1/accounts/a1",
    run: () => disconnectAccount(client, store, "a1"),
    record: { ok: true },
    look: (m) => m.account.has("a1"),
    expect: {
      "200": [{ ok: true }, false],
      "204": [{ ok: true }, false],
      "500": [fail500, true],
      drop: [noAnswer, true],
    },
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
