// How entity actions read a failed answer into the message the user sees.
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import type { PlanningServer, ScriptedAnswer } from "../../testing/planning-server";
import type { ApiClient } from "./api-client";
import {
  attachTaskToEventResult,
  completeTaskResult,
  errorResult,
  postQuickAdd,
  serverErrorMessages,
} from "./entity-actions";
import { NO_ANSWER_MESSAGE } from "./server-errors";
import { setWriteTimeout } from "./write-mechanics";
import { SyncStore } from "./replica-store";
import { FAILED_BODY, UUID7, fail500, noAnswer, startSeeded } from "./entity-actions-test-helpers";

let server: PlanningServer;
let client: ApiClient;
let store: SyncStore;

beforeEach(async () => {
  ({ server, client, store } = await startSeeded());
});
afterEach(() => server.close());

const maps = () => store.getState().entities;

describe("errorResult", () => {
  const json = (body: unknown, status: number) =>
    new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } });

  test.each<[string, () => Response, unknown, string]>([
    [
      "a known code wins over detail and status",
      () => json({}, 418),
      { code: "calendar_read_only", detail: "D", errors: [{ message: "M" }] },
      serverErrorMessages.calendar_read_only,
    ],
    [
      "every known code",
      () => json({}, 400),
      { code: "series_not_synced" },
      "This recurring series hasn't reached the calendar yet. Try again in a moment.",
    ],
    [
      "the first error's message wins over detail",
      () => json({}, 422),
      { code: "bad_thing", errors: [{ message: "M1" }, { message: "M2" }], detail: "D" },
      "M1 (bad_thing)",
    ],
    ["an unknown code with a detail", () => json({}, 422), { code: "weird", detail: "D" }, "D (weird)"],
    ["a detail without a code gives the status", () => json({}, 503), { detail: "D" }, "D (503)"],
    ["a title alone", () => json({}, 500), { title: "Internal Server Error" }, "Internal Server Error (500)"],
    ["nothing usable", () => json({}, 500), {}, "Request failed (500)"],
    ["errors: [null] falls back", () => json({}, 500), { errors: [null] }, "Request failed (500)"],
    ["errors: [{}] falls back", () => json({}, 500), { errors: [{}] }, "Request failed (500)"],
    // A first error decides the detail on its own: without a message of its own there is none.
    [
      "errors: [{}] with a detail still falls back",
      () => json({}, 500),
      { errors: [{}], detail: "D" },
      "Request failed (500)",
    ],
    [
      "errors: [null] with a detail and a title falls back",
      () => json({}, 500),
      { errors: [null], detail: "D", title: "T" },
      "Request failed (500)",
    ],
    ["an empty errors list gives the detail", () => json({}, 400), { errors: [], detail: "D", title: "T" }, "D (400)"],
    ["a number as message is its text", () => json({}, 500), { errors: [{ message: 42 }], detail: "D" }, "42 (500)"],
    [
      "an empty detail is present and hides the title",
      () => json({}, 400),
      { detail: "", title: "T" },
      "Request failed (400)",
    ],
    ["a null detail is absent: the title", () => json({}, 400), { detail: null, title: "T" }, "T (400)"],
    [
      "an object as message falls back",
      () => json({}, 500),
      { errors: [{ message: { x: 1 } }] },
      "Request failed (500)",
    ],
    ["errors that is no list", () => json({}, 400), { errors: "nope", title: "T" }, "T (400)"],
    ["code toString is not a table entry", () => json({}, 400), { code: "toString" }, "Request failed (400)"],
    ["code __proto__ with a detail", () => json({}, 400), { code: "__proto__", detail: "D" }, "D (__proto__)"],
    ["code constructor", () => json({}, 400), { code: "constructor" }, "Request failed (400)"],
    ["an object as code", () => json({}, 400), { code: { a: 1 }, detail: "D" }, "D (400)"],
    [
      "HTML text as the error value",
      () => json({}, 502),
      "<html><body>Bad gateway</body></html>",
      "Request failed (502)",
    ],
    ["an empty text", () => json({}, 500), "", "Request failed (500)"],
    ["a JSON list", () => json({}, 500), [{ message: "x" }], "Request failed (500)"],
    ["null", () => json({}, 500), null, "Request failed (500)"],
  ])("with the error value: %s", async (_, response, error, message) => {
    expect(await errorResult(response(), error)).toEqual({ ok: false, message });
  });

  test.each<[string, () => Promise<Response> | Response, string]>([
    [
      "the body read as JSON",
      () => json({ code: "calendar_not_writable" }, 403),
      serverErrorMessages.calendar_not_writable,
    ],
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
    ["refused with a body", { status: 500, body: FAILED_BODY }, { ...fail500, answered: true }],
    [
      "refused with a detail only",
      { status: 422, body: { detail: "Can't read that" } },
      { ok: false, answered: true, message: "Can't read that (422)" },
    ],
    ["refused without a body", { status: 503 }, { ok: false, answered: true, message: "Request failed (503)" }],
    ["never answered", { drop: true }, { ...noAnswer, answered: false }],
    // The answer is not read, so a success whose body is no JSON took the line all the same.
    ["accepted with a body that is no JSON", { status: 201, rawBody: "created" }, { ok: true }],
  ])("postQuickAdd %s", async (_name, scripted, result) => {
    if (scripted) server.script("POST", "/v1/quick-add", scripted);
    expect(await postQuickAdd(client, "buy milk", "Europe/Berlin")).toEqual(result);
    const [post] = server.requests;
    expect(post.body).toEqual({ text: "buy milk", commit: true, timezone: "Europe/Berlin" });
    expect(post.headers["idempotency-key"]).toMatch(UUID7);
  });

  test("postQuickAdd under a given key: sent again after a late answer, the server adds the line once", async () => {
    server.script("POST", "/v1/quick-add", { applied: true, hold: "late" });
    setWriteTimeout(50);
    try {
      const key = "018bcfe5-6800-7fff-bfff-ffffffffffff";
      expect(await postQuickAdd(client, "buy milk", "UTC", key)).toMatchObject({ ok: false, answered: false });
      expect(await postQuickAdd(client, "buy milk", "UTC", key)).toEqual({ ok: true });
      expect(server.requests.map((r) => r.headers["idempotency-key"])).toEqual([key, key]);
      expect([...server.db.tasks.values()].filter((t) => t.title === "buy milk")).toHaveLength(1);
    } finally {
      setWriteTimeout();
    }
  });

  test.each<[string, ScriptedAnswer | null, unknown, string]>([
    ["accepted", null, { ok: true }, "completed"],
    [
      "refused",
      { status: 409, body: { code: "version_mismatch" } },
      { ok: false, message: serverErrorMessages.version_mismatch },
      "open",
    ],
    ["never answered", { drop: true }, noAnswer, "open"],
  ])(
    "completeTaskResult %s: the same write as completeTask, with its reason",
    async (_name, scripted, result, status) => {
      if (scripted) server.script("POST", "/v1/tasks/t1/complete", scripted);
      expect(await completeTaskResult(client, store, "t1")).toEqual(result);
      expect(maps().task.get("t1")!.status).toBe(status);
      expect(store.getState().pending.size).toBe(0);
      expect(server.requests.map((r) => `${r.method} ${r.path}`)).toEqual(["POST /v1/tasks/t1/complete"]);
    },
  );

  test("attachTaskToEventResult: a refused task creation gives its message and sends no dependency", async () => {
    server.script("POST", "/v1/tasks", { status: 500, body: FAILED_BODY });
    expect(await attachTaskToEventResult(client, store, attachInput)).toEqual(fail500);
    expect(server.requests.map((r) => r.path)).toEqual(["/v1/tasks"]);
  });

  test.each<[string, ScriptedAnswer, unknown]>([
    [
      "refused",
      { status: 422, body: { code: "calendar_not_writable" } },
      { ok: false, message: serverErrorMessages.calendar_not_writable },
    ],
    // The task's answer came, the dependency's did not: the latest request decides.
    ["never answered", { drop: true }, noAnswer],
  ])("attachTaskToEventResult: a dependency write %s gives that request's reason", async (_name, scripted, result) => {
    server.script("POST", "/v1/dependencies", scripted);
    const answered = await attachTaskToEventResult(client, store, attachInput);
    // It names the task that stays behind, so that the attach can be made again with it.
    const taskId = (server.requests[0].body as { id: string }).id;
    expect(answered).toEqual({ ...(result as object), taskId });
    expect(maps().task.has(taskId)).toBe(true);
    expect(server.requests.map((r) => r.path)).toEqual(["/v1/tasks", "/v1/dependencies"]);
  });

  test("attachTaskToEventResult: success attaches like attachTaskToEvent", async () => {
    expect(await attachTaskToEventResult(client, store, attachInput)).toEqual({ ok: true });
    const body = server.requests.find((r) => r.path === "/v1/dependencies")!.body as Record<string, any>;
    expect(maps().dependency.get(body.id)).toMatchObject({ anchor: { event_id: "e1" } });
  });
});
