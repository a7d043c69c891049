import { afterAll, beforeAll, beforeEach, describe, expect, test } from "vitest";
import { createApiClient, type ApiClient } from "./api-client";
import { startPlanningServer, type PlanningServer, type ScriptedAnswer } from "../../testing/planning-server";

let server: PlanningServer;
let api: ApiClient;

beforeAll(async () => {
  server = await startPlanningServer();
  api = createApiClient({ baseUrl: server.url, token: server.token });
});
afterAll(() => server.close());
beforeEach(() => server.clearRequests());

const only = () => {
  expect(server.requests).toHaveLength(1);
  return server.requests[0];
};

describe("building the request", () => {
  test("a base address with a trailing slash yields the same URLs", async () => {
    const slashed = createApiClient({ baseUrl: server.url + "/", token: server.token });
    await slashed.GET("/v1/events/{event_id}", { params: { path: { event_id: "e1" } } });
    await api.GET("/v1/events/{event_id}", { params: { path: { event_id: "e1" } } });
    expect(server.requests.map((r) => r.url)).toEqual(["/v1/events/e1", "/v1/events/e1"]);
  });

  test.each([
    ["no slash", "", "/v1/me"],
    ["one slash", "/", "/v1/me"],
    ["two slashes: only one is dropped", "//", "//v1/me"],
  ])("base address with %s at its end", async (_, tail, path) => {
    const sent: string[] = [];
    const client = createApiClient({
      baseUrl: server.url + tail,
      token: server.token,
      fetch: async (input) => {
        sent.push(input instanceof Request ? input.url : String(input));
        return new Response("{}", { status: 200, headers: { "content-type": "application/json" } });
      },
    });
    await client.GET("/v1/me");
    expect(sent).toEqual([server.url + path]);
  });

  test.each([
    ["a plain id", "abc-123", "/v1/events/abc-123"],
    ["a slash inside an id", "a/b", "/v1/events/a%2Fb"],
    ["a question mark and a hash", "x?y#z", "/v1/events/x%3Fy%23z"],
    ["blanks and non-ASCII", "ä b", "/v1/events/%C3%A4%20b"],
    ["dots inside an id", "a..b", "/v1/events/a..b"],
    ["a percent sign", "%2E%2E", "/v1/events/%252E%252E"],
  ])("path values are URI-component encoded: %s", async (_, id, url) => {
    await api.GET("/v1/events/{event_id}", { params: { path: { event_id: id } } });
    expect(only().url).toBe(url);
  });

  test.each([
    ["DELETE", "/v1/events/{event_id}", { event_id: ".." }],
    ["DELETE", "/v1/events/{event_id}", { event_id: "." }],
    ["DELETE", "/v1/events/{event_id}", { event_id: "" }],
    ["POST", "/v1/tasks/{task_id}/complete", { task_id: "" }],
    ["POST", "/v1/writes/{write_id}/retry", { write_id: ".." }],
    ["PATCH", "/v1/calendars/{calendar_id}", {} as Record<string, string>],
  ] as const)("%s %s with %j is refused and nothing is sent", async (method, path, values) => {
    await expect(api[method](path, { params: { path: values } })).rejects.toThrow(/Refused request/);
    expect(server.requests).toHaveLength(0);
  });

  test.each<[string, Record<string, unknown>, string]>([
    ["no cursor: since is left out entirely", { since: undefined, limit: 500 }, "limit=500"],
    ["null is left out too", { since: null, limit: 500 }, "limit=500"],
    ["a cursor is sent encoded", { since: "a b/c=", limit: 500 }, "since=a%20b%2Fc%3D&limit=500"],
    [
      "a list repeats its key in order",
      { start: "s", calendar_id: ["c1", "c2"] },
      "start=s&calendar_id=c1&calendar_id=c2",
    ],
    ["an empty list adds nothing", { calendar_id: [], start: "s" }, "start=s"],
    ["numbers and booleans as text", { limit: 20, commit: false }, "limit=20&commit=false"],
  ])("query: %s", async (_, query, search) => {
    await api.GET("/v1/events", { params: { query } });
    const url = only().url;
    expect(url.includes("?") ? url.slice(url.indexOf("?") + 1) : "").toBe(search);
  });

  test("an empty query leaves no question mark", async () => {
    await api.GET("/v1/events", { params: { query: { since: undefined, calendar_id: [] } } });
    expect(only().url).toBe("/v1/events");
  });

  test("a call with a body sends JSON with its type, the token and the call's own headers", async () => {
    await api.POST("/v1/tasks", {
      params: { header: { "Idempotency-Key": "k-1" } },
      body: { title: "Buy milk", priority: 2 },
    });
    const r = only();
    expect(r.method).toBe("POST");
    expect(r.headers["content-type"]).toBe("application/json");
    expect(r.headers.authorization).toBe(`Bearer ${server.token}`);
    expect(r.headers["idempotency-key"]).toBe("k-1");
    expect(r.body).toEqual({ title: "Buy milk", priority: 2 });
  });

  test("a call without a body sends no body and no content type", async () => {
    await api.POST("/v1/tasks/{task_id}/complete", {
      params: { path: { task_id: "t" }, header: { "Idempotency-Key": "k-2" } },
    });
    const r = only();
    expect(r.headers["content-type"]).toBeUndefined();
    expect(r.body).toBeUndefined();
  });

  test("a given fetch is used in place of the page's", async () => {
    const seen: string[] = [];
    const own = createApiClient({
      baseUrl: server.url,
      token: server.token,
      fetch: (input, init) => {
        seen.push(input instanceof Request ? `${input.method} ${input.url}` : String(input));
        return fetch(input, init);
      },
    });
    await own.GET("/v1/me");
    expect(seen).toEqual([`GET ${server.url}/v1/me`]);
  });
});

