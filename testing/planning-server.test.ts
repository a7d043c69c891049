import { afterEach, beforeEach, describe, expect, test } from "vitest";
import { spawn } from "node:child_process";
import { join } from "node:path";
import { startPlanningServer, type PlanningServer } from "./planning-server";
import { demoSeed } from "./planning-demo";
import type { Calendar, Event, SyncPage, Task } from "../src/data/types";

let server: PlanningServer;
let keyCount = 0;

beforeEach(async () => {
  server = await startPlanningServer();
});
afterEach(() => server.close());

function call(method: string, path: string, body?: unknown, headers: Record<string, string> = {}) {
  const h: Record<string, string> = { authorization: `Bearer ${server.token}`, ...headers };
  if ((method === "POST" || method === "PATCH") && !("idempotency-key" in h)) h["idempotency-key"] = `key-${++keyCount}`;
  if (body !== undefined) h["content-type"] = "application/json";
  return fetch(server.url + path, { method, headers: h, body: body === undefined ? undefined : JSON.stringify(body) });
}

async function json(method: string, path: string, body?: unknown) {
  const res = await call(method, path, body);
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : undefined, res };
}

async function pullAll(since?: string, limit = 500) {
  const pages: SyncPage[] = [];
  let cursor = since;
  for (;;) {
    const q = new URLSearchParams({ limit: String(limit) });
    if (cursor) q.set("since", cursor);
    const { status, body } = await json("GET", `/v1/sync?${q}`);
    expect(status).toBe(200);
    pages.push(body);
    cursor = body.next_cursor;
    if (!body.has_more) return { pages, cursor: cursor!, changes: pages.flatMap((p) => p.changes) };
  }
}

/** Reads server-sent events from a stream until `count` named events have arrived. */
async function readEvents(res: Response, count: number): Promise<string[]> {
  const reader = res.body!.getReader();
  const decoder = new TextDecoder();
  const names: string[] = [];
  let buffer = "";
  while (names.length < count) {
    const { value, done } = await reader.read();
    if (done) break;
    buffer += decoder.decode(value, { stream: true });
    let end: number;
    while ((end = buffer.indexOf("\n\n")) >= 0) {
      const block = buffer.slice(0, end);
      buffer = buffer.slice(end + 2);
      const name = block.split("\n").find((l) => l.startsWith("event: "));
      if (name) names.push(name.slice(7));
    }
  }
  reader.releaseLock();
  return names;
}

const calendar = (id: string, extra: Partial<Calendar> = {}): Calendar => ({
  id,
  name: id,
  read_enabled: true,
  writable: true,
  is_default_write_target: false,
  ...extra,
});
const event = (id: string, start: string, extra: Partial<Event> = {}): Event => ({
  id,
  title: `Event ${id}`,
  start_at: start,
  end_at: new Date(Date.parse(start) + 3600_000).toISOString(),
  all_day: false,
  calendar_id: "cal-a",
  ...extra,
});

describe("authentication", () => {
  test("the token begins with rizori_ and a given one is kept", async () => {
    expect(server.token).toMatch(/^rizori_[0-9a-f]{20,}$/);
    const other = await startPlanningServer({ token: "rizori_fixed" });
    expect(other.token).toBe("rizori_fixed");
    await other.close();
    await expect(startPlanningServer({ token: "secret" })).rejects.toThrow(/rizori_/);
  });

  test.each([
    ["GET", "/v1/me", undefined],
    ["GET", "/v1/sync?limit=5", undefined],
    ["POST", "/v1/tasks", "Bearer rizori_wrong"],
    ["DELETE", "/v1/accounts/a1", "rizori_x"],
    ["GET", "/v1/stream", undefined],
    ["GET", "/v1/no-such-route", undefined],
  ])("%s %s with authorization %s is refused with 401 and an error body", async (method, path, auth) => {
    const res = await fetch(server.url + path, {
      method,
      headers: { ...(auth ? { authorization: auth } : {}), "idempotency-key": "k" },
    });
    expect(res.status).toBe(401);
    expect(res.headers.get("access-control-allow-origin")).toBe("*");
    expect(await res.json()).toMatchObject({ code: "unauthorized", errors: [{ message: expect.any(String) }] });
    expect(server.db.tasks.size).toBe(0);
  });

  test("the stream takes its token from access_token", async () => {
    const ok = await fetch(`${server.url}/v1/stream?access_token=${encodeURIComponent(server.token)}`);
    expect(ok.status).toBe(200);
    expect(ok.headers.get("content-type")).toBe("text/event-stream");
    await ok.body!.cancel();
    const wrong = await fetch(`${server.url}/v1/stream?access_token=rizori_nope`);
    expect(wrong.status).toBe(401);
    // the query token opens only the stream
    expect((await fetch(`${server.url}/v1/me?access_token=${server.token}`)).status).toBe(401);
  });
});

