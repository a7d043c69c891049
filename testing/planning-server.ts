// In-memory planning server for tests and the demo: loopback only, real HTTP, scriptable faults.
// The parts live beside it: planning-state (records and feed), planning-routes (the REST routes),
// planning-faults (scripted answers and holds) and planning-http (CORS, stream, idempotency memory).
//
// Control over HTTP (same port, bearer token required, POST with a JSON body):
//   /__control/seed            SeedData                         upsert records (into the change feed)
//   /__control/script          { method, path | pathPattern, answers: ScriptedAnswer[], loop? }
//                                                              loop: the answers come again and again, in turn
//   /__control/feed-raw        { changes: unknown[] }           entries put on the feed as they are (malformed ones)
//   /__control/release         { hold? }                        let held answers go (all without a name)
//   /__control/requests        {}                               answers { requests: LoggedRequest[] } (query as text)
//   /__control/clear-requests  {}
//   /__control/expire-cursors  {}
//   /__control/emit            { event: "change" | "ready" }
//   /__control/streams         {}                               answers { count }
//   /__control/cut-streams     {}                               ends every open stream (clients reconnect)
//   /__control/refuse-streams  { count, status? }               the next count stream connections are refused
//   /__control/state           {}                               answers the records, maps as lists
// GET /__oauth/{provider} stands in for a provider's sign-in page (see signInPage in planning-routes.ts).
// The request log holds every request but the control routes, preflights (OPTIONS) included.
// A scripted answer stands in for everything, the token check included; the idempotency
// memory keeps only answers of the routes themselves. A scripted answer with `applied` is no
// stand-in: the request is handled as usual (its change made and announced on the stream), and
// only the answer is delayed, held or dropped.
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { Socket } from "node:net";
import { randomBytes } from "node:crypto";
import { scriptedFaults, type ScriptedAnswer } from "./planning-faults";
import {
  HttpError,
  errorAnswer,
  idempotencyMemory,
  isRecord,
  readBody,
  requestLog,
  send,
  streamHub,
  type Answer,
  type LoggedRequest,
} from "./planning-http";
import { planningRoutes, routeRequest, signInPage, type QuickAddReader, type RouteEnv } from "./planning-routes";
import { planningState, type PlanningDb, type SeedData } from "./planning-state";

export type { LoggedRequest, PlanningDb, ScriptedAnswer, SeedData };

export interface PlanningServer {
  url: string;
  token: string;
  seed(data: SeedData): void;
  script(method: string, path: string | RegExp, ...answers: ScriptedAnswer[]): void;
  /** Answers given again and again, in turn, until clearScripts (a feed whose cursor loops). */
  loop(method: string, path: string | RegExp, ...answers: ScriptedAnswer[]): void;
  /** Puts entries on the change feed as they are, leaving the records alone; the stream is told. */
  feedRaw(entries: readonly unknown[]): void;
  /** Forgets every scripted answer not used yet (a browser may or may not retry a dropped request). */
  clearScripts(): void;
  release(holdName?: string): void;
  requests: LoggedRequest[];
  clearRequests(): void;
  /** Resolves with the first logged request (past or future) that matches. */
  waitForRequest(method: string, path: string | RegExp, timeoutMs?: number): Promise<LoggedRequest>;
  expireCursors(): void;
  emit(event: "change" | "ready"): void;
  streams(): number;
  /** Ends every open stream, as a restart or a lost connection would. */
  cutStreams(): void;
  /** The next `count` stream connections are answered with `status` (503 by default). */
  refuseStreams(count: number, status?: number): void;
  held(): string[];
  db: PlanningDb;
  close(): Promise<void>;
}

export interface PlanningServerOptions {
  port?: number;
  token?: string;
  seed?: SeedData;
  /**
   * Reads a committed quick-add line into the new task's fields. Without it the whole line is the
   * title, so the tests never share a grammar fault with the client.
   */
  readQuickAdd?: QuickAddReader;
  /** The reconnection time a stream asks its client for (the SSE `retry` field). */
  streamRetryMs?: number;
  /** Seconds of max-age on every answer of the change feed, 410 included: a server that lets browsers keep them. */
  feedMaxAge?: number;
}

