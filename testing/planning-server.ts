// In-memory planning server for tests and the demo: loopback only, real HTTP, scriptable faults.
//
// Control over HTTP (same port, bearer token required, POST with a JSON body):
//   /__control/seed            SeedData                         upsert records (into the change feed)
//   /__control/script          { method, path | pathPattern, answers: ScriptedAnswer[] }
//   /__control/release         { hold? }                        let held answers go (all without a name)
//   /__control/requests        {}                               answers { requests: LoggedRequest[] } (query as text)
//   /__control/clear-requests  {}
//   /__control/expire-cursors  {}
//   /__control/emit            { event: "change" | "ready" }
//   /__control/streams         {}                               answers { count }
//   /__control/cut-streams     {}                               ends every open stream (clients reconnect)
//   /__control/refuse-streams  { count, status? }               the next count stream connections are refused
//   /__control/state           {}                               answers the records, maps as lists
// GET /__oauth/{provider} stands in for a provider's sign-in page (see signIn).
// The request log holds every request but the control routes, preflights (OPTIONS) included.
// A scripted answer stands in for everything, the token check included; the idempotency
// memory keeps only answers of the routes themselves. A scripted answer with `applied` is no
// stand-in: the request is handled as usual (its change made and announced on the stream), and
// only the answer is delayed, held or dropped.
import { createServer, type IncomingMessage, type ServerResponse } from "node:http";
import type { Socket } from "node:net";
import { randomBytes } from "node:crypto";
import { uuidv7 } from "../src/data/id-generator";
import type {
  Account,
  Calendar,
  Dependency,
  EntityChange,
  Event,
  Me,
  NotificationSettings,
  Task,
  TriggerRule,
  WriteIssue,
} from "../src/data/types";

export type SeedData = Partial<{
  tasks: Task[];
  events: Event[];
  calendars: Calendar[];
  dependencies: Dependency[];
  overlays: Array<Record<string, unknown> & { id: string }>;
  accounts: Account[];
  trigger_rules: TriggerRule[];
  writes: WriteIssue[];
  me: Me;
  notification_settings: NotificationSettings;
  rule_matches: unknown[];
  /** Items sent as they are after the events of every GET /v1/events list (a null, a text…); replaces the last ones. */
  odd_event_items: unknown[];
}>;

export interface ScriptedAnswer {
  status?: number;
  body?: unknown; // sent as JSON
  rawBody?: string; // sent as it is
  headers?: Record<string, string>;
  delayMs?: number;
  hold?: string; // waits until release(hold)
  drop?: boolean; // the connection is destroyed with no answer
  chunked?: boolean; // no Content-Length: the body goes out in chunks (also an empty one)
  applied?: boolean; // the route runs first; delayMs, hold and drop then act on its own answer
}

export interface LoggedRequest {
  method: string;
  url: string; // path + query
  path: string;
  query: URLSearchParams;
  headers: Record<string, string>; // lower-case names
  body: unknown; // parsed JSON, raw text, or undefined when empty
}

export interface PlanningDb {
  tasks: Map<string, Task>;
  events: Map<string, Event>;
  calendars: Map<string, Calendar>;
  dependencies: Map<string, Dependency>;
  overlays: Map<string, Record<string, unknown>>;
  accounts: Map<string, Account>;
  trigger_rules: Map<string, TriggerRule>;
  writes: Map<string, WriteIssue>;
  me: Me;
  notification_settings: NotificationSettings;
  rule_matches: unknown[] | null;
  odd_event_items: unknown[];
}

export interface PlanningServer {
  url: string;
  token: string;
  seed(data: SeedData): void;
  script(method: string, path: string | RegExp, ...answers: ScriptedAnswer[]): void;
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
  readQuickAdd?: (text: string, timezone: string, calendars: Calendar[]) => Record<string, unknown>;
  /** The reconnection time a stream asks its client for (the SSE `retry` field). */
  streamRetryMs?: number;
  /** Seconds of max-age on every answer of the change feed, 410 included: a server that lets browsers keep them. */
  feedMaxAge?: number;
}

type EntityKind = "task" | "event" | "calendar" | "dependency" | "overlay" | "account" | "trigger_rule";

const entityMaps: Record<EntityKind, keyof PlanningDb> = {
  task: "tasks",
  event: "events",
  calendar: "calendars",
  dependency: "dependencies",
  overlay: "overlays",
  account: "accounts",
  trigger_rule: "trigger_rules",
};

const CORS_HEADERS: Record<string, string> = {
  "access-control-allow-origin": "*",
  "access-control-allow-methods": "GET, POST, PATCH, DELETE, OPTIONS",
  "access-control-allow-headers": "Authorization, Content-Type, Idempotency-Key",
  "access-control-max-age": "600",
};