describe("CORS", () => {
  test("a preflight from any origin allows the client's methods and headers without a token", async () => {
    const res = await fetch(server.url + "/v1/events/e1?scope=all", {
      method: "OPTIONS",
      headers: {
        origin: "http://127.0.0.1:5555",
        "access-control-request-method": "PATCH",
        "access-control-request-headers": "authorization, content-type, idempotency-key",
      },
    });
    expect(res.status).toBe(204);
    expect(res.headers.get("access-control-allow-origin")).toBe("*");
    const methods = res.headers.get("access-control-allow-methods")!.split(/,\s*/);
    expect(methods).toEqual(expect.arrayContaining(["GET", "POST", "PATCH", "DELETE"]));
    const headers = res.headers.get("access-control-allow-headers")!.toLowerCase().split(/,\s*/);
    expect(headers).toEqual(expect.arrayContaining(["authorization", "content-type", "idempotency-key"]));
  });

  test.each([
    ["a read", () => call("GET", "/v1/me")],
    ["a write", () => call("POST", "/v1/tasks", { title: "x" })],
    ["a 404", () => call("GET", "/v1/events/none")],
    ["a scripted answer", () => (server.script("GET", "/v1/me", { status: 503, rawBody: "busy" }), call("GET", "/v1/me"))],
    ["the stream", () => fetch(`${server.url}/v1/stream?access_token=${server.token}`)],
  ])("%s carries the allow-origin header", async (_, send) => {
    const res = await send();
    expect(res.headers.get("access-control-allow-origin")).toBe("*");
    await res.body?.cancel();
  });
});

describe("idempotency", () => {
  test.each(["POST", "PATCH"])("%s without Idempotency-Key is refused and changes nothing", async (method) => {
    server.seed({ calendars: [calendar("c1")] });
    const path = method === "POST" ? "/v1/tasks" : "/v1/calendars/c1";
    const body = method === "POST" ? { title: "x" } : { writable: false };
    const res = await fetch(server.url + path, {
      method,
      headers: { authorization: `Bearer ${server.token}`, "content-type": "application/json" },
      body: JSON.stringify(body),
    });
    expect(res.status).toBe(400);
    expect(await res.json()).toMatchObject({ code: "idempotency_key_required" });
    expect(server.db.tasks.size).toBe(0);
    expect(server.db.calendars.get("c1")!.writable).toBe(true);
  });

  test("a repeated key answers the first answer again and writes once", async () => {
    const headers = { "idempotency-key": "same" };
    const first = await call("POST", "/v1/tasks", { title: "Once" }, headers);
    const again = await call("POST", "/v1/tasks", { title: "Twice?" }, headers);
    expect(again.status).toBe(first.status);
    expect(await again.json()).toEqual(await first.json());
    expect([...server.db.tasks.values()].map((t) => t.title)).toEqual(["Once"]);
    expect((await pullAll()).changes).toHaveLength(1);
  });

  test("a failed answer is replayed as well, and a key reused on another route is refused", async () => {
    const headers = { "idempotency-key": "k-fail" };
    const first = await call("POST", "/v1/tasks/none/complete", undefined, headers);
    expect(first.status).toBe(404);
    server.seed({ tasks: [{ id: "none", title: "now here", status: "open" }] });
    expect((await call("POST", "/v1/tasks/none/complete", undefined, headers)).status).toBe(404);
    expect((await call("POST", "/v1/tasks", { title: "x" }, headers)).status).toBe(422);
  });

  test("DELETE needs no key", async () => {
    server.seed({ accounts: [{ id: "a1", provider: "ics", status: "active" }] });
    const res = await fetch(server.url + "/v1/accounts/a1", { method: "DELETE", headers: { authorization: `Bearer ${server.token}` } });
    expect(res.status).toBe(204);
    expect(server.db.accounts.size).toBe(0);
  });
});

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
    server.seed({ trigger_rules: [{ id: "r1", name: "r", match: { keywords: ["x"], mode: "word", fields: ["title"], case_sensitive: false }, active: true, calendar_ids: [], tasks: [] }] });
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
    ["an expired cursor", async () => {
      const { cursor } = await pullAll();
      server.expireCursors();
      return cursor;
    }],
    ["a cursor the server never issued", async () => "not-a-cursor"],
    ["a cursor of another server", async () => {
      const other = await startPlanningServer();
      const res = await fetch(`${other.url}/v1/sync?limit=1`, { headers: { authorization: `Bearer ${other.token}` } });
      const cursor = (await res.json()).next_cursor;
      await other.close();
      return cursor;
    }],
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

