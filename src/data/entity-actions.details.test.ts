// Entity actions one by one: the details the table of answers doesn't show.
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { startPlanningServer, type PlanningServer } from "../../testing/planning-server";
import { createApiClient, type ApiClient } from "./api-client";
import {
  attachTaskToEvent,
  completeTask,
  connectAccount,
  createTask,
  createTriggerRule,
  decideWrite,
  deleteEvent,
  patchCalendar,
  patchEvent,
  saveNotificationSettings,
  serverErrorMessages,
  syncAccount,
} from "./entity-actions";
import { NO_ANSWER_MESSAGE } from "./server-errors";
import { SyncStore } from "./replica-store";
import { pullChanges } from "./sync-engine";
import {
  FAILED_BODY,
  UUID7,
  c1,
  draft,
  e1,
  form,
  noAnswer,
  startSeeded,
  t1,
  titles,
  up,
} from "./entity-actions-test-helpers";

let server: PlanningServer;
let client: ApiClient;
let store: SyncStore;

beforeEach(async () => {
  ({ server, client, store } = await startSeeded());
});
afterEach(() => server.close());

const maps = () => store.getState().entities;

describe("details of single actions", () => {
  test("createTask sends the input's fields then the id, shows the new record at once and stores the answer under that id", async () => {
    server.script("POST", "/v1/tasks", {
      hold: "t",
      status: 201,
      body: { id: "whatever", title: "Server", status: "open" },
    });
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
    server.script("POST", "/v1/tasks/ghost/complete", {
      hold: "g",
      status: 404,
      body: { code: "not_found", detail: "No task" },
    });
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
    const local = maps().task.get("t1")!;
    expect(local.completed_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(Date.parse(local.completed_at!)).toBeGreaterThanOrEqual(before);
    expect(t1.status).toBe("open"); // the edit copied the record
    server.release("c");
    await done;
  });

  test("attachTaskToEvent: when the task creation fails, no dependency is sent and the task is gone", async () => {
    server.script("POST", "/v1/tasks", { status: 500, body: FAILED_BODY });
    expect(
      await attachTaskToEvent(client, store, { title: "Print", anchorEventId: "e1", leadTime: "P1D", nag: "default" }),
    ).toBe(false);
    expect(server.requests.map((r) => `${r.method} ${r.path}`)).toEqual(["POST /v1/tasks"]);
    expect(titles(maps().task)).toEqual(["Pack"]);
  });

  test("attachTaskToEvent: a 204 to the task creation also stops before the dependency", async () => {
    server.script("POST", "/v1/tasks", { status: 204 });
    expect(await attachTaskToEvent(client, store, { anchorEventId: "e1", leadTime: "P1D", nag: "default" })).toBe(
      false,
    );
    expect(server.requests.filter((r) => r.path === "/v1/dependencies")).toEqual([]);
    expect((server.requests[0].body as { title: string }).title).toBe("");
  });

  test("attachTaskToEvent: when the dependency write fails, the new task stays without a dependency", async () => {
    server.script("POST", "/v1/dependencies", { drop: true });
    expect(
      await attachTaskToEvent(client, store, { title: "Print", anchorEventId: "e1", leadTime: "P1D", nag: "default" }),
    ).toBe(false);
    const created = [...server.db.tasks.values()].find((t) => t.title === "Print")!;
    expect(created).toBeDefined();
    expect(maps().task.get(created.id)).toMatchObject({ title: "Print" });
    expect([...maps().dependency.keys()]).toEqual(["d1"]);
  });

  test("attachTaskToEvent end to end: the dependency names the task id that came back", async () => {
    server.script("POST", "/v1/tasks", { status: 201, body: { id: "srv-task", title: "Print", status: "open" } });
    server.seed({ tasks: [{ id: "srv-task", title: "Print", status: "open" }] });
    expect(
      await attachTaskToEvent(client, store, {
        title: "Print",
        anchorEventId: "e1",
        leadTime: "PT30M",
        nag: "daily-until-done",
      }),
    ).toBe(true);
    const request = server.requests.find((r) => r.path === "/v1/dependencies")!;
    const body = request.body as Record<string, any>;
    expect(Object.keys(body)).toEqual(["id", "dependent_task_id", "anchor", "lead_time", "nag_policy"]);
    expect(body).toMatchObject({
      dependent_task_id: "srv-task",
      anchor: { type: "event", event_id: "e1" },
      lead_time: "PT30M",
      nag_policy: { preset: "daily-until-done" },
    });
    expect(maps().dependency.get(body.id)).toMatchObject({
      dependent_task_id: "srv-task",
      anchor: { title: "Flight" },
    });
  });

  test.each([
    [
      "patchEvent",
      "PATCH",
      "/v1/events/e1",
      () => patchEvent(client, store, "e1", { title: "x", location: "" }),
      "event",
    ],
    ["createTriggerRule", "POST", "/v1/trigger-rules", () => createTriggerRule(client, store, draft), "rule"],
    [
      "connectAccount",
      "POST",
      "/v1/accounts/connect",
      () => connectAccount(client, store, { provider: "ics", url: "u" }),
      "account",
    ],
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
    server.script("PATCH", "/v1/events/e1", {
      status: 409,
      body: { code: "version_mismatch", detail: "stale", errors: [{ message: "v" }] },
    });
    expect(await patchEvent(client, store, "e1", { title: "x", location: "" })).toEqual({
      ok: false,
      message: serverErrorMessages.version_mismatch,
    });
  });

  test.each([
    [
      "202 with an authorization address",
      202,
      { authorization_url: "https://auth.example.test/x" },
      { ok: true, kind: "redirect", url: "https://auth.example.test/x" },
      ["a1"],
    ],
    [
      "202 with a record but no authorization address",
      202,
      { id: "a7", provider: "ics", status: "active" },
      { ok: true, kind: "linked" },
      ["a1", "a7"],
    ],
    [
      "201 with a record",
      201,
      { id: "a8", provider: "caldav", status: "active" },
      { ok: true, kind: "linked" },
      ["a1", "a8"],
    ],
    [
      "422 with a known code",
      422,
      { code: "invalid_return_to" },
      { ok: false, message: serverErrorMessages.invalid_return_to },
      ["a1"],
    ],
  ])("connectAccount: %s", async (_, status, body, expected, accounts) => {
    server.script("POST", "/v1/accounts/connect", { status, body });
    expect(await connectAccount(client, store, { provider: "google", returnTo: "rizori://oauth-done" })).toEqual(
      expected,
    );
    expect([...maps().account.keys()]).toEqual(accounts);
  });

  test("connectAccount against the real route for google asks for a redirect", async () => {
    const result = await connectAccount(client, store, { provider: "google", returnTo: "rizori://oauth-done" });
    expect(result).toMatchObject({ ok: true, kind: "redirect" });
    expect(server.requests[0].body).toEqual({ provider: "google", return_to: "rizori://oauth-done" });
  });

  test("decideWrite: retry, and cancel keeps the calendar's version", async () => {
    server.script("POST", "/v1/writes/w1/cancel", { status: 200, body: {} });
    expect(await decideWrite(client, "w1", "cancel")).toEqual({ ok: true });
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
    expect(server.db.notification_settings.ntfy).toMatchObject({
      base_url: "https://ntfy.example.test",
      topic: "alerts",
      token_set: true,
    });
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