describe("what the browser may keep and when a call ends", () => {
  function recording() {
    const seen: Request[] = [];
    const client = createApiClient({
      baseUrl: server.url,
      token: server.token,
      fetch: (input, init) => {
        seen.push(input as Request);
        return fetch(input, init);
      },
    });
    return { client, seen };
  }

  test.each(["GET", "POST", "PATCH", "DELETE"] as const)("every %s is sent with cache no-store", async (method) => {
    const { client, seen } = recording();
    await client[method]("/v1/me", method === "PATCH" ? { body: { quiet_hours: null } } : undefined);
    expect(seen).toHaveLength(1);
    expect(seen[0].cache).toBe("no-store");
  });

  test("a given signal reaches the request, and aborting it fails the call without an answer", async () => {
    server.script("GET", "/v1/me", { hold: "never" });
    const { client, seen } = recording();
    const controller = new AbortController();
    const call = client.GET("/v1/me", { signal: controller.signal });
    await server.waitForRequest("GET", "/v1/me");
    controller.abort();
    await expect(call).rejects.toThrow();
    expect(seen[0].signal.aborted).toBe(true);
    server.release("never");
  });
});

describe("reading the answer", () => {
  type Case = [
    string,
    ScriptedAnswer,
    { ok: boolean; data?: unknown; error?: unknown; hasData?: boolean; hasError?: boolean },
  ];
  test.each<Case>([
    ["200 with JSON", { status: 200, body: { id: "t1" } }, { ok: true, data: { id: "t1" } }],
    ["201 with JSON", { status: 201, body: { id: "t2" } }, { ok: true, data: { id: "t2" } }],
    [
      "202 with JSON",
      { status: 202, body: { authorization_url: "x" } },
      { ok: true, data: { authorization_url: "x" } },
    ],
    ["200 with JSON sent in chunks", { status: 200, body: [1, 2], chunked: true }, { ok: true, data: [1, 2] }],
    ["204: success without data", { status: 204 }, { ok: true, hasData: false }],
    [
      "204 whose server still names a type",
      { status: 204, headers: { "content-type": "application/json" } },
      { ok: true, hasData: false },
    ],
    ["200 with Content-Length 0", { status: 200, rawBody: "" }, { ok: true, hasData: false }],
    [
      "404 with an error body",
      { status: 404, body: { code: "not_found", detail: "gone" } },
      { ok: false, error: { code: "not_found", detail: "gone" } },
    ],
    [
      "500 with HTML: the raw text",
      { status: 500, rawBody: "<html><b>oops</b></html>" },
      { ok: false, error: "<html><b>oops</b></html>" },
    ],
    ["401 with Content-Length 0: no error value", { status: 401, rawBody: "" }, { ok: false, hasError: false }],
    [
      "400 with an empty chunked body: the empty text",
      { status: 400, rawBody: "", chunked: true },
      { ok: false, error: "" },
    ],
    [
      "410 with JSON text but no type",
      { status: 410, rawBody: '{"code":"cursor_expired"}' },
      { ok: false, error: { code: "cursor_expired" } },
    ],
  ])("%s", async (_, answer, want) => {
    server.script("PATCH", "/v1/me", answer);
    const result = await api.PATCH("/v1/me", { params: { header: { "Idempotency-Key": "x" } }, body: {} });
    expect(result.response.ok).toBe(want.ok);
    expect(result.response.status).toBe(answer.status);
    if ("data" in want) expect(result.data).toEqual(want.data);
    if (want.hasData === false) expect(result.data).toBeUndefined();
    if ("error" in want) expect(result.error).toEqual(want.error);
    if (want.hasError === false) expect(result.error).toBeUndefined();
    if (want.ok) expect(result.error).toBeUndefined();
    else expect(result.data).toBeUndefined();
  });

  test.each<[string, ScriptedAnswer]>([
    ["an empty body with no Content-Length", { status: 200, rawBody: "", chunked: true }],
    ["an HTML body", { status: 200, rawBody: "<!doctype html><p>proxy</p>" }],
    ["a truncated JSON body", { status: 201, rawBody: '{"id":' }],
  ])("a 2xx answer with %s fails the call", async (_, answer) => {
    server.script("GET", "/v1/me", answer);
    await expect(api.GET("/v1/me")).rejects.toThrow(/not JSON/);
  });

  test("a redirect is followed", async () => {
    server.script("GET", "/v1/search", { status: 302, headers: { location: "/v1/me" } });
    const result = await api.GET("/v1/search", { params: { query: { q: "x" } } });
    expect(result.response.status).toBe(200);
    expect(result.data).toEqual(server.db.me);
  });

  test("the live server's record reaches data and its refusal reaches error", async () => {
    const me = await api.GET("/v1/me");
    expect(me.data).toEqual(server.db.me);
    const wrong = createApiClient({ baseUrl: server.url, token: "rizori_wrong" });
    const refused = await wrong.GET("/v1/me");
    expect(refused.response.status).toBe(401);
    expect(refused.error).toMatchObject({ code: "unauthorized" });
  });
});