describe("writes change the records", () => {
  beforeEach(() => {
    server.seed({
      calendars: [calendar("cal-a", { is_default_write_target: true }), calendar("cal-b"), calendar("cal-r", { writable: false, access_role: "reader" })],
      events: [
        event("e1", "2026-03-02T09:00:00.000Z", { series_id: "s1" }),
        event("e2", "2026-03-09T09:00:00.000Z", { series_id: "s1" }),
        event("e3", "2026-03-16T09:00:00.000Z", { series_id: "s1" }),
        event("solo", "2026-03-03T12:00:00.000Z", { calendar_id: "cal-b", title: "Dentist" }),
      ],
      tasks: [{ id: "t1", title: "Pack bag", status: "open", version: 1 }],
      accounts: [{ id: "acc1", provider: "google", status: "active" }],
      writes: [{ id: "w1", kind: "update", event_id: "e1", state: "conflict", error: { message: "changed" } }],
    });
  });

  test("a quick add creates a task titled with the text", async () => {
    const res = await json("POST", "/v1/quick-add", { text: "  Call mum tomorrow 5pm ", commit: true, timezone: "Europe/Berlin" });
    expect(res.status).toBe(201);
    const titles = [...server.db.tasks.values()].map((t) => t.title);
    expect(titles).toContain("Call mum tomorrow 5pm");
    const preview = await json("POST", "/v1/quick-add", { text: "Only a look", commit: false, timezone: "UTC" });
    expect(preview.status).toBe(200);
    expect(server.db.tasks.size).toBe(2);
    expect((await json("POST", "/v1/quick-add", { text: "   ", commit: true })).status).toBe(422);
  });

  test("creating and completing a task", async () => {
    const created = await json("POST", "/v1/tasks", { id: "t2", title: "Buy milk", priority: 2, due_date: "2026-03-01" });
    expect(created.body).toMatchObject({ id: "t2", title: "Buy milk", priority: 2, status: "open", due_date: "2026-03-01", notes: "", version: 1 });
    const done = await json("POST", "/v1/tasks/t2/complete");
    expect(done.body).toMatchObject({ id: "t2", status: "completed", version: 2 });
    expect(server.db.tasks.get("t2")!.completed_at).toMatch(/Z$/);
    expect((await json("POST", "/v1/tasks", { id: "t2", title: "again" })).status).toBe(409);
  });

  test("calendars: switches, the reader role, and one default write target", async () => {
    expect((await json("PATCH", "/v1/calendars/cal-b", { read_enabled: false })).body).toMatchObject({ id: "cal-b", read_enabled: false });
    expect((await json("PATCH", "/v1/calendars/cal-r", { writable: true })).body).toMatchObject({ code: "calendar_read_only" });
    expect((await json("POST", "/v1/calendars/cal-r/default-write-target")).body).toMatchObject({ code: "calendar_not_writable" });
    expect((await json("POST", "/v1/calendars/cal-b/default-write-target")).status).toBe(200);
    expect([...server.db.calendars.values()].filter((c) => c.is_default_write_target).map((c) => c.id)).toEqual(["cal-b"]);
  });

  test("event edits and deletes by series scope", async () => {
    const edit = await json("PATCH", "/v1/events/e2?scope=following", { title: "Standup", location: "Room 1" });
    expect(edit.body).toMatchObject({ id: "e2", title: "Standup", location: "Room 1" });
    expect(["e1", "e2", "e3"].map((id) => server.db.events.get(id)!.title)).toEqual(["Event e1", "Standup", "Standup"]);
    expect((await json("PATCH", "/v1/events/e1?scope=some", { title: "x" })).status).toBe(400);
    expect((await json("PATCH", "/v1/events/e1", { start_at: "not a time" })).status).toBe(422);

    expect((await call("DELETE", "/v1/events/e2?scope=following")).status).toBe(204);
    expect([...server.db.events.keys()].sort()).toEqual(["e1", "solo"]);
    expect((await call("DELETE", "/v1/events/solo")).status).toBe(204);
    expect((await call("DELETE", "/v1/events/solo")).status).toBe(404);
  });

  test("private notes go to the event's overlay", async () => {
    const res = await json("PATCH", "/v1/events/e1/overlay", { notes: "bring slides" });
    expect(res.status).toBe(200);
    expect(server.db.events.get("e1")!.overlay).toMatchObject({ notes: "bring slides" });
    expect(server.db.overlays.get("e1")).toMatchObject({ notes: "bring slides" });
  });

  test("dependencies attach a task to an event and can be dismissed", async () => {
    const body = { id: "d1", dependent_task_id: "t1", anchor: { type: "event", event_id: "solo" }, lead_time: "P1D", nag_policy: { preset: "default" } };
    const dep = await json("POST", "/v1/dependencies", body);
    expect(dep.body).toMatchObject({ id: "d1", anchor: { type: "event", event_id: "solo", title: "Dentist" }, lead_time: "P1D" });
    expect(server.db.events.get("solo")!.dependency_count).toBe(1);
    expect((await json("PATCH", "/v1/dependencies/d1", { state: "dismissed" })).body).toMatchObject({ state: "dismissed" });
    expect((await json("POST", "/v1/dependencies", { ...body, id: "d2", dependent_task_id: "nobody" })).status).toBe(404);
  });

  test("trigger rules: create, switch, preview and delete", async () => {
    const rule = {
      id: "r1",
      name: "Dentist prep",
      match: { keywords: ["dentist"], mode: "word", fields: ["title"], case_sensitive: false },
      active: true,
      backfill_days: 90,
      calendar_ids: [],
      tasks: [{ title: "Floss", lead_time: "P1D", nag_policy: { preset: "default" } }],
      apply_to_existing: false,
    };
    expect((await json("POST", "/v1/trigger-rules", rule)).body).toMatchObject({ id: "r1", name: "Dentist prep" });
    expect((await json("PATCH", "/v1/trigger-rules/r1", { active: false })).body).toMatchObject({ id: "r1", active: false });
    const preview = await json("POST", "/v1/trigger-rules/test", rule);
    expect(preview.body.matches).toEqual([{ event: { id: "solo", title: "Dentist" }, would_create: [{ title: "Floss", already_exists: false }] }]);
    server.seed({ rule_matches: [{ event: { id: "x", title: "Scripted" }, would_create: [] }] });
    expect((await json("POST", "/v1/trigger-rules/test", rule)).body.matches[0].event.id).toBe("x");
    expect((await call("DELETE", "/v1/trigger-rules/r1")).status).toBe(204);
    expect(server.db.trigger_rules.size).toBe(0);
  });

  test.each([
    [{ provider: "google", return_to: "rizori://oauth-done" }, 202, { authorization_url: expect.stringContaining("return_to=rizori%3A%2F%2Foauth-done") }],
    [{ provider: "microsoft", return_to: "not an address" }, 422, { code: "invalid_return_to" }],
    [{ provider: "caldav", flavor: "generic", server_url: "https://dav.example/", username: "me", password: "pw" }, 201, { provider: "caldav", status: "active" }],
    [{ provider: "ics", url: "https://feeds.example/cal.ics", name: "Holidays" }, 201, { provider: "ics", display_name: "Holidays" }],
    [{ provider: "ics" }, 422, { code: "invalid_field" }],
    [{ provider: "fax" }, 422, { code: "invalid_provider" }],
  ])("connecting %j answers %i", async (body, status, expected) => {
    const res = await json("POST", "/v1/accounts/connect", body);
    expect(res.status).toBe(status);
    expect(res.body).toMatchObject(expected);
    if (status === 201) expect(server.db.accounts.get(res.body.id)).toMatchObject(expected);
    expect(JSON.stringify([...server.db.accounts.values()])).not.toContain("pw");
  });

  test.each([
    ["a finished sign-in links the account", "", "account_connected"],
    ["a refused sign-in carries its code", "&error=access_denied", "error"],
  ])("the authorization address: %s and returns to return_to", async (_, extra, key) => {
    const started = await json("POST", "/v1/accounts/connect", { provider: "microsoft", return_to: "rizori://oauth-done" });
    const before = server.db.accounts.size;
    // The system browser visits it without the API token.
    const res = await fetch(`${started.body.authorization_url}${extra}`, { redirect: "manual" });
    expect(res.status).toBe(302);
    const back = new URL(res.headers.get("location")!);
    expect(`${back.protocol}//${back.host}${back.pathname}`).toBe("rizori://oauth-done");
    expect([...back.searchParams.keys()]).toEqual([key]);
    if (key === "error") {
      expect(back.searchParams.get("error")).toBe("access_denied");
      expect(server.db.accounts.size).toBe(before);
    } else {
      const linked = server.db.accounts.get(back.searchParams.get("account_connected")!);
      expect(linked).toMatchObject({ provider: "microsoft", status: "active" });
      expect((await pullAll()).changes.at(-1)).toMatchObject({ entity_type: "account", id: linked!.id, op: "upsert" });
    }
  });

  test.each([
    ["a return address no connect asked for", "/__oauth/google?return_to=https%3A%2F%2Fevil.example%2F"],
    ["no return address", "/__oauth/google"],
    ["a provider that signs in elsewhere", "/__oauth/caldav?return_to=rizori%3A%2F%2Foauth-done"],
  ])("the sign-in page refuses %s", async (_, path) => {
    await json("POST", "/v1/accounts/connect", { provider: "google", return_to: "rizori://oauth-done" });
    const res = await fetch(server.url + path, { redirect: "manual" });
    expect(res.status).toBe(400);
    expect(await res.json()).toMatchObject({ code: "invalid_return_to" });
    expect(res.headers.get("location")).toBeNull();
  });

  test("accounts sync and disconnect; undelivered changes are retried or dropped", async () => {
    expect((await json("POST", "/v1/accounts/acc1/sync")).status).toBe(202);
    expect((await json("GET", "/v1/accounts")).body.items.map((a: { id: string }) => a.id)).toEqual(["acc1"]);
    expect((await call("DELETE", "/v1/accounts/acc1")).status).toBe(204);
    expect((await json("GET", "/v1/writes")).body.items).toHaveLength(1);
    expect((await json("POST", "/v1/writes/w1/retry")).status).toBe(200);
    expect((await json("GET", "/v1/writes")).body.items).toEqual([]);
    expect((await json("POST", "/v1/writes/w1/cancel")).status).toBe(404);
  });

  test("notification settings keep the ntfy token write-only; quiet hours live on me", async () => {
    const body = { ntfy: { base_url: "https://ntfy.example", topic: "me", token: "tk_secret" }, digest: { enabled: true, time: "07:00", send_when_empty: false } };
    const saved = await json("PATCH", "/v1/notification-settings", body);
    expect(saved.body).toEqual({ ntfy: { base_url: "https://ntfy.example", topic: "me", token_set: true }, digest: body.digest });
    expect(JSON.stringify((await json("GET", "/v1/notification-settings")).body)).not.toContain("tk_secret");
    expect((await json("PATCH", "/v1/notification-settings", { ntfy: null })).body.ntfy).toBeNull();
    expect((await json("PATCH", "/v1/me", { quiet_hours: { start: "22:00", end: "07:00" } })).body.user.quiet_hours).toEqual({ start: "22:00", end: "07:00" });
    expect((await json("PATCH", "/v1/me", { quiet_hours: "later" })).status).toBe(422);
  });

  test("bad bodies get a clear error and change nothing", async () => {
    const res = await fetch(server.url + "/v1/tasks", {
      method: "POST",
      headers: { authorization: `Bearer ${server.token}`, "idempotency-key": "bad", "content-type": "application/json" },
      body: "{not json",
    });
    expect(res.status).toBe(400);
    expect(await res.json()).toMatchObject({ code: "invalid_json" });
    expect((await json("POST", "/v1/tasks", [1, 2])).status).toBe(422);
    expect(server.db.tasks.size).toBe(1);
  });
});