class HttpError extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
    detail: string,
  ) {
    super(detail);
  }
}

interface Answer {
  status: number;
  body?: unknown;
  headers?: Record<string, string>;
}

function defaultMe(): Me {
  return { user: { display_name: "Demo User", timezone: "UTC", quiet_hours: null }, scopes: ["read", "write"] };
}

function defaultSettings(): NotificationSettings {
  return { ntfy: null, digest: { enabled: false, time: "07:30", send_when_empty: false } };
}

const nowIso = () => new Date().toISOString();

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

function requireRecord(body: unknown): Record<string, unknown> {
  if (!isRecord(body)) throw new HttpError(422, "invalid_body", "The request body must be a JSON object");
  return body;
}

function requireString(body: Record<string, unknown>, key: string): string {
  const v = body[key];
  if (typeof v !== "string") throw new HttpError(422, "invalid_field", `${key} must be a text`);
  return v;
}

export async function startPlanningServer(opts: PlanningServerOptions = {}): Promise<PlanningServer> {
  const token = opts.token ?? `rizori_${randomBytes(18).toString("hex")}`;
  if (!token.startsWith("rizori_")) throw new Error('The planning server token must begin with "rizori_"');

  const db: PlanningDb = {
    tasks: new Map(),
    events: new Map(),
    calendars: new Map(),
    dependencies: new Map(),
    overlays: new Map(),
    accounts: new Map(),
    trigger_rules: new Map(),
    writes: new Map(),
    me: defaultMe(),
    notification_settings: defaultSettings(),
    rule_matches: null,
    odd_event_items: [],
  };

  // The change feed: every change gets the next sequence number; a cursor names a position
  // within one cursor epoch, and expiring cursors starts a new epoch.
  const feed: Array<{ seq: number; change: EntityChange }> = [];
  let seq = 0;
  let epoch = 1;
  const feedId = randomBytes(4).toString("hex");
  const makeCursor = (position: number) =>
    Buffer.from(JSON.stringify({ f: feedId, e: epoch, s: position })).toString("base64url");
  const readCursor = (cursor: string): number | null => {
    try {
      const v = JSON.parse(Buffer.from(cursor, "base64url").toString("utf8"));
      if (v.f !== feedId || v.e !== epoch || !Number.isInteger(v.s) || v.s < 0 || v.s > seq) return null;
      return v.s;
    } catch {
      return null;
    }
  };

  const streamsOpen = new Set<ServerResponse>();
  const sockets = new Set<Socket>();
  const requests: LoggedRequest[] = [];
  const scripts: Array<{ method: string; path: string | RegExp; answers: ScriptedAnswer[] }> = [];
  const holds: Array<{ name: string; go: () => void }> = [];
  const idempotent = new Map<string, { method: string; path: string; answer: Answer }>();
  const waiters: Array<{ method: string; path: string | RegExp; resolve: (r: LoggedRequest) => void }> = [];
  // Provider and return address of every connect answered with an authorization address.
  const signIns = new Set<string>();

  const pathMatches = (pattern: string | RegExp, path: string) =>
    typeof pattern === "string" ? pattern === path : (pattern.lastIndex = 0, pattern.test(path));

  function record(kind: EntityKind, id: string, data: unknown | null) {
    const map = db[entityMaps[kind]] as Map<string, any>;
    if (data === null) map.delete(id);
    else map.set(id, data);
    feed.push({ seq: ++seq, change: { entity_type: kind, id, op: data === null ? "delete" : "upsert", data } });
  }

  function emit(event: "change" | "ready") {
    for (const res of streamsOpen) res.write(`event: ${event}\ndata: {}\n\n`);
  }

  function seed(data: SeedData) {
    const lists: Array<[EntityKind, Array<{ id: string }> | undefined]> = [
      ["calendar", data.calendars],
      ["account", data.accounts],
      ["event", data.events],
      ["task", data.tasks],
      ["dependency", data.dependencies],
      ["overlay", data.overlays],
      ["trigger_rule", data.trigger_rules],
    ];
    for (const [kind, list] of lists) for (const item of list ?? []) record(kind, item.id, structuredClone(item));
    for (const w of data.writes ?? []) db.writes.set(w.id, structuredClone(w));
    if (data.me) db.me = structuredClone(data.me);
    if (data.notification_settings) db.notification_settings = structuredClone(data.notification_settings);
    if (data.rule_matches) db.rule_matches = structuredClone(data.rule_matches);
    if (data.odd_event_items) db.odd_event_items = structuredClone(data.odd_event_items);
    emit("change");
  }

  function script(method: string, path: string | RegExp, ...answers: ScriptedAnswer[]) {
    scripts.push({ method: method.toUpperCase(), path, answers: [...answers] });
  }

  function takeScripted(method: string, path: string): ScriptedAnswer | undefined {
    for (const s of scripts) {
      if (s.answers.length && s.method === method && pathMatches(s.path, path)) return s.answers.shift();
    }
    return undefined;
  }

  function release(holdName?: string) {
    for (const h of [...holds]) {
      if (holdName === undefined || h.name === holdName) {
        holds.splice(holds.indexOf(h), 1);
        h.go();
      }
    }
  }

  // ---- the REST routes ----

  function entityOr404<T>(map: Map<string, T>, id: string, what: string): T {
    const v = map.get(id);
    if (!v) throw new HttpError(404, "not_found", `No ${what} ${id}`);
    return v;
  }

  function newTask(body: Record<string, unknown>): Task {
    const at = nowIso();
    const pick = (k: string, fallback: unknown = null) => (body[k] === undefined ? fallback : body[k]);
    return {
      id: typeof body.id === "string" && body.id ? body.id : uuidv7(),
      title: requireString(body, "title"),
      notes: pick("notes", "") as string,
      project: pick("project") as string | null,
      priority: pick("priority", 4) as number,
      due_at: pick("due_at") as string | null,
      due_date: pick("due_date") as string | null,
      rrule: pick("rrule") as string | null,
      recurrence_mode: pick("recurrence_mode") as string | null,
      status: "open",
      completed_at: null,
      target_calendar_id: pick("target_calendar_id") as string | null,
      time_block: pick("time_block"),
      nag_policy: pick("nag_policy") as Task["nag_policy"],
      deadline: pick("due_at") as string | null,
      version: 1,
      urgency: null,
      next_nag_at: null,
      has_orphaned_dependency: false,
      created_at: at,
      updated_at: at,
    };
  }

  function seriesOf(event: Event): Event[] {
    if (!event.series_id) return [event];
    return [...db.events.values()].filter((e) => e.series_id === event.series_id);
  }

  function readScope(query: URLSearchParams): "this" | "following" | "all" {
    const scope = query.get("scope") ?? "this";
    if (scope !== "this" && scope !== "following" && scope !== "all") {
      throw new HttpError(400, "invalid_scope", `Unknown scope ${scope}`);
    }
    return scope;
  }

  function eventEnd(e: Event): number {
    return Date.parse(e.end_at ?? e.start_at);
  }

  function ruleMatches(body: Record<string, unknown>): unknown[] {
    if (db.rule_matches) return db.rule_matches;
    const match = isRecord(body.match) ? body.match : {};
    const keywords = Array.isArray(match.keywords) ? match.keywords.filter((k): k is string => typeof k === "string") : [];
    const templates = Array.isArray(body.tasks) ? body.tasks.filter(isRecord) : [];
    const calendarIds = Array.isArray(body.calendar_ids) ? (body.calendar_ids as string[]) : [];
    const words = (t: string) => t.toLowerCase().split(/[^\p{L}\p{N}]+/u);
    return [...db.events.values()]
      .filter((e) => calendarIds.length === 0 || calendarIds.includes(e.calendar_id))
      .filter((e) => keywords.some((k) => words(e.title ?? "").includes(k.toLowerCase())))
      .map((e) => ({
        event: { id: e.id, title: e.title },
        would_create: templates.map((t) => ({ title: String(t.title ?? ""), already_exists: false })),
      }));
  }

  function route(method: string, path: string, query: URLSearchParams, body: unknown): Answer {
    const seg = path.split("/").slice(1).map(decodeURIComponent); // ["v1", ...]
    if (seg[0] !== "v1") throw new HttpError(404, "not_found", `No route ${method} ${path}`);
    const [, a, id, c, d] = seg;
    const n = seg.length;
    const ok = (b: unknown, status = 200): Answer => ({ status, body: b });
    const none: Answer = { status: 204 };
    const is = (m: string, ...parts: Array<string | null>) =>
      method === m && n === parts.length + 1 && parts.every((p, i) => p === null || seg[i + 1] === p);

    // who am I
    if (is("GET", "me")) return ok(db.me);
    if (is("PATCH", "me")) {
      const b = requireRecord(body);
      if ("quiet_hours" in b) {
        const q = b.quiet_hours;
        if (q !== null && !(isRecord(q) && typeof q.start === "string" && typeof q.end === "string")) {
          throw new HttpError(422, "invalid_field", "quiet_hours must hold start and end, or be null");
        }
        db.me = { ...db.me, user: { ...db.me.user, quiet_hours: q as Me["user"]["quiet_hours"] } };
      }
      return ok(db.me);
    }

    // the change feed
    if (is("GET", "sync")) {
      const limitText = query.get("limit") ?? "100";
      const limit = Number(limitText);
      if (!/^\d+$/.test(limitText) || limit < 1) throw new HttpError(400, "invalid_limit", `Invalid limit ${limitText}`);
      const since = query.get("since");
      let from = 0;
      if (since !== null) {
        const position = readCursor(since);
        if (position === null) throw new HttpError(410, "cursor_expired", "The cursor is no longer valid");
        from = position;
      }
      // Sequence numbers run 1, 2, 3… without gaps, so the change after position p sits at index p:
      // a page costs its own length, not the length of the feed.
      const page = feed.slice(from, from + Math.min(limit, 1000));
      const last = page.length ? page[page.length - 1].seq : from;
      return ok({ changes: page.map((p) => p.change), next_cursor: makeCursor(last), has_more: last < seq });
    }

    // events
    if (is("GET", "events")) {
      const start = query.get("start");
      const end = query.get("end");
      const from = start === null ? -Infinity : Date.parse(start);
      const to = end === null ? Infinity : Date.parse(end);
      if (Number.isNaN(from) || Number.isNaN(to)) throw new HttpError(400, "invalid_range", "start and end must be instants");
      const calendars = query.getAll("calendar_id");
      const items = [...db.events.values()]
        .filter((e) => calendars.length === 0 || calendars.includes(e.calendar_id))
        .filter((e) => Date.parse(e.start_at) < to && Math.max(eventEnd(e), Date.parse(e.start_at)) >= from)
        .sort((x, y) => Date.parse(x.start_at) - Date.parse(y.start_at));
      return ok({ items: [...items, ...db.odd_event_items] });
    }
    if (is("GET", "events", null)) return ok(entityOr404(db.events, id, "event"));
    if (is("PATCH", "events", null)) {
      const event = entityOr404(db.events, id, "event");
      const scope = readScope(query);
      const b = requireRecord(body);
      const edit: Partial<Event> = {};
      for (const k of ["title", "location", "start_at", "end_at"] as const) if (k in b) (edit as any)[k] = b[k];
      for (const k of ["start_at", "end_at"] as const) {
        if (k in edit && (typeof edit[k] !== "string" || Number.isNaN(Date.parse(edit[k] as string)))) {
          throw new HttpError(422, "invalid_field", `${k} must be an instant`);
        }
      }
      const updated = { ...event, ...edit };
      record("event", id, updated);
      if (scope !== "this") {
        // The wording of a series edit reaches the other occurrences; their times stay their own.
        const shared: Partial<Event> = {};
        if ("title" in edit) shared.title = edit.title;
        if ("location" in edit) shared.location = edit.location;
        for (const other of seriesOf(event)) {
          if (other.id === id) continue;
          if (scope === "following" && Date.parse(other.start_at) < Date.parse(event.start_at)) continue;
          record("event", other.id, { ...other, ...shared });
        }
      }
      return ok(updated);
    }
    if (is("DELETE", "events", null)) {
      const event = entityOr404(db.events, id, "event");
      const scope = readScope(query);
      const doomed =
        scope === "this"
          ? [event]
          : seriesOf(event).filter((e) => scope === "all" || Date.parse(e.start_at) >= Date.parse(event.start_at));
      for (const e of doomed) record("event", e.id, null);
      return none;
    }
    if (is("PATCH", "events", null, "overlay")) {
      const event = entityOr404(db.events, id, "event");
      const b = requireRecord(body);
      if (b.notes !== null && typeof b.notes !== "string") throw new HttpError(422, "invalid_field", "notes must be a text");
      const overlay = { ...(db.overlays.get(id) ?? {}), id, event_id: id, notes: b.notes };
      record("overlay", id, overlay);
      record("event", id, { ...event, overlay: { ...(event.overlay ?? {}), notes: b.notes as string | null } });
      return ok(overlay);
    }

    // search
    if (is("GET", "search")) {
      const q = (query.get("q") ?? "").trim().toLowerCase();
      const limit = Math.max(1, Math.min(Number(query.get("limit") ?? 20) || 20, 200));
      const hits: unknown[] = [];
      if (q) {
        for (const t of db.tasks.values()) {
          if (t.title.toLowerCase().includes(q)) {
            hits.push({ type: "task", id: t.id, title: t.title, due_at: t.due_at ?? null, due_date: t.due_date ?? null });
          }
        }
        for (const e of db.events.values()) {
          if (e.title.toLowerCase().includes(q)) hits.push({ type: "event", id: e.id, title: e.title, start_at: e.start_at });
        }
      }
      return ok({ items: hits.slice(0, limit) });
    }

    // tasks
    if (is("POST", "tasks")) {
      const task = newTask(requireRecord(body));
      if (db.tasks.has(task.id)) throw new HttpError(409, "already_exists", `Task ${task.id} exists`);
      record("task", task.id, task);
      return ok(task, 201);
    }
    if (is("POST", "tasks", null, "complete")) {
      const task = entityOr404(db.tasks, id, "task");
      const done: Task = {
        ...task,
        status: "completed",
        completed_at: nowIso(),
        version: (task.version ?? 1) + 1,
        updated_at: nowIso(),
      };
      record("task", id, done);
      return ok(done);
    }

    // calendars
    if (is("PATCH", "calendars", null)) {
      const cal = entityOr404(db.calendars, id, "calendar");
      const b = requireRecord(body);
      const edit: Partial<Calendar> = {};
      for (const k of ["read_enabled", "writable"] as const) {
        if (k in b) {
          if (typeof b[k] !== "boolean") throw new HttpError(422, "invalid_field", `${k} must be true or false`);
          edit[k] = b[k] as boolean;
        }
      }
      if (edit.writable && (cal.access_role === "reader" || cal.access_role === "freebusy")) {
        throw new HttpError(422, "calendar_read_only", "The provider doesn't allow writing to this calendar");
      }
      const updated = { ...cal, ...edit };
      record("calendar", id, updated);
      return ok(updated);
    }
    if (is("POST", "calendars", null, "default-write-target")) {
      const cal = entityOr404(db.calendars, id, "calendar");
      if (!cal.writable) throw new HttpError(422, "calendar_not_writable", "This calendar is read-only");
      for (const other of [...db.calendars.values()]) {
        const flag = other.id === id;
        if (other.is_default_write_target !== flag) record("calendar", other.id, { ...other, is_default_write_target: flag });
      }
      return ok(db.calendars.get(id));
    }

    // dependencies
    if (is("POST", "dependencies")) {
      const b = requireRecord(body);
      const taskId = requireString(b, "dependent_task_id");
      const anchor = b.anchor;
      if (!isRecord(anchor) || anchor.type !== "event" || typeof anchor.event_id !== "string") {
        throw new HttpError(422, "invalid_field", "anchor must name an event");
      }
      entityOr404(db.tasks, taskId, "task");
      const event = entityOr404(db.events, anchor.event_id, "event");
      const dep: Dependency = {
        id: typeof b.id === "string" && b.id ? b.id : uuidv7(),
        dependent_task_id: taskId,
        anchor: { type: "event", event_id: event.id, title: event.title },
        lead_time: requireString(b, "lead_time"),
        nag_policy: (isRecord(b.nag_policy) ? b.nag_policy : { preset: "default" }) as unknown as Dependency["nag_policy"],
        state: null,
        deadline: null,
      };
      record("dependency", dep.id, dep);
      record("event", event.id, { ...event, dependency_count: (event.dependency_count ?? 0) + 1 });
      return ok(dep, 201);
    }
    if (is("PATCH", "dependencies", null)) {
      const dep = entityOr404(db.dependencies, id, "dependency");
      const b = requireRecord(body);
      const updated = { ...dep };
      if ("state" in b) updated.state = b.state as Dependency["state"];
      if ("lead_time" in b) updated.lead_time = requireString(b, "lead_time");
      if ("nag_policy" in b) updated.nag_policy = b.nag_policy as Dependency["nag_policy"];
      record("dependency", id, updated);
      return ok(updated);
    }

    // trigger rules
    if (is("POST", "trigger-rules", "test")) return ok({ matches: ruleMatches(requireRecord(body)) });
    if (is("POST", "trigger-rules")) {
      const b = requireRecord(body);
      const rule = { ...b, id: typeof b.id === "string" && b.id ? b.id : uuidv7(), name: requireString(b, "name") } as TriggerRule;
      if (!isRecord(b.match) || !Array.isArray(b.tasks)) throw new HttpError(422, "invalid_field", "match and tasks are required");
      record("trigger_rule", rule.id, rule);
      return ok(rule, 201);
    }
    if (is("PATCH", "trigger-rules", null)) {
      const rule = entityOr404(db.trigger_rules, id, "rule");
      const updated = { ...rule, ...requireRecord(body), id } as TriggerRule;
      record("trigger_rule", id, updated);
      return ok(updated);
    }
    if (is("DELETE", "trigger-rules", null)) {
      entityOr404(db.trigger_rules, id, "rule");
      record("trigger_rule", id, null);
      return none;
    }

    // accounts
    if (is("GET", "accounts")) return ok({ items: [...db.accounts.values()] });
    if (is("POST", "accounts", "connect")) {
      const b = requireRecord(body);
      const provider = requireString(b, "provider");
      if (provider === "google" || provider === "microsoft") {
        const returnTo = b.return_to;
        if (typeof returnTo !== "string" || !/^[a-z][a-z0-9+.-]*:\/\//i.test(returnTo)) {
          throw new HttpError(422, "invalid_return_to", "The return address is not valid");
        }
        const auth = new URL(`${url}/__oauth/${provider}`);
        auth.searchParams.set("return_to", returnTo);
        signIns.add(`${provider}\n${returnTo}`);
        return ok({ authorization_url: auth.toString() }, 202);
      }
      let account: Account;
      if (provider === "caldav") {
        const server = requireString(b, "server_url");
        const user = requireString(b, "username");
        requireString(b, "password");
        account = { id: uuidv7(), provider, display_name: `${user} (${server})`, external_account_id: user, status: "active", last_synced_at: null };
      } else if (provider === "ics") {
        const feedUrl = requireString(b, "url");
        const name = typeof b.name === "string" && b.name ? b.name : feedUrl;
        account = { id: uuidv7(), provider, display_name: name, external_account_id: feedUrl, status: "active", last_synced_at: null };
      } else {
        throw new HttpError(422, "invalid_provider", `Unknown provider ${provider}`);
      }
      record("account", account.id, account);
      return ok(account, 201);
    }
    if (is("POST", "accounts", null, "sync")) {
      const account = entityOr404(db.accounts, id, "account");
      record("account", id, { ...account, last_synced_at: nowIso() });
      return ok({ id, status: "queued" }, 202);
    }
    if (is("DELETE", "accounts", null)) {
      entityOr404(db.accounts, id, "account");
      record("account", id, null);
      return none;
    }

    // undelivered changes
    if (is("GET", "writes")) return ok({ items: [...db.writes.values()] });
    if (method === "POST" && n === 4 && a === "writes" && (c === "retry" || c === "cancel")) {
      const write = entityOr404(db.writes, id, "write");
      db.writes.delete(id);
      return ok({ ...write, state: c === "retry" ? "retrying" : "cancelled" });
    }

    // notification settings
    if (is("GET", "notification-settings")) return ok(db.notification_settings);
    if (is("PATCH", "notification-settings")) {
      const b = requireRecord(body);
      const next = { ...db.notification_settings };
      if ("ntfy" in b) {
        const ntfy = b.ntfy;
        if (ntfy === null) next.ntfy = null;
        else if (isRecord(ntfy) && typeof ntfy.base_url === "string" && typeof ntfy.topic === "string") {
          // The access token is write-only: the answer tells only whether one is set.
          const tokenSet = typeof ntfy.token === "string" ? ntfy.token !== "" : Boolean(db.notification_settings.ntfy?.token_set);
          next.ntfy = { base_url: ntfy.base_url, topic: ntfy.topic, token_set: tokenSet };
        } else throw new HttpError(422, "invalid_field", "ntfy must hold base_url and topic, or be null");
      }
      if ("digest" in b) {
        const g = b.digest;
        if (!isRecord(g) || typeof g.enabled !== "boolean" || typeof g.time !== "string" || typeof g.send_when_empty !== "boolean") {
          throw new HttpError(422, "invalid_field", "digest must hold enabled, time and send_when_empty");
        }
        next.digest = { enabled: g.enabled, time: g.time, send_when_empty: g.send_when_empty };
      }
      db.notification_settings = next;
      return ok(next);
    }

    // quick add: the text itself becomes the title of a new task
    if (is("POST", "quick-add")) {
      const b = requireRecord(body);
      const text = requireString(b, "text").trim();
      if (!text) throw new HttpError(422, "invalid_field", "text is empty");
      if (b.commit !== true) return ok({ preview: { type: "task", title: text }, created: [] });
      const timezone = typeof b.timezone === "string" ? b.timezone : "UTC";
      const fields = opts.readQuickAdd ? opts.readQuickAdd(text, timezone, [...db.calendars.values()]) : {};
      const task = newTask({ ...fields, title: typeof fields.title === "string" && fields.title ? fields.title : text });
      record("task", task.id, task);
      return ok({ created: [{ type: "task", id: task.id }], task }, 201);
    }

    void d;
    throw new HttpError(404, "not_found", `No route ${method} ${path}`);
  }

  // The provider's sign-in page as the system browser sees it (no API token): it goes back to the
  // return address of a connect, with account_connected, or with error when "error" names a code.
  // Only an address that a connect asked for is used, so the page redirects nowhere else.
  function signIn(provider: string, query: URLSearchParams): Answer {
    const returnTo = query.get("return_to");
    if (returnTo === null || !signIns.has(`${provider}\n${returnTo}`)) {
      return errorAnswer(400, "invalid_return_to", "No connect asked to return to this address");
    }
    const back = new URL(returnTo);
    const refused = query.get("error");
    if (refused) {
      back.searchParams.set("error", refused);
    } else {
      const account: Account = {
        id: uuidv7(),
        provider: provider as Account["provider"],
        display_name: `${provider[0].toUpperCase()}${provider.slice(1)} account`,
        external_account_id: `${provider}-user`,
        status: "active",
        last_synced_at: null,
      };
      record("account", account.id, account);
      emit("change");
      back.searchParams.set("account_connected", account.id);
    }
    return { status: 302, headers: { location: back.toString() } };
  }

  // ---- the HTTP side ----

  function send(res: ServerResponse, answer: Answer) {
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

  function errorAnswer(status: number, code: string, detail: string): Answer {
    return { status, body: { code, title: code.replace(/_/g, " "), detail, errors: [{ message: detail }] } };
  }

  async function sendScripted(req: IncomingMessage, res: ServerResponse, s: ScriptedAnswer) {
    if (s.hold !== undefined) await new Promise<void>((go) => holds.push({ name: s.hold!, go }));
    if (s.delayMs) await new Promise((r) => setTimeout(r, s.delayMs));
    if (s.drop) {
      req.socket.destroy();
      return;
    }
    if (res.destroyed) return;
    const status = s.status ?? 200;
    const headers: Record<string, string> = { ...CORS_HEADERS };
    for (const [k, v] of Object.entries(s.headers ?? {})) headers[k.toLowerCase()] = v;
    let text = "";
    if (s.rawBody !== undefined) text = s.rawBody;
    else if (s.body !== undefined) {
      text = JSON.stringify(s.body);
      headers["content-type"] ??= "application/json; charset=utf-8";
    }
    if (s.chunked) {
      res.writeHead(status, headers);
      res.flushHeaders();
      if (text) res.write(text);
      res.end();
    } else {
      const bodyless = status === 204 || status === 304;
      if (!bodyless) headers["content-length"] ??= String(Buffer.byteLength(text));
      res.writeHead(status, headers).end(bodyless ? undefined : text);
    }
  }

  function openStream(res: ServerResponse) {
    res.writeHead(200, {
      ...CORS_HEADERS,
      "content-type": "text/event-stream",
      "cache-control": "no-cache",
      connection: "keep-alive",
    });
    res.write(opts.streamRetryMs !== undefined ? `retry: ${opts.streamRetryMs}\n\n` : ": connected\n\n");
    streamsOpen.add(res);
    res.on("close", () => streamsOpen.delete(res));
    res.write("event: ready\ndata: {}\n\n");
  }

  function cutStreams() {
    for (const res of [...streamsOpen]) {
      streamsOpen.delete(res);
      res.destroy();
    }
  }

  function refuseStreams(count: number, status = 503) {
    const answers: ScriptedAnswer[] = [];
    for (let i = 0; i < count; i++) answers.push({ status, body: { code: "unavailable", detail: "The server is restarting" } });
    script("GET", "/v1/stream", ...answers);
  }

  function authorised(req: IncomingMessage, query: URLSearchParams, path: string): boolean {
    if (req.headers.authorization === `Bearer ${token}`) return true;
    return path === "/v1/stream" && query.get("access_token") === token;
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
        script(b.method, pattern, ...(b.answers as ScriptedAnswer[]));
        return { status: 200, body: { ok: true } };
      }
      case "/__control/release":
        release(typeof b.hold === "string" ? b.hold : undefined);
        return { status: 200, body: { ok: true } };
      case "/__control/requests":
        return { status: 200, body: { requests: requests.map((r) => ({ ...r, query: r.query.toString() })) } };
      case "/__control/clear-requests":
        requests.length = 0;
        return { status: 200, body: { ok: true } };
      case "/__control/expire-cursors":
        epoch++;
        return { status: 200, body: { ok: true } };
      case "/__control/emit":
        if (b.event !== "change" && b.event !== "ready") return errorAnswer(400, "invalid_event", "event must be change or ready");
        emit(b.event);
        return { status: 200, body: { ok: true } };
      case "/__control/streams":
        return { status: 200, body: { count: streamsOpen.size } };
      case "/__control/cut-streams":
        cutStreams();
        return { status: 200, body: { ok: true } };
      case "/__control/refuse-streams": {
        const count = b.count;
        const status = b.status ?? 503;
        if (!Number.isInteger(count) || (count as number) < 0 || !Number.isInteger(status)) {
          return errorAnswer(400, "invalid_refusal", "count (and status) must be whole numbers");
        }
        refuseStreams(count as number, status as number);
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

  async function handle(req: IncomingMessage, res: ServerResponse) {
    const method = (req.method ?? "GET").toUpperCase();
    const target = new URL(req.url ?? "/", "http://127.0.0.1");
    const path = target.pathname;
    const chunks: Buffer[] = [];
    for await (const chunk of req) chunks.push(chunk as Buffer);
    const raw = Buffer.concat(chunks).toString("utf8");
    let body: unknown = undefined;
    let bodyIsJson = true;
    if (raw !== "") {
      try {
        body = JSON.parse(raw);
      } catch {
        body = raw;
        bodyIsJson = false;
      }
    }

    if (path.startsWith("/__control/")) {
      if (method === "OPTIONS") return send(res, { status: 204 });
      if (req.headers.authorization !== `Bearer ${token}`) return send(res, errorAnswer(401, "unauthorized", "Missing or wrong token"));
      if (method !== "POST" && method !== "GET") return send(res, errorAnswer(405, "method_not_allowed", "Use POST"));
      return send(res, control(path, body));
    }

    const headers: Record<string, string> = {};
    for (const [k, v] of Object.entries(req.headers)) if (v !== undefined) headers[k.toLowerCase()] = Array.isArray(v) ? v.join(", ") : v;
    const logged: LoggedRequest = { method, url: target.pathname + target.search, path, query: target.searchParams, headers, body };
    requests.push(logged);
    for (const w of [...waiters]) {
      if (w.method === method && pathMatches(w.path, path)) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve(logged);
      }
    }

    if (method === "OPTIONS") return send(res, { status: 204 });

    const scripted = takeScripted(method, path);
    if (scripted && !scripted.applied) return sendScripted(req, res, scripted);
    const late = scripted;

    if (method === "GET" && path.startsWith("/__oauth/")) return send(res, signIn(path.slice("/__oauth/".length), target.searchParams));

    if (!authorised(req, target.searchParams, path)) {
      return send(res, errorAnswer(401, "unauthorized", "Missing or wrong API token"));
    }
    if (method === "GET" && path === "/v1/stream") return openStream(res);

    const isWrite = method === "POST" || method === "PATCH" || method === "DELETE";
    let key: string | undefined;
    if (method === "POST" || method === "PATCH") {
      key = headers["idempotency-key"];
      if (!key) return send(res, errorAnswer(400, "idempotency_key_required", "Idempotency-Key is required"));
      const earlier = idempotent.get(key);
      if (earlier) {
        if (earlier.method !== method || earlier.path !== path) {
          return send(res, errorAnswer(422, "idempotency_key_reused", "The key was used for another request"));
        }
        return send(res, { ...earlier.answer, headers: { ...(earlier.answer.headers ?? {}), "idempotent-replay": "true" } });
      }
    }

    let answer: Answer;
    const before = seq;
    try {
      if (raw !== "" && !bodyIsJson) throw new HttpError(400, "invalid_json", "The body is not JSON");
      answer = route(method, path, target.searchParams, body);
    } catch (e) {
      answer = e instanceof HttpError ? errorAnswer(e.status, e.code, e.message) : errorAnswer(500, "internal", String(e));
    }
    if (key) idempotent.set(key, { method, path, answer });
    if (method === "GET" && path === "/v1/sync" && opts.feedMaxAge !== undefined) {
      answer = { ...answer, headers: { ...(answer.headers ?? {}), "cache-control": `max-age=${opts.feedMaxAge}` } };
    }
    // Writes that change records (or the settings kept outside the feed) are announced on the stream.
    const settingsWrite = path === "/v1/me" || path === "/v1/notification-settings" || path.startsWith("/v1/writes/");
    const announce = isWrite && answer.status < 300 && (seq !== before || settingsWrite);
    if (late) {
      // The change is made and announced; only its answer is late, or never comes.
      if (announce) emit("change");
      if (late.hold !== undefined) await new Promise<void>((go) => holds.push({ name: late.hold!, go }));
      if (late.delayMs) await new Promise((r) => setTimeout(r, late.delayMs));
      if (late.drop) req.socket.destroy();
      else if (!res.destroyed) send(res, answer);
      return;
    }
    send(res, answer);
    if (announce) emit("change");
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
  const url = `http://127.0.0.1:${port}`;

  if (opts.seed) seed(opts.seed);

  return {
    url,
    token,
    seed,
    script,
    clearScripts: () => void scripts.splice(0),
    release,
    requests,
    clearRequests: () => void (requests.length = 0),
    waitForRequest(method, path, timeoutMs = 10000) {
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
    },
    expireCursors: () => void epoch++,
    emit,
    streams: () => streamsOpen.size,
    cutStreams,
    refuseStreams,
    held: () => holds.map((h) => h.name),
    db,
    close: () =>
      new Promise<void>((resolve) => {
        for (const h of holds.splice(0)) h.go();
        for (const s of streamsOpen) s.end();
        for (const s of sockets) s.destroy();
        server.close(() => resolve());
      }),
  };
}
