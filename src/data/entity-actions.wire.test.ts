// What entity actions put on the wire: headers and bodies.
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import type { PlanningServer } from "../../testing/planning-server";
import type { ApiClient } from "./api-client";
import {
  completeTask,
  connectAccount,
  createTriggerRule,
  decideWrite,
  deleteEvent,
  deleteTriggerRule,
  disconnectAccount,
  dismissDependency,
  patchCalendar,
  saveEventNotes,
  setDefaultWriteTarget,
  setTriggerRuleActive,
  syncAccount,
  toNotificationSettingsBody,
  triggerRuleBody,
  type ConnectInput,
  type NotificationForm,
} from "./entity-actions";
import { connectBody, newTaskRecord, quietHoursBody } from "./request-bodies";
import { SyncStore } from "./replica-store";
import { pullChanges } from "./sync-engine";
import { UUID7, draft, form, startSeeded } from "./entity-actions-test-helpers";

let server: PlanningServer;
let client: ApiClient;
let store: SyncStore;

beforeEach(async () => {
  ({ server, client, store } = await startSeeded());
});
afterEach(() => server.close());

describe("headers on the wire", () => {
  test.each([
    [
      "completeTask (POST, no body)",
      "POST",
      "/v1/tasks/t1/complete",
      () => completeTask(client, store, "t1"),
      true,
      false,
    ],
    [
      "patchCalendar (PATCH, body)",
      "PATCH",
      "/v1/calendars/c1",
      () => patchCalendar(client, store, "c1", { read_enabled: false }),
      true,
      true,
    ],
    [
      "setTriggerRuleActive (PATCH, body)",
      "PATCH",
      "/v1/trigger-rules/r1",
      () => setTriggerRuleActive(client, store, "r1", false),
      true,
      true,
    ],
    [
      "dismissDependency (PATCH, body)",
      "PATCH",
      "/v1/dependencies/d1",
      () => dismissDependency(client, store, "d1"),
      true,
      true,
    ],
    [
      "setDefaultWriteTarget (POST, no body)",
      "POST",
      "/v1/calendars/c2/default-write-target",
      () => setDefaultWriteTarget(client, store, "c2"),
      true,
      false,
    ],
  ] as const)(
    "%s: the write key is both the Idempotency-Key and the journal key",
    async (_, method, path, run, keyed, bodied) => {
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
    },
  );

  test.each([
    ["deleteEvent", "DELETE", () => deleteEvent(client, store, "e1"), false, false],
    ["deleteTriggerRule", "DELETE", () => deleteTriggerRule(client, store, "r1"), false, false],
    ["disconnectAccount", "DELETE", () => disconnectAccount(client, store, "a1"), false, false],
    [
      "pullChanges",
      "GET",
      () => pullChanges({ api: client, store, baseUrl: server.url, token: server.token }),
      false,
      false,
    ],
    ["saveEventNotes", "PATCH", () => saveEventNotes(client, "e1", "n"), true, true],
    ["syncAccount", "POST", () => syncAccount(client, "a1"), true, false],
    ["decideWrite", "POST", () => decideWrite(client, "w1", "retry"), true, false],
    ["createTriggerRule", "POST", () => createTriggerRule(client, store, draft), true, true],
    ["connectAccount", "POST", () => connectAccount(client, store, { provider: "ics", url: "u" }), true, true],
  ] as const)(
    "%s: a key only on POST and PATCH, Content-Type only with a body",
    async (_, method, run, keyed, bodied) => {
      await run();
      const request = server.requests.find((r) => r.method === method)!;
      expect("idempotency-key" in request.headers).toBe(keyed);
      if (keyed) expect(request.headers["idempotency-key"]).toMatch(UUID7);
      expect("content-type" in request.headers).toBe(bodied);
    },
  );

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
      {
        provider: "caldav",
        flavor: "fastmail",
        serverUrl: "https://dav.example.test",
        username: "me",
        password: "app-pw",
      },
      {
        provider: "caldav",
        flavor: "fastmail",
        server_url: "https://dav.example.test",
        username: "me",
        password: "app-pw",
      },
    ],
    [
      "ics with a name",
      { provider: "ics", url: "https://f.example.test/a.ics", name: "Holidays" },
      { provider: "ics", url: "https://f.example.test/a.ics", name: "Holidays" },
    ],
    [
      "ics without a name",
      { provider: "ics", url: "https://f.example.test/a.ics" },
      { provider: "ics", url: "https://f.example.test/a.ics" },
    ],
    [
      "ics with an empty name",
      { provider: "ics", url: "https://f.example.test/a.ics", name: "" },
      { provider: "ics", url: "https://f.example.test/a.ics" },
    ],
    [
      "google",
      { provider: "google", returnTo: "rizori://oauth-done" },
      { provider: "google", return_to: "rizori://oauth-done" },
    ],
    [
      "microsoft",
      { provider: "microsoft", returnTo: "rizori://oauth-done" },
      { provider: "microsoft", return_to: "rizori://oauth-done" },
    ],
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
    const full = newTaskRecord(
      "id2",
      {
        title: "T",
        notes: "n",
        project: "p",
        priority: 1,
        due_at: "2030-02-01T09:00:00.000Z",
        nag_policy: { preset: "default" },
      },
      "now",
    );
    expect(full).toMatchObject({
      notes: "n",
      project: "p",
      priority: 1,
      due_at: "2030-02-01T09:00:00.000Z",
      deadline: "2030-02-01T09:00:00.000Z",
      nag_policy: { preset: "default" },
    });
  });
});