describe("reads", () => {
  beforeEach(() =>
    server.seed({
      events: [
        event("early", "2026-03-01T08:00:00.000Z"),
        event("mid", "2026-03-05T08:00:00.000Z", { calendar_id: "cal-b", title: "Dentist visit" }),
        event("late", "2026-03-20T08:00:00.000Z", { calendar_id: "cal-c" }),
      ],
      tasks: [{ id: "t1", title: "Call the dentist", status: "open", due_date: "2026-03-04" }],
    }),
  );

  test.each([
    ["a window", "start=2026-03-01T00:00:00.000Z&end=2026-03-15T00:00:00.000Z", ["early", "mid"]],
    ["an event running into the window", "start=2026-03-01T08:30:00.000Z&end=2026-03-02T00:00:00.000Z", ["early"]],
    ["two calendars", "start=2026-02-01T00:00:00.000Z&end=2026-04-01T00:00:00.000Z&calendar_id=cal-b&calendar_id=cal-c", ["mid", "late"]],
    ["an empty window", "start=2026-04-01T00:00:00.000Z&end=2026-04-02T00:00:00.000Z", []],
  ])("events in %s", async (_, query, ids) => {
    const res = await json("GET", `/v1/events?${query}`);
    expect(res.body.items.map((e: Event) => e.id)).toEqual(ids);
  });

  test("odd items follow the events of every list answer, but never a single event's", async () => {
    server.seed({ odd_event_items: [null, "not an event"] });
    const res = await json("GET", "/v1/events?start=2026-03-01T00:00:00.000Z&end=2026-03-15T00:00:00.000Z");
    expect(res.body.items.map((e: Event | null | string) => (e !== null && typeof e === "object" ? e.id : e))).toEqual([
      "early",
      "mid",
      null,
      "not an event",
    ]);
    expect((await json("GET", "/v1/events/mid")).body).toMatchObject({ id: "mid" });
  });

  test("one event, search hits of both kinds, and a clear 404", async () => {
    expect((await json("GET", "/v1/events/mid")).body).toMatchObject({ id: "mid", title: "Dentist visit" });
    const hits = (await json("GET", "/v1/search?q=dentist&limit=20")).body.items;
    expect(hits.map((h: { type: string; id: string }) => `${h.type}:${h.id}`).sort()).toEqual(["event:mid", "task:t1"]);
    expect((await json("GET", "/v1/search?q=dentist&limit=1")).body.items).toHaveLength(1);
    expect((await json("GET", "/v1/events/nope")).body).toMatchObject({ code: "not_found" });
    expect((await json("GET", "/v1/events?start=yesterday")).status).toBe(400);
  });
});

