// The HTTP side of the planning server: CORS, answers and errors, request bodies, the request log,
// the event stream and the idempotency memory. Nothing here knows the records.
import type { IncomingMessage, ServerResponse } from "node:http";

export interface LoggedRequest {
  method: string;
  url: string; // path + query
  path: string;
  query: URLSearchParams;
  headers: Record<string, string>; // lower-case names
  body: unknown; // parsed JSON, raw text, or undefined when empty
}

export interface Answer {
  status: number;
  body?: unknown;
  headers?: Record<string, string>;
}

export const CORS_HEADERS: Record<string, string> = {
  "access-control-allow-origin": "*",
  "access-control-allow-methods": "GET, POST, PATCH, DELETE, OPTIONS",
  "access-control-allow-headers": "Authorization, Content-Type, Idempotency-Key",
  "access-control-max-age": "600",
};

export class HttpError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    detail: string,
  ) {
    super(detail);
  }
}

export function errorAnswer(status: number, code: string, detail: string): Answer {
  return { status, body: { code, title: code.replace(/_/g, " "), detail, errors: [{ message: detail }] } };
}

export function send(res: ServerResponse, answer: Answer) {
  const headers: Record<string, string> = { ...CORS_HEADERS, ...(answer.headers ?? {}) };
  if (answer.status === 204 || answer.body === undefined) {
    if (answer.status !== 204) headers["content-length"] = "0";
    res.writeHead(answer.status, headers).end();
    return;
  }
  const text = JSON.stringify(answer.body);
  headers["content-type"] ??= "application/json; charset=utf-8";
  headers["content-length"] = String(Buffer.byteLength(text));
  res.writeHead(answer.status, headers).end(text);
}

export function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

export function requireRecord(body: unknown): Record<string, unknown> {
  if (!isRecord(body)) throw new HttpError(422, "invalid_body", "The request body must be a JSON object");
  return body;
}

export function requireString(body: Record<string, unknown>, key: string): string {
  const v = body[key];
  if (typeof v !== "string") throw new HttpError(422, "invalid_field", `${key} must be a text`);
  return v;
}

export const pathMatches = (pattern: string | RegExp, path: string) =>
  typeof pattern === "string" ? pattern === path : ((pattern.lastIndex = 0), pattern.test(path));

/** The whole body: parsed JSON, or the raw text when it isn't JSON (`isJson` false), or undefined when empty. */
export async function readBody(req: IncomingMessage): Promise<{ raw: string; body: unknown; isJson: boolean }> {
  const chunks: Buffer[] = [];
  for await (const chunk of req) chunks.push(chunk as Buffer);
  const raw = Buffer.concat(chunks).toString("utf8");
  if (raw === "") return { raw, body: undefined, isJson: true };
  try {
    return { raw, body: JSON.parse(raw), isJson: true };
  } catch {
    return { raw, body: raw, isJson: false };
  }
}

/** Every request but the control routes, and the tests waiting for one. */
export function requestLog() {
  const requests: LoggedRequest[] = [];
  const waiters: Array<{ method: string; path: string | RegExp; resolve: (r: LoggedRequest) => void }> = [];

  function add(req: IncomingMessage, target: URL, body: unknown): LoggedRequest {
    const headers: Record<string, string> = {};
    for (const [k, v] of Object.entries(req.headers))
      if (v !== undefined) headers[k.toLowerCase()] = Array.isArray(v) ? v.join(", ") : v;
    const method = (req.method ?? "GET").toUpperCase();
    const path = target.pathname;
    const logged: LoggedRequest = {
      method,
      url: target.pathname + target.search,
      path,
      query: target.searchParams,
      headers,
      body,
    };
    requests.push(logged);
    for (const w of [...waiters]) {
      if (w.method === method && pathMatches(w.path, path)) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve(logged);
      }
    }
    return logged;
  }

  function waitFor(method: string, path: string | RegExp, timeoutMs = 10000): Promise<LoggedRequest> {
    const m = method.toUpperCase();
    const found = requests.find((r) => r.method === m && pathMatches(path, r.path));
    if (found) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        waiters.splice(waiters.indexOf(waiter), 1);
        reject(new Error(`No ${m} ${String(path)} request within ${timeoutMs} ms`));
      }, timeoutMs);
      const waiter = { method: m, path, resolve: (r: LoggedRequest) => (clearTimeout(timer), resolve(r)) };
      waiters.push(waiter);
    });
  }

  // The list itself is handed out, so it is emptied in place.
  return { requests, add, waitFor, clear: () => void (requests.length = 0) };
}

/** The open event streams: each gets "ready" on opening, and every emitted event after. */
export function streamHub(retryMs: number | undefined) {
  const open = new Set<ServerResponse>();
  return {
    open(res: ServerResponse) {
      res.writeHead(200, {
        ...CORS_HEADERS,
        "content-type": "text/event-stream",
        "cache-control": "no-cache",
        connection: "keep-alive",
      });
      res.write(retryMs !== undefined ? `retry: ${retryMs}\n\n` : ": connected\n\n");
      open.add(res);
      res.on("close", () => open.delete(res));
      res.write("event: ready\ndata: {}\n\n");
    },
    emit(event: "change" | "ready") {
      for (const res of open) res.write(`event: ${event}\ndata: {}\n\n`);
    },
    /** Ends every stream abruptly, as a restart or a lost connection would. */
    cut() {
      for (const res of [...open]) {
        open.delete(res);
        res.destroy();
      }
    },
    /** Ends every stream cleanly, on close. */
    end() {
      for (const res of open) res.end();
    },
    count: () => open.size,
  };
}

/** The answers given to each Idempotency-Key, replayed when the key comes again. */
export function idempotencyMemory() {
  const answers = new Map<string, { method: string; path: string; answer: Answer }>();
  return {
    /** What a write with this key gets at once (an error, or the replay of its first answer); undefined for a new key. */
    recall(method: string, path: string, key: string | undefined): Answer | undefined {
      if (!key) return errorAnswer(400, "idempotency_key_required", "Idempotency-Key is required");
      const earlier = answers.get(key);
      if (!earlier) return undefined;
      if (earlier.method !== method || earlier.path !== path) {
        return errorAnswer(422, "idempotency_key_reused", "The key was used for another request");
      }
      return { ...earlier.answer, headers: { ...(earlier.answer.headers ?? {}), "idempotent-replay": "true" } };
    },
    remember(key: string, method: string, path: string, answer: Answer) {
      answers.set(key, { method, path, answer });
    },
  };
}