export async function startPlanningServer(opts: PlanningServerOptions = {}): Promise<PlanningServer> {
  const token = opts.token ?? `rizori_${randomBytes(18).toString("hex")}`;
  if (!token.startsWith("rizori_")) throw new Error('The planning server token must begin with "rizori_"');

  const state = planningState();
  const { db } = state;
  const faults = scriptedFaults();
  const log = requestLog();
  const streams = streamHub(opts.streamRetryMs);
  const idempotent = idempotencyMemory();
  const sockets = new Set<Socket>();
  let url = "";
  const env: RouteEnv = { state, readQuickAdd: opts.readQuickAdd, url: () => url, signIns: new Set() };
  const routes = planningRoutes(env);

  function seed(data: SeedData) {
    state.seed(data);
    streams.emit("change");
  }

  function feedRaw(entries: readonly unknown[]) {
    state.recordRaw(entries);
    streams.emit("change");
  }

  function control(path: string, body: unknown): Answer {
    const b = isRecord(body) ? body : {};
    switch (path) {
      case "/__control/seed":
        seed(b as SeedData);
        return { status: 200, body: { ok: true } };
      case "/__control/script": {
        const pattern =
          typeof b.pathPattern === "string" ? new RegExp(b.pathPattern) : typeof b.path === "string" ? b.path : null;
        if (typeof b.method !== "string" || pattern === null || !Array.isArray(b.answers)) {
          return errorAnswer(400, "invalid_script", "method, path (or pathPattern) and answers are required");
        }
        (b.loop === true ? faults.loop : faults.script)(b.method, pattern, ...(b.answers as ScriptedAnswer[]));
        return { status: 200, body: { ok: true } };
      }
      case "/__control/feed-raw":
        if (!Array.isArray(b.changes)) return errorAnswer(400, "invalid_changes", "changes must be a list");
        feedRaw(b.changes);
        return { status: 200, body: { ok: true } };
      case "/__control/release":
        faults.release(typeof b.hold === "string" ? b.hold : undefined);
        return { status: 200, body: { ok: true } };
      case "/__control/requests":
        return { status: 200, body: { requests: log.requests.map((r) => ({ ...r, query: r.query.toString() })) } };
      case "/__control/clear-requests":
        log.clear();
        return { status: 200, body: { ok: true } };
      case "/__control/expire-cursors":
        state.expireCursors();
        return { status: 200, body: { ok: true } };
      case "/__control/emit":
        if (b.event !== "change" && b.event !== "ready")
          return errorAnswer(400, "invalid_event", "event must be change or ready");
        streams.emit(b.event);
        return { status: 200, body: { ok: true } };
      case "/__control/streams":
        return { status: 200, body: { count: streams.count() } };
      case "/__control/cut-streams":
        streams.cut();
        return { status: 200, body: { ok: true } };
      case "/__control/refuse-streams": {
        const count = b.count;
        const status = b.status ?? 503;
        if (!Number.isInteger(count) || (count as number) < 0 || !Number.isInteger(status)) {
          return errorAnswer(400, "invalid_refusal", "count (and status) must be whole numbers");
        }
        faults.refuseStreams(count as number, status as number);
        return { status: 200, body: { ok: true } };
      }
      case "/__control/state": {
        const lists: Record<string, unknown> = {};
        for (const [k, v] of Object.entries(db)) lists[k] = v instanceof Map ? [...v.values()] : v;
        return { status: 200, body: lists };
      }
      default:
        return errorAnswer(404, "not_found", `No control route ${path}`);
    }
  }

  function authorised(req: IncomingMessage, query: URLSearchParams, path: string): boolean {
    if (req.headers.authorization === `Bearer ${token}`) return true;
    return path === "/v1/stream" && query.get("access_token") === token;
  }

  async function handle(req: IncomingMessage, res: ServerResponse) {
    const method = (req.method ?? "GET").toUpperCase();
    const target = new URL(req.url ?? "/", "http://127.0.0.1");
    const path = target.pathname;
    const { raw, body, isJson } = await readBody(req);

    if (path.startsWith("/__control/")) {
      if (method === "OPTIONS") return send(res, { status: 204 });
      if (req.headers.authorization !== `Bearer ${token}`)
        return send(res, errorAnswer(401, "unauthorized", "Missing or wrong token"));
      if (method !== "POST" && method !== "GET") return send(res, errorAnswer(405, "method_not_allowed", "Use POST"));
      return send(res, control(path, body));
    }

    const logged = log.add(req, target, body);
    if (method === "OPTIONS") return send(res, { status: 204 });

    const scripted = faults.take(method, path);
    if (scripted && !scripted.applied) return faults.sendScripted(req, res, scripted);
    const late = scripted;

    if (method === "GET" && path.startsWith("/__oauth/")) {
      const before = state.changeCount();
      const page = signInPage(env, path.slice("/__oauth/".length), target.searchParams);
      if (state.changeCount() !== before) streams.emit("change");
      return send(res, page);
    }

    if (!authorised(req, target.searchParams, path)) {
      return send(res, errorAnswer(401, "unauthorized", "Missing or wrong API token"));
    }
    if (method === "GET" && path === "/v1/stream") return streams.open(res);

    const isWrite = method === "POST" || method === "PATCH" || method === "DELETE";
    let key: string | undefined;
    if (method === "POST" || method === "PATCH") {
      key = logged.headers["idempotency-key"];
      const earlier = idempotent.recall(method, path, key);
      if (earlier) return send(res, earlier);
    }

    let answer: Answer;
    const before = state.changeCount();
    try {
      if (raw !== "" && !isJson) throw new HttpError(400, "invalid_json", "The body is not JSON");
      answer = routeRequest(routes, method, path, target.searchParams, body);
    } catch (e) {
      answer =
        e instanceof HttpError ? errorAnswer(e.status, e.code, e.message) : errorAnswer(500, "internal", String(e));
    }
    if (key) idempotent.remember(key, method, path, answer);
    if (method === "GET" && path === "/v1/sync" && opts.feedMaxAge !== undefined) {
      answer = { ...answer, headers: { ...(answer.headers ?? {}), "cache-control": `max-age=${opts.feedMaxAge}` } };
    }
    // Writes that change records (or the settings kept outside the feed) are announced on the stream.
    const settingsWrite = path === "/v1/me" || path === "/v1/notification-settings" || path.startsWith("/v1/writes/");
    const announce = isWrite && answer.status < 300 && (state.changeCount() !== before || settingsWrite);
    if (late) {
      // The change is made and announced; only its answer is late, or never comes.
      if (announce) streams.emit("change");
      const waiting = faults.wait(late);
      if (waiting) await waiting;
      if (late.drop) req.socket.destroy();
      else if (!res.destroyed) send(res, answer);
      return;
    }
    send(res, answer);
    if (announce) streams.emit("change");
  }

  const server = createServer((req, res) => {
    handle(req, res).catch((e) => {
      if (!res.headersSent) send(res, errorAnswer(500, "internal", String(e)));
      else res.destroy();
    });
  });
  server.on("connection", (s) => {
    sockets.add(s);
    s.on("close", () => sockets.delete(s));
  });
  await new Promise<void>((resolve, reject) => {
    server.once("error", reject);
    server.listen(opts.port ?? 0, "127.0.0.1", () => resolve());
  });
  const addr = server.address();
  const port = typeof addr === "object" && addr ? addr.port : 0;
  url = `http://127.0.0.1:${port}`;

  if (opts.seed) seed(opts.seed);

  return {
    url,
    token,
    seed,
    script: faults.script,
    loop: faults.loop,
    feedRaw,
    clearScripts: faults.clear,
    release: faults.release,
    requests: log.requests,
    clearRequests: log.clear,
    waitForRequest: log.waitFor,
    expireCursors: state.expireCursors,
    emit: streams.emit,
    streams: streams.count,
    cutStreams: streams.cut,
    refuseStreams: faults.refuseStreams,
    held: faults.held,
    db,
    close: () =>
      new Promise<void>((resolve) => {
        faults.release();
        streams.end();
        for (const s of sockets) s.destroy();
        server.close(() => resolve());
      }),
  };
}