describe("scripted answers", () => {
  test("the next answers of a route are used once each, in order, then the real route answers", async () => {
    server.script("GET", "/v1/me", { status: 500, body: { code: "boom" } }, { status: 200, rawBody: "<html>", headers: { "X-Note": "raw" } });
    const first = await call("GET", "/v1/me");
    expect([first.status, await first.json()]).toEqual([500, { code: "boom" }]);
    const second = await call("GET", "/v1/me");
    expect([second.status, second.headers.get("x-note"), await second.text()]).toEqual([200, "raw", "<html>"]);
    expect((await json("GET", "/v1/me")).body).toEqual(server.db.me);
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
    server.script("GET", "/v1/accounts", { hold: "a", body: { items: ["a"] } }, { hold: "b", body: { items: ["b"] } }, { hold: "c", status: 503 });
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
    const first = call("PATCH", "/v1/calendars/c1", { read_enabled: false }).then(async (r) => order.push(`first ${(await r.json()).read_enabled}`));
    await server.waitForRequest("PATCH", "/v1/calendars/c1");
    await expect.poll(() => server.db.calendars.get("c1")?.read_enabled).toBe(false);
    await call("PATCH", "/v1/calendars/c1", { read_enabled: true }).then(async (r) => order.push(`second ${(await r.json()).read_enabled}`));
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
      await expect((async () => { for (;;) if ((await reader.read()).done) return "ended"; })()).rejects.toThrow();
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
      fetch(`${server.url}/__control/${path}`, { method: "POST", headers: { authorization: `Bearer ${server.token}` }, body: JSON.stringify(body) });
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

describe("the request log", () => {
  test("method, URL, lower-case headers and the body as JSON, raw text or nothing", async () => {
    await call("POST", "/v1/tasks?x=1&x=2", { title: "logged" }, { "X-Custom": "yes" });
    await fetch(server.url + "/v1/quick-add", { method: "POST", headers: { authorization: `Bearer ${server.token}`, "idempotency-key": "r" }, body: "plain text" });
    await call("GET", "/v1/me");
    const [post, raw, get] = server.requests;
    expect(post).toMatchObject({ method: "POST", url: "/v1/tasks?x=1&x=2", path: "/v1/tasks", body: { title: "logged" } });
    expect(post.query.getAll("x")).toEqual(["1", "2"]);
    expect(post.headers["x-custom"]).toBe("yes");
    expect(post.headers.authorization).toBe(`Bearer ${server.token}`);
    expect(raw.body).toBe("plain text");
    expect(get).toMatchObject({ method: "GET", url: "/v1/me", body: undefined });
    server.clearRequests();
    expect(server.requests).toEqual([]);
  });

  test("waitForRequest resolves for a past or a later request and fails after its time", async () => {
    await call("GET", "/v1/me");
    expect((await server.waitForRequest("GET", "/v1/me")).url).toBe("/v1/me");
    const later = server.waitForRequest("get", /^\/v1\/writes/);
    await call("GET", "/v1/writes");
    expect((await later).path).toBe("/v1/writes");
    await expect(server.waitForRequest("GET", "/v1/never", 50)).rejects.toThrow(/No GET/);
  });
});

describe("control over HTTP", () => {
  const control = (path: string, body: unknown = {}, token = server.token) =>
    fetch(`${server.url}/__control/${path}`, {
      method: "POST",
      headers: { authorization: `Bearer ${token}`, "content-type": "application/json" },
      body: JSON.stringify(body),
    });

  test("seed, script, release, requests, expire, emit, streams and state", async () => {
    expect((await control("seed", { tasks: [{ id: "t1", title: "From afar", status: "open" }] })).status).toBe(200);
    expect(server.db.tasks.get("t1")!.title).toBe("From afar");

    await control("script", { method: "GET", pathPattern: "^/v1/me$", answers: [{ status: 418, body: { code: "teapot" } }] });
    expect((await call("GET", "/v1/me")).status).toBe(418);

    await control("script", { method: "GET", path: "/v1/writes", answers: [{ hold: "x", body: { items: [] } }] });
    const held = call("GET", "/v1/writes");
    await expect.poll(() => server.held()).toEqual(["x"]);
    await control("release", { hold: "x" });
    expect((await held).status).toBe(200);

    const log = await (await control("requests")).json();
    expect(log.requests.map((r: { url: string }) => r.url)).toEqual(["/v1/me", "/v1/writes"]);
    await control("clear-requests");
    expect(server.requests).toHaveLength(0);

    const { cursor } = await pullAll();
    await control("expire-cursors");
    expect((await json("GET", `/v1/sync?since=${cursor}&limit=5`)).status).toBe(410);

    const stream = await fetch(`${server.url}/v1/stream?access_token=${server.token}`);
    await readEvents(stream, 1);
    expect(await (await control("streams")).json()).toEqual({ count: 1 });
    await control("emit", { event: "change" });
    expect(await readEvents(stream, 1)).toEqual(["change"]);
    await stream.body!.cancel();

    const state = await (await control("state")).json();
    expect(state.tasks.map((t: Task) => t.id)).toEqual(["t1"]);
    // control calls are not part of the request log
    expect(server.requests.some((r) => r.path.startsWith("/__control"))).toBe(false);
  });

  test.each([
    ["a wrong token", "seed", {}, "rizori_wrong", 401],
    ["an incomplete script", "script", { method: "GET" }, undefined, 400],
    ["an unknown event", "emit", { event: "boom" }, undefined, 400],
    ["an unknown control", "nothing", {}, undefined, 404],
  ])("%s is refused", async (_, path, body, token, status) => {
    expect((await control(path, body, token ?? server.token)).status).toBe(status);
  });
});

describe("the demo command and data", () => {
  test("the demo data hangs together", () => {
    const demo = demoSeed(new Date("2026-03-02T10:00:00Z"), "Europe/Berlin");
    const calendars = new Set(demo.calendars!.map((c) => c.id));
    const events = new Set(demo.events!.map((e) => e.id));
    const tasks = new Set(demo.tasks!.map((t) => t.id));
    expect(demo.events!.every((e) => calendars.has(e.calendar_id))).toBe(true);
    expect(demo.dependencies!.every((d) => tasks.has(d.dependent_task_id) && events.has(d.anchor.event_id))).toBe(true);
    expect(demo.writes!.every((w) => events.has(w.event_id))).toBe(true);
    expect(demo.calendars!.filter((c) => c.is_default_write_target && c.writable)).toHaveLength(1);
    expect(demo.me!.user.timezone).toBe("Europe/Berlin");
  });

  test("serve prints the address and a token that the server accepts", async () => {
    const child = spawn(process.execPath, [join("node_modules", "tsx", "dist", "cli.mjs"), "testing/serve.ts", "--port", "0", "--json"], {
      stdio: ["ignore", "pipe", "pipe"],
    });
    try {
      const line = await new Promise<string>((resolve, reject) => {
        let out = "";
        child.stdout.on("data", (d) => {
          out += d;
          if (out.includes("\n")) resolve(out.split("\n")[0]);
        });
        child.on("exit", (code) => reject(new Error(`serve exited with ${code}`)));
      });
      const { url, token } = JSON.parse(line);
      expect(url).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);
      expect(token).toMatch(/^rizori_/);
      const res = await fetch(`${url}/v1/sync?limit=500`, { headers: { authorization: `Bearer ${token}` } });
      const page = await res.json();
      expect(page.changes.some((c: { entity_type: string }) => c.entity_type === "event")).toBe(true);
    } finally {
      child.kill("SIGTERM");
    }
  });

  test.each([["--port", "abc"], ["--port"], ["--bogus"]])("serve refuses %j with a clear error", async (...args) => {
    const { code, stderr } = await new Promise<{ code: number | null; stderr: string }>((resolve) => {
      const child = spawn(process.execPath, [join("node_modules", "tsx", "dist", "cli.mjs"), "testing/serve.ts", ...args], { stdio: ["ignore", "ignore", "pipe"] });
      let err = "";
      child.stderr.on("data", (d) => (err += d));
      child.on("exit", (c) => resolve({ code: c, stderr: err }));
    });
    expect(code).toBe(1);
    expect(stderr).toMatch(/Invalid port|needs a value|Unknown argument/);
  });
});
