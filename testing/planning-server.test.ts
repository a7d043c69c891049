// The planning server's HTTP side: the token, CORS, idempotency, the request log and the control routes.
import { describe, expect, test } from "vitest";
import { startPlanningServer } from "./planning-server";
import type { Task } from "../src/data/types";
import {
  calendar,
  call,
  event,
  freshServerEachTest,
  json,
  pullAll,
  readEvents,
  server,
} from "./planning-server-test-helpers";

freshServerEachTest();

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
    [
      "a scripted answer",
      () => (server.script("GET", "/v1/me", { status: 503, rawBody: "busy" }), call("GET", "/v1/me")),
    ],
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
    const res = await fetch(server.url + "/v1/accounts/a1", {
      method: "DELETE",
      headers: { authorization: `Bearer ${server.token}` },
    });
    expect(res.status).toBe(204);
    expect(server.db.accounts.size).toBe(0);
  });
});

describe("the request log", () => {
  test("method, URL, lower-case headers and the body as JSON, raw text or nothing", async () => {
    await call("POST", "/v1/tasks?x=1&x=2", { title: "logged" }, { "X-Custom": "yes" });
    await fetch(server.url + "/v1/quick-add", {
      method: "POST",
      headers: { authorization: `Bearer ${server.token}`, "idempotency-key": "r" },
      body: "plain text",
    });
    await call("GET", "/v1/me");
    const [post, raw, get] = server.requests;
    expect(post).toMatchObject({
      method: "POST",
      url: "/v1/tasks?x=1&x=2",
      path: "/v1/tasks",
      body: { title: "logged" },
    });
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

    await control("script", {
      method: "GET",
      pathPattern: "^/v1/me$",
      answers: [{ status: 418, body: { code: "teapot" } }],
    });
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