describe("no answer", () => {
  test("a dropped connection fails the call after one attempt", async () => {
    server.script("POST", "/v1/quick-add", { drop: true });
    const call = api.POST("/v1/quick-add", {
      params: { header: { "Idempotency-Key": "q" } },
      body: { text: "x", commit: true },
    });
    await expect(call).rejects.toThrow();
    expect(server.requests.filter((r) => r.path === "/v1/quick-add")).toHaveLength(1);
  });

  test("an address where nothing listens fails the call and is not retried", async () => {
    const gone = await startPlanningServer();
    const url = gone.url;
    await gone.close();
    let attempts = 0;
    const client = createApiClient({
      baseUrl: url,
      token: "rizori_x",
      fetch: (input, init) => {
        attempts++;
        return fetch(input, init);
      },
    });
    await expect(client.GET("/v1/me")).rejects.toThrow();
    expect(attempts).toBe(1);
  });

  test("calls overlap: a held answer does not block a later call", async () => {
    server.script("GET", "/v1/writes", { hold: "slow", body: { items: [] } });
    const slow = api.GET("/v1/writes");
    await server.waitForRequest("GET", "/v1/writes");
    const fast = await api.GET("/v1/me");
    expect(fast.response.status).toBe(200);
    server.release("slow");
    expect((await slow).data).toEqual({ items: [] });
  });
});
