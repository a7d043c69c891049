import { afterAll, beforeAll, describe, expect, test } from "vitest";
import { createServer, type Server } from "node:http";
import { startPlanningServer, type PlanningServer } from "../../testing/planning-server";
import { normaliseServerUrl, verifyServer } from "./server-check";

describe("normaliseServerUrl", () => {
  test.each([
    ["  rizori.example.com/  ", "https://rizori.example.com"],
    ["localhost:8787//", "http://localhost:8787"],
    ["localhost", "http://localhost"],
    ["LOCALHOST:1/api", "http://LOCALHOST:1/api"],
    ["127.0.0.1:8787", "http://127.0.0.1:8787"],
    ["127.12.0.9", "http://127.12.0.9"],
    ["[::1]:8787/", "http://[::1]:8787"],
    ["HTTPS://Rizori.Example.com///", "HTTPS://Rizori.Example.com"],
    ["http://rizori.example.com", "http://rizori.example.com"],
    ["   ", ""],
    ["///", ""],
    ["", ""],
    // Only a whole loopback host goes out in clear.
    ["localhost.example.com", "https://localhost.example.com"],
    ["localhostile.net", "https://localhostile.net"],
    ["127.example.com", "https://127.example.com"],
    ["127.0.0.1.example.com", "https://127.0.0.1.example.com"],
    ["[::1].example.com", "https://[::1].example.com"],
  ])("%j becomes %j", (input, output) => {
    expect(normaliseServerUrl(input)).toBe(output);
  });
});

function answering(status: number, body?: string) {
  const calls: Array<{ url: string; init: RequestInit | undefined }> = [];
  const fetchFn = (async (url: string, init?: RequestInit) => {
    calls.push({ url, init });
    return new Response(body ?? null, { status });
  }) as unknown as typeof fetch;
  return { fetchFn, calls };
}

const good = JSON.stringify({ user: { display_name: "Ada", timezone: "UTC", quiet_hours: null }, scopes: ["read", "write"] });

describe("verifyServer", () => {
  test.each<[string, string, string, number, string | undefined, string]>([
    ["empty address", " / ", "rizori_x", 200, good, "Enter your server address."],
    ["empty address before the token", "", "", 200, good, "Enter your server address."],
    ["blank token", "srv.test", "   ", 200, good, "Paste your API token. The server printed it the first time it started."],
    ["foreign token", "srv.test", "ghp_123", 200, good, "That doesn't look like a Rizori token (they start with rizori_)."],
    ["401", "srv.test", "rizori_x", 401, "{}", "The server didn't accept that token. It may be revoked or mistyped."],
    ["403", "srv.test", "rizori_x", 403, "{}", "The server answered 403. Is https://srv.test a Rizori server?"],
    ["500", "srv.test", "rizori_x", 500, "oops", "The server answered 500. Is https://srv.test a Rizori server?"],
    ["HTML body", "srv.test", "rizori_x", 200, "<html></html>", "https://srv.test answered, but not like a Rizori server."],
    ["empty body", "srv.test", "rizori_x", 200, "", "https://srv.test answered, but not like a Rizori server."],
    ["no user", "srv.test", "rizori_x", 200, '{"scopes":["write"]}', "https://srv.test answered, but not like a Rizori server."],
    ["user not a record", "srv.test", "rizori_x", 200, '{"user":"ada","scopes":[]}', "https://srv.test answered, but not like a Rizori server."],
    ["scopes missing", "srv.test", "rizori_x", 200, '{"user":{}}', "https://srv.test answered, but not like a Rizori server."],
    ["scopes as text", "srv.test", "rizori_x", 200, '{"user":{},"scopes":"readwrite"}', "https://srv.test answered, but not like a Rizori server."],
    ["a list body", "srv.test", "rizori_x", 200, "[1]", "https://srv.test answered, but not like a Rizori server."],
  ])("%s", async (_name, address, token, status, body, message) => {
    const { fetchFn } = answering(status, body);
    expect(await verifyServer(address, token, fetchFn)).toEqual({ ok: false, message });
  });

  test.each<[string, string, boolean, string | undefined]>([
    ["write", '{"user":{"display_name":"Ada"},"scopes":["read","write"]}', true, "Ada"],
    ["admin", '{"user":{"display_name":"Ada"},"scopes":["admin"]}', true, "Ada"],
    ["read only", '{"user":{"display_name":"Ada"},"scopes":["read"]}', false, "Ada"],
    ["a scope that only contains the word", '{"user":{},"scopes":["readwrite"]}', false, undefined],
    ["no name", '{"user":{},"scopes":[]}', false, undefined],
  ])("a 2xx answer with %s signs in", async (_name, body, canWrite, name) => {
    const { fetchFn, calls } = answering(200, body);
    expect(await verifyServer(" srv.test/ ", "  rizori_abc  ", fetchFn)).toEqual({
      ok: true,
      name,
      canWrite,
      baseUrl: "https://srv.test",
    });
    expect(calls).toEqual([{ url: "https://srv.test/v1/me", init: { headers: { Authorization: "Bearer rizori_abc" }, cache: "no-store" } }]);
  });

  test("a request that fails without an answer names the address", async () => {
    const fetchFn = (async () => {
      throw new TypeError("Failed to fetch");
    }) as unknown as typeof fetch;
    expect(await verifyServer("localhost:9", "rizori_x", fetchFn)).toEqual({
      ok: false,
      message: "Can't reach http://localhost:9. Check the address, your network, and that the server is running.",
    });
  });
});

describe("verifyServer over HTTP", () => {
  let server: PlanningServer;
  let closed: Server;
  let closedPort = 0;

  beforeAll(async () => {
    server = await startPlanningServer();
    // A port that was just released: nothing listens there.
    closed = createServer();
    await new Promise<void>((r) => closed.listen(0, "127.0.0.1", r));
    closedPort = (closed.address() as { port: number }).port;
    await new Promise<void>((r) => closed.close(() => r()));
  });
  afterAll(() => server.close());

  test("the planning server accepts its token with exactly one request", async () => {
    server.clearRequests();
    const result = await verifyServer(server.url + "/", server.token);
    expect(result).toEqual({ ok: true, name: "Demo User", canWrite: true, baseUrl: server.url });
    const reads = server.requests.filter((r) => r.method === "GET");
    expect(reads.map((r) => r.url)).toEqual(["/v1/me"]);
    expect(reads[0].headers.authorization).toBe("Bearer " + server.token);
  });

  test("a wrong token gets the token text", async () => {
    const result = await verifyServer(server.url, "rizori_wrong");
    expect(result).toEqual({ ok: false, message: "The server didn't accept that token. It may be revoked or mistyped." });
  });

  test("a port where nothing listens cannot be reached", async () => {
    const result = await verifyServer(`127.0.0.1:${closedPort}`, "rizori_x");
    expect(result).toEqual({
      ok: false,
      message: `Can't reach http://127.0.0.1:${closedPort}. Check the address, your network, and that the server is running.`,
    });
  });
});
