// The planning server's routes: what writes do to the records, and what reads answer.
import { beforeEach, describe, expect, test } from "vitest";
import type { Event } from "../src/data/types";
import { calendar, call, event, freshServerEachTest, json, pullAll, server } from "./planning-server-test-helpers";

freshServerEachTest();

describe("writes change the records", () => {
  beforeEach(() => {
    server.seed({
      calendars: [
        calendar("cal-a", { is_default_write_target: true }),
        calendar("cal-b"),
        calendar("cal-r", { writable: false, access_role: "reader" }),
      ],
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
    const res = await json("POST", "/v1/quick-add", {
      text: "  Call mum tomorrow 5pm ",
      commit: true,
      timezone: "Europe/Berlin",
    });
    expect(res.status).toBe(201);
    const titles = [...server.db.tasks.values()].map((t) => t.title);
    expect(titles).toContain("Call mum tomorrow 5pm");
    const preview = await json("POST", "/v1/quick-add", { text: "Only a look", commit: false, timezone: "UTC" });
    expect(preview.status).toBe(200);
    expect(server.db.tasks.size).toBe(2);
    expect((await json("POST", "/v1/quick-add", { text: "   ", commit: true })).status).toBe(422);
  });

  test("creating and completing a task", async () => {
    const created = await json("POST", "/v1/tasks", {
      id: "t2",
      title: "Buy milk",
      priority: 2,
      due_date: "2026-03-01",
    });
    expect(created.body).toMatchObject({
      id: "t2",
      title: "Buy milk",
      priority: 2,
      status: "open",
      due_date: "2026-03-01",
      notes: "",
      version: 1,
    });
    const done = await json("POST", "/v1/tasks/t2/complete");
    expect(done.body).toMatchObject({ id: "t2", status: "completed", version: 2 });
    expect(server.db.tasks.get("t2")!.completed_at).toMatch(/Z$/);
    expect((await json("POST", "/v1/tasks", { id: "t2", title: "again" })).status).toBe(409);
  });

  test("calendars: switches, the reader role, and one default write target", async () => {
    expect((await json("PATCH", "/v1/calendars/cal-b", { read_enabled: false })).body).toMatchObject({
      id: "cal-b",
      read_enabled: false,
    });
    expect((await json("PATCH", "/v1/calendars/cal-r", { writable: true })).body).toMatchObject({
      code: "calendar_read_only",
    });
    expect((await json("POST", "/v1/calendars/cal-r/default-write-target")).body).toMatchObject({
      code: "calendar_not_writable",
    });
    expect((await json("POST", "/v1/calendars/cal-b/default-write-target")).status).toBe(200);
    expect([...server.db.calendars.values()].filter((c) => c.is_default_write_target).map((c) => c.id)).toEqual([
      "cal-b",
    ]);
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
    const body = {
      id: "d1",
      dependent_task_id: "t1",
      anchor: { type: "event", event_id: "solo" },
      lead_time: "P1D",
      nag_policy: { preset: "default" },
    };
    const dep = await json("POST", "/v1/dependencies", body);
    expect(dep.body).toMatchObject({
      id: "d1",
      anchor: { type: "event", event_id: "solo", title: "Dentist" },
      lead_time: "P1D",
    });
    expect(server.db.events.get("solo")!.dependency_count).toBe(1);
    expect((await json("PATCH", "/v1/dependencies/d1", { state: "dismissed" })).body).toMatchObject({
      state: "dismissed",
    });
    expect((await json("POST", "/v1/dependencies", { ...body, id: "d2", dependent_task_id: "nobody" })).status).toBe(
      404,
    );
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
    expect((await json("PATCH", "/v1/trigger-rules/r1", { active: false })).body).toMatchObject({
      id: "r1",
      active: false,
    });
    const preview = await json("POST", "/v1/trigger-rules/test", rule);
    expect(preview.body.matches).toEqual([
      { event: { id: "solo", title: "Dentist" }, would_create: [{ title: "Floss", already_exists: false }] },
    ]);
    server.seed({ rule_matches: [{ event: { id: "x", title: "Scripted" }, would_create: [] }] });
    expect((await json("POST", "/v1/trigger-rules/test", rule)).body.matches[0].event.id).toBe("x");
    expect((await call("DELETE", "/v1/trigger-rules/r1")).status).toBe(204);
    expect(server.db.trigger_rules.size).toBe(0);
  });

  test.each([
    [
      { provider: "google", return_to: "rizori://oauth-done" },
      202,
      { authorization_url: expect.stringContaining("return_to=rizori%3A%2F%2Foauth-done") },
    ],
    [{ provider: "microsoft", return_to: "not an address" }, 422, { code: "invalid_return_to" }],
    [
      { provider: "caldav", flavor: "generic", server_url: "https://dav.example/", username: "me", password: "pw" },
      201,
      { provider: "caldav", status: "active" },
    ],
    [
      { provider: "ics", url: "https://feeds.example/cal.ics", name: "Holidays" },
      201,
      { provider: "ics", display_name: "Holidays" },
    ],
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
    const started = await json("POST", "/v1/accounts/connect", {
      provider: "microsoft",
      return_to: "rizori://oauth-done",
    });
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
    const body = {
      ntfy: { base_url: "https://ntfy.example", topic: "me", token: "tk_secret" },
      digest: { enabled: true, time: "07:00", send_when_empty: false },
    };
    const saved = await json("PATCH", "/v1/notification-settings", body);
    expect(saved.body).toEqual({
      ntfy: { base_url: "https://ntfy.example", topic: "me", token_set: true },
      digest: body.digest,
    });
    expect(JSON.stringify((await json("GET", "/v1/notification-settings")).body)).not.toContain("tk_secret");
    expect((await json("PATCH", "/v1/notification-settings", { ntfy: null })).body.ntfy).toBeNull();
    expect(
      (await json("PATCH", "/v1/me", { quiet_hours: { start: "22:00", end: "07:00" } })).body.user.quiet_hours,
    ).toEqual({ start: "22:00", end: "07:00" });
    expect((await json("PATCH", "/v1/me", { quiet_hours: "later" })).status).toBe(422);
  });

  test("bad bodies get a clear error and change nothing", async () => {
    const res = await fetch(server.url + "/v1/tasks", {
      method: "POST",
      headers: {
        authorization: `Bearer ${server.token}`,
        "idempotency-key": "bad",
        "content-type": "application/json",
      },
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
    [
      "two calendars",
      "start=2026-02-01T00:00:00.000Z&end=2026-04-01T00:00:00.000Z&calendar_id=cal-b&calendar_id=cal-c",
      ["mid", "late"],
    ],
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
