import { afterAll, afterEach, beforeAll, describe, expect, test, vi } from "vitest";
import { createServer, type Server } from "node:http";
import { startPlanningServer, type PlanningServer } from "../../testing/planning-server";
import { looksLikeToken, normaliseServerUrl, sendsInClear, VERIFY_TIMEOUT_MS, verifyServer } from "./server-check";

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

const good = JSON.stringify({
  user: { display_name: "Ada", timezone: "UTC", quiet_hours: null },
  scopes: ["read", "write"],
});

describe("verifyServer", () => {
  test.each<[string, string, string, number, string | undefined, string]>([
    ["empty address", " / ", "rizori_x", 200, good, "Enter your server address."],
    ["empty address before the token", "", "", 200, good, "Enter your server address."],
    [
      "blank token",
      "srv.test",
      "   ",
      200,
      good,
      "Paste your API token. The server printed it the first time it started.",
    ],
    [
      "foreign token",
      "srv.test",
      "ghp_123",
      200,
      good,
      "That doesn't look like a Rizori token (they start with rizori_).",
    ],
    ["401", "srv.test", "rizori_x", 401, "{}", "The server didn't accept that token. It may be revoked or mistyped."],
    ["403", "srv.test", "rizori_x", 403, "{}", "The server answered 403. Is https://srv.test a Rizori server?"],
    ["500", "srv.test", "rizori_x", 500, "oops", "The server answered 500. Is https://srv.test a Rizori server?"],
    [
      "HTML body",
      "srv.test",
      "rizori_x",
      200,
      "<html></html>",
      "https://srv.test answered, but not like a Rizori server.",
    ],
    ["empty body", "srv.test", "rizori_x", 200, "", "https://srv.test answered, but not like a Rizori server."],
    [
      "no user",
      "srv.test",
      "rizori_x",
      200,
      '{"scopes":["write"]}',
      "https://srv.test answered, but not like a Rizori server.",
    ],
    [
      "user not a record",
      "srv.test",
      "rizori_x",
      200,
      '{"user":"ada","scopes":[]}',
      "https://srv.test answered, but not like a Rizori server.",
    ],
    [
      "scopes missing",
      "srv.test",
      "rizori_x",
      200,
      '{"user":{}}',
      "https://srv.test answered, but not like a Rizori server.",
    ],
    [
      "scopes as text",
      "srv.test",
      "rizori_x",
      200,
      '{"user":{},"scopes":"readwrite"}',
      "https://srv.test answered, but not like a Rizori server.",
    ],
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
    expect(calls).toEqual([
      {
        url: "https://srv.test/v1/me",
        init: { headers: { Authorization: "Bearer rizori_abc" }, cache: "no-store", signal: expect.any(AbortSignal) },
      },
    ]);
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

describe("a token in the address field", () => {
  test.each([
    ["rizori_abc123", true],
    ["  rizori_abc123  ", true],
    ["RIZORI_ABC", true],
    // What leaving the field makes of it.
    ["https://rizori_abc123", true],
    ["rizori.example.com", false],
    ["https://rizori.example.com/rizori_x", false],
    ["my-rizori_host", false],
  ])("%j looks like a token: %s", (address, token) => {
    expect(looksLikeToken(address)).toBe(token);
  });

  test.each(["rizori_abc123", "https://rizori_abc123"])(
    "%j is refused before anything is sent, whatever the token field holds",
    async (address) => {
      for (const token of ["", "rizori_abc123"]) {
        const { fetchFn, calls } = answering(200, good);
        expect(await verifyServer(address, token, fetchFn)).toEqual({
          ok: false,
          message: "That looks like an API token: paste it into the token field.",
        });
        expect(calls).toEqual([]);
      }
    },
  );
});

describe("sendsInClear", () => {
  test.each([
    ["http://rizori.example.com", true],
    ["HTTP://rizori.example.com:8080/", true],
    ["http://192.168.1.20:8787", true],
    ["http://127.0.0.1.example.com", true],
    ["http://localhost.example.com", true],
    ["http://localhost:8787", false],
    ["localhost:8787", false],
    ["http://127.0.0.1", false],
    ["http://127.9.9.9:1", false],
    ["http://[::1]:8787", false],
    ["rizori.example.com", false],
    ["https://rizori.example.com", false],
    ["", false],
    ["http://", false],
  ])("%j: %s", (address, clear) => {
    expect(sendsInClear(address)).toBe(clear);
  });
});

describe("verifyServer time-out", () => {
  afterEach(() => {
    vi.useRealTimers();
  });
  const unreachable = {
    ok: false,
    message: "Can't reach https://srv.test. Check the address, your network, and that the server is running.",
  };

  /** A fetch that never answers by itself; answers what `later` gives when called. */
  function hanging(behaviour: "honours abort" | "ignores abort") {
    const seen: { signal?: AbortSignal } = {};
    const fetchFn = ((_url: string, init?: RequestInit) => {
      seen.signal = init?.signal ?? undefined;
      return new Promise<Response>((_resolve, reject) => {
        if (behaviour === "honours abort") {
          init?.signal?.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError")));
        }
      });
    }) as unknown as typeof fetch;
    return { fetchFn, seen };
  }

  test.each(["honours abort", "ignores abort"] as const)(
    "a server that never answers (its fetch %s): the no-answer text after 30 s, and the request is aborted",
    async (behaviour) => {
      vi.useFakeTimers();
      const { fetchFn, seen } = hanging(behaviour);
      let result: unknown;
      void verifyServer("srv.test", "rizori_x", fetchFn).then((r) => (result = r));
      await vi.advanceTimersByTimeAsync(VERIFY_TIMEOUT_MS - 1);
      expect(result).toBeUndefined();
      expect(seen.signal!.aborted).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(result).toEqual(unreachable);
      expect(seen.signal!.aborted).toBe(true);
    },
  );

  test("a body that never ends counts as no answer too", async () => {
    vi.useFakeTimers();
    const fetchFn = (async () => {
      const response = new Response("{");
      Object.defineProperty(response, "text", { value: () => new Promise<string>(() => {}) });
      return response;
    }) as unknown as typeof fetch;
    const pending = verifyServer("srv.test", "rizori_x", fetchFn);
    await vi.advanceTimersByTimeAsync(VERIFY_TIMEOUT_MS);
    expect(await pending).toEqual(unreachable);
  });

  test.each([
    ["answers in 28 s, its body included", 16_000, 12_000, true],
    ["answers in 30 s, its body included", 16_000, 14_000, false],
    ["answers its headers in 31 s", 31_000, 0, false],
  ])("a slow server that %s: 30 s for the whole check", async (_, headersMs, bodyMs, signsIn) => {
    vi.useFakeTimers();
    const fetchFn = (() =>
      new Promise<Response>((resolve) =>
        setTimeout(() => {
          const response = new Response(good);
          const text = () => new Promise<string>((r) => setTimeout(() => r(good), bodyMs));
          Object.defineProperty(response, "text", { value: text });
          resolve(response);
        }, headersMs),
      )) as unknown as typeof fetch;
    const pending = verifyServer("srv.test", "rizori_x", fetchFn);
    await vi.advanceTimersByTimeAsync(31_000);
    expect(await pending).toEqual(
      signsIn ? { ok: true, name: "Ada", canWrite: true, baseUrl: "https://srv.test" } : unreachable,
    );
  });

  test("an answer just inside the time is read as usual, and leaves no timer behind", async () => {
    vi.useFakeTimers();
    const fetchFn = (() =>
      new Promise<Response>((resolve) =>
        setTimeout(() => resolve(new Response(good)), VERIFY_TIMEOUT_MS - 10),
      )) as unknown as typeof fetch;
    const pending = verifyServer("srv.test", "rizori_x", fetchFn);
    await vi.advanceTimersByTimeAsync(VERIFY_TIMEOUT_MS - 10);
    expect(await pending).toEqual({ ok: true, name: "Ada", canWrite: true, baseUrl: "https://srv.test" });
    expect(vi.getTimerCount()).toBe(0);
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
    expect(result).toEqual({
      ok: false,
      message: "The server didn't accept that token. It may be revoked or mistyped.",
    });
  });

  test("a port where nothing listens cannot be reached", async () => {
    const result = await verifyServer(`127.0.0.1:${closedPort}`, "rizori_x");
    expect(result).toEqual({
      ok: false,
      message: `Can't reach http://127.0.0.1:${closedPort}. Check the address, your network, and that the server is running.`,
    });
  });
});
