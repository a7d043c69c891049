// The planning server's REST routes as a table (method, pattern, handler), grouped by resource.
// A pattern's ":id" matches any one path segment; the first route that matches answers.
import { uuidv7 } from "../src/data/id-generator";
import type { Account, Calendar, Dependency, Event, Me, Task, TriggerRule } from "../src/data/types";
import { HttpError, errorAnswer, isRecord, requireRecord, requireString, type Answer } from "./planning-http";
import type { PlanningState } from "./planning-state";

/** Reads a committed quick-add line into the new task's fields. */
export type QuickAddReader = (text: string, timezone: string, calendars: Calendar[]) => Record<string, unknown>;

export interface RouteEnv {
  state: PlanningState;
  readQuickAdd?: QuickAddReader;
  /** The server's own address, for the sign-in pages it hands out. */
  url: () => string;
  /** Provider and return address of every connect answered with an authorization address. */
  signIns: Set<string>;
}

export interface RouteRequest {
  /** The path's segments, decoded: ["v1", resource, id, …]. */
  seg: string[];
  /** The third segment, where the routes keep a record's id. */
  id: string;
  query: URLSearchParams;
  body: unknown;
}

export interface Route {
  method: string;
  pattern: string;
  handler: (req: RouteRequest) => Answer;
}

const ok = (b: unknown, status = 200): Answer => ({ status, body: b });
const none: Answer = { status: 204 };
const nowIso = () => new Date().toISOString();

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

function meRoutes({ state: { db } }: RouteEnv): Route[] {
  return [
    { method: "GET", pattern: "/v1/me", handler: () => ok(db.me) },
    {
      method: "PATCH",
      pattern: "/v1/me",
      handler: ({ body }) => {
        const b = requireRecord(body);
        if ("quiet_hours" in b) {
          const q = b.quiet_hours;
          if (q !== null && !(isRecord(q) && typeof q.start === "string" && typeof q.end === "string")) {
            throw new HttpError(422, "invalid_field", "quiet_hours must hold start and end, or be null");
          }
          db.me = { ...db.me, user: { ...db.me.user, quiet_hours: q as Me["user"]["quiet_hours"] } };
        }
        return ok(db.me);
      },
    },
  ];
}

function feedRoutes({ state }: RouteEnv): Route[] {
  return [
    {
      method: "GET",
      pattern: "/v1/sync",
      handler: ({ query }) => {
        const limitText = query.get("limit") ?? "100";
        const limit = Number(limitText);
        if (!/^\d+$/.test(limitText) || limit < 1)
          throw new HttpError(400, "invalid_limit", `Invalid limit ${limitText}`);
        const since = query.get("since");
        let from = 0;
        if (since !== null) {
          const position = state.readCursor(since);
          if (position === null) throw new HttpError(410, "cursor_expired", "The cursor is no longer valid");
          from = position;
        }
        return ok(state.page(from, Math.min(limit, 1000)));
      },
    },
  ];
}

function eventRoutes({ state: { db, record } }: RouteEnv): Route[] {
  const seriesOf = (event: Event): Event[] => {
    if (!event.series_id) return [event];
    return [...db.events.values()].filter((e) => e.series_id === event.series_id);
  };
  return [
    {
      method: "GET",
      pattern: "/v1/events",
      handler: ({ query }) => {
        const start = query.get("start");
        const end = query.get("end");
        const from = start === null ? -Infinity : Date.parse(start);
        const to = end === null ? Infinity : Date.parse(end);
        if (Number.isNaN(from) || Number.isNaN(to))
          throw new HttpError(400, "invalid_range", "start and end must be instants");
        const calendars = query.getAll("calendar_id");
        const items = [...db.events.values()]
          .filter((e) => calendars.length === 0 || calendars.includes(e.calendar_id))
          .filter((e) => Date.parse(e.start_at) < to && Math.max(eventEnd(e), Date.parse(e.start_at)) >= from)
          .sort((x, y) => Date.parse(x.start_at) - Date.parse(y.start_at));
        return ok({ items: [...items, ...db.odd_event_items] });
      },
    },
    { method: "GET", pattern: "/v1/events/:id", handler: ({ id }) => ok(entityOr404(db.events, id, "event")) },
    {
      method: "PATCH",
      pattern: "/v1/events/:id",
      handler: ({ id, query, body }) => {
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
      },
    },
    {
      method: "DELETE",
      pattern: "/v1/events/:id",
      handler: ({ id, query }) => {
        const event = entityOr404(db.events, id, "event");
        const scope = readScope(query);
        const doomed =
          scope === "this"
            ? [event]
            : seriesOf(event).filter((e) => scope === "all" || Date.parse(e.start_at) >= Date.parse(event.start_at));
        for (const e of doomed) record("event", e.id, null);
        return none;
      },
    },
    {
      method: "PATCH",
      pattern: "/v1/events/:id/overlay",
      handler: ({ id, body }) => {
        const event = entityOr404(db.events, id, "event");
        const b = requireRecord(body);
        if (b.notes !== null && typeof b.notes !== "string")
          throw new HttpError(422, "invalid_field", "notes must be a text");
        const overlay = { ...(db.overlays.get(id) ?? {}), id, event_id: id, notes: b.notes };
        record("overlay", id, overlay);
        record("event", id, { ...event, overlay: { ...(event.overlay ?? {}), notes: b.notes as string | null } });
        return ok(overlay);
      },
    },
  ];
}

function searchRoutes({ state: { db } }: RouteEnv): Route[] {
  return [
    {
      method: "GET",
      pattern: "/v1/search",
      handler: ({ query }) => {
        const q = (query.get("q") ?? "").trim().toLowerCase();
        const limit = Math.max(1, Math.min(Number(query.get("limit") ?? 20) || 20, 200));
        const hits: unknown[] = [];
        if (q) {
          for (const t of db.tasks.values()) {
            if (t.title.toLowerCase().includes(q)) {
              hits.push({
                type: "task",
                id: t.id,
                title: t.title,
                due_at: t.due_at ?? null,
                due_date: t.due_date ?? null,
              });
            }
          }
          for (const e of db.events.values()) {
            if (e.title.toLowerCase().includes(q))
              hits.push({ type: "event", id: e.id, title: e.title, start_at: e.start_at });
          }
        }
        return ok({ items: hits.slice(0, limit) });
      },
    },
  ];
}

function taskRoutes({ state: { db, record }, readQuickAdd }: RouteEnv): Route[] {
  return [
    {
      method: "POST",
      pattern: "/v1/tasks",
      handler: ({ body }) => {
        const task = newTask(requireRecord(body));
        if (db.tasks.has(task.id)) throw new HttpError(409, "already_exists", `Task ${task.id} exists`);
        record("task", task.id, task);
        return ok(task, 201);
      },
    },
    {
      method: "POST",
      pattern: "/v1/tasks/:id/complete",
      handler: ({ id }) => {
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
      },
    },
    {
      // Without a reader the whole line is the title, so the tests never share a grammar fault with the client.
      method: "POST",
      pattern: "/v1/quick-add",
      handler: ({ body }) => {
        const b = requireRecord(body);
        const text = requireString(b, "text").trim();
        if (!text) throw new HttpError(422, "invalid_field", "text is empty");
        if (b.commit !== true) return ok({ preview: { type: "task", title: text }, created: [] });
        const timezone = typeof b.timezone === "string" ? b.timezone : "UTC";
        const fields = readQuickAdd ? readQuickAdd(text, timezone, [...db.calendars.values()]) : {};
        const task = newTask({
          ...fields,
          title: typeof fields.title === "string" && fields.title ? fields.title : text,
        });
        record("task", task.id, task);
        return ok({ created: [{ type: "task", id: task.id }], task }, 201);
      },
    },
  ];
}

function calendarRoutes({ state: { db, record } }: RouteEnv): Route[] {
  return [
    {
      method: "PATCH",
      pattern: "/v1/calendars/:id",
      handler: ({ id, body }) => {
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
      },
    },
    {
      method: "POST",
      pattern: "/v1/calendars/:id/default-write-target",
      handler: ({ id }) => {
        const cal = entityOr404(db.calendars, id, "calendar");
        if (!cal.writable) throw new HttpError(422, "calendar_not_writable", "This calendar is read-only");
        for (const other of [...db.calendars.values()]) {
          const flag = other.id === id;
          if (other.is_default_write_target !== flag)
            record("calendar", other.id, { ...other, is_default_write_target: flag });
        }
        return ok(db.calendars.get(id));
      },
    },
  ];
}

function dependencyRoutes({ state: { db, record } }: RouteEnv): Route[] {
  return [
    {
      method: "POST",
      pattern: "/v1/dependencies",
      handler: ({ body }) => {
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
          nag_policy: (isRecord(b.nag_policy)
            ? b.nag_policy
            : { preset: "default" }) as unknown as Dependency["nag_policy"],
          state: null,
          deadline: null,
        };
        record("dependency", dep.id, dep);
        record("event", event.id, { ...event, dependency_count: (event.dependency_count ?? 0) + 1 });
        return ok(dep, 201);
      },
    },
    {
      method: "PATCH",
      pattern: "/v1/dependencies/:id",
      handler: ({ id, body }) => {
        const dep = entityOr404(db.dependencies, id, "dependency");
        const b = requireRecord(body);
        const updated = { ...dep };
        if ("state" in b) updated.state = b.state as Dependency["state"];
        if ("lead_time" in b) updated.lead_time = requireString(b, "lead_time");
        if ("nag_policy" in b) updated.nag_policy = b.nag_policy as Dependency["nag_policy"];
        record("dependency", id, updated);
        return ok(updated);
      },
    },
  ];
}

function triggerRuleRoutes({ state: { db, record } }: RouteEnv): Route[] {
  const ruleMatches = (body: Record<string, unknown>): unknown[] => {
    if (db.rule_matches) return db.rule_matches;
    const match = isRecord(body.match) ? body.match : {};
    const keywords = Array.isArray(match.keywords)
      ? match.keywords.filter((k): k is string => typeof k === "string")
      : [];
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
  };
  return [
    {
      method: "POST",
      pattern: "/v1/trigger-rules/test",
      handler: ({ body }) => ok({ matches: ruleMatches(requireRecord(body)) }),
    },
    {
      method: "POST",
      pattern: "/v1/trigger-rules",
      handler: ({ body }) => {
        const b = requireRecord(body);
        const rule = {
          ...b,
          id: typeof b.id === "string" && b.id ? b.id : uuidv7(),
          name: requireString(b, "name"),
        } as TriggerRule;
        if (!isRecord(b.match) || !Array.isArray(b.tasks))
          throw new HttpError(422, "invalid_field", "match and tasks are required");
        record("trigger_rule", rule.id, rule);
        return ok(rule, 201);
      },
    },
    {
      method: "PATCH",
      pattern: "/v1/trigger-rules/:id",
      handler: ({ id, body }) => {
        const rule = entityOr404(db.trigger_rules, id, "rule");
        const updated = { ...rule, ...requireRecord(body), id } as TriggerRule;
        record("trigger_rule", id, updated);
        return ok(updated);
      },
    },
    {
      method: "DELETE",
      pattern: "/v1/trigger-rules/:id",
      handler: ({ id }) => {
        entityOr404(db.trigger_rules, id, "rule");
        record("trigger_rule", id, null);
        return none;
      },
    },
  ];
}

function accountRoutes({ state: { db, record }, url, signIns }: RouteEnv): Route[] {
  return [
    { method: "GET", pattern: "/v1/accounts", handler: () => ok({ items: [...db.accounts.values()] }) },
    {
      method: "POST",
      pattern: "/v1/accounts/connect",
      handler: ({ body }) => {
        const b = requireRecord(body);
        const provider = requireString(b, "provider");
        if (provider === "google" || provider === "microsoft") {
          const returnTo = b.return_to;
          if (typeof returnTo !== "string" || !/^[a-z][a-z0-9+.-]*:\/\//i.test(returnTo)) {
            throw new HttpError(422, "invalid_return_to", "The return address is not valid");
          }
          const auth = new URL(`${url()}/__oauth/${provider}`);
          auth.searchParams.set("return_to", returnTo);
          signIns.add(`${provider}\n${returnTo}`);
          return ok({ authorization_url: auth.toString() }, 202);
        }
        let account: Account;
        if (provider === "caldav") {
          const server = requireString(b, "server_url");
          const user = requireString(b, "username");
          requireString(b, "password");
          account = {
            id: uuidv7(),
            provider,
            display_name: `${user} (${server})`,
            external_account_id: user,
            status: "active",
            last_synced_at: null,
          };
        } else if (provider === "ics") {
          const feedUrl = requireString(b, "url");
          const name = typeof b.name === "string" && b.name ? b.name : feedUrl;
          account = {
            id: uuidv7(),
            provider,
            display_name: name,
            external_account_id: feedUrl,
            status: "active",
            last_synced_at: null,
          };
        } else {
          throw new HttpError(422, "invalid_provider", `Unknown provider ${provider}`);
        }
        record("account", account.id, account);
        return ok(account, 201);
      },
    },
    {
      method: "POST",
      pattern: "/v1/accounts/:id/sync",
      handler: ({ id }) => {
        const account = entityOr404(db.accounts, id, "account");
        record("account", id, { ...account, last_synced_at: nowIso() });
        return ok({ id, status: "queued" }, 202);
      },
    },
    {
      method: "DELETE",
      pattern: "/v1/accounts/:id",
      handler: ({ id }) => {
        entityOr404(db.accounts, id, "account");
        record("account", id, null);
        return none;
      },
    },
  ];
}

function writeRoutes({ state: { db } }: RouteEnv): Route[] {
  const settle =
    (state: "retrying" | "cancelled") =>
    ({ id }: RouteRequest) => {
      const write = entityOr404(db.writes, id, "write");
      db.writes.delete(id);
      return ok({ ...write, state });
    };
  return [
    { method: "GET", pattern: "/v1/writes", handler: () => ok({ items: [...db.writes.values()] }) },
    { method: "POST", pattern: "/v1/writes/:id/retry", handler: settle("retrying") },
    { method: "POST", pattern: "/v1/writes/:id/cancel", handler: settle("cancelled") },
  ];
}

function notificationSettingsRoutes({ state: { db } }: RouteEnv): Route[] {
  return [
    { method: "GET", pattern: "/v1/notification-settings", handler: () => ok(db.notification_settings) },
    {
      method: "PATCH",
      pattern: "/v1/notification-settings",
      handler: ({ body }) => {
        const b = requireRecord(body);
        const next = { ...db.notification_settings };
        if ("ntfy" in b) {
          const ntfy = b.ntfy;
          if (ntfy === null) next.ntfy = null;
          else if (isRecord(ntfy) && typeof ntfy.base_url === "string" && typeof ntfy.topic === "string") {
            // The access token is write-only: the answer tells only whether one is set.
            const tokenSet =
              typeof ntfy.token === "string" ? ntfy.token !== "" : Boolean(db.notification_settings.ntfy?.token_set);
            next.ntfy = { base_url: ntfy.base_url, topic: ntfy.topic, token_set: tokenSet };
          } else throw new HttpError(422, "invalid_field", "ntfy must hold base_url and topic, or be null");
        }
        if ("digest" in b) {
          const g = b.digest;
          if (
            !isRecord(g) ||
            typeof g.enabled !== "boolean" ||
            typeof g.time !== "string" ||
            typeof g.send_when_empty !== "boolean"
          ) {
            throw new HttpError(422, "invalid_field", "digest must hold enabled, time and send_when_empty");
          }
          next.digest = { enabled: g.enabled, time: g.time, send_when_empty: g.send_when_empty };
        }
        db.notification_settings = next;
        return ok(next);
      },
    },
  ];
}

export function planningRoutes(env: RouteEnv): Route[] {
  return [
    ...meRoutes(env),
    ...feedRoutes(env),
    ...eventRoutes(env),
    ...searchRoutes(env),
    ...taskRoutes(env),
    ...calendarRoutes(env),
    ...dependencyRoutes(env),
    ...triggerRuleRoutes(env),
    ...accountRoutes(env),
    ...writeRoutes(env),
    ...notificationSettingsRoutes(env),
  ];
}

/** Answers a request from the first route that matches, or throws a 404. */
export function routeRequest(
  routes: Route[],
  method: string,
  path: string,
  query: URLSearchParams,
  body: unknown,
): Answer {
  const seg = path.split("/").slice(1).map(decodeURIComponent);
  for (const r of routes) {
    if (r.method !== method) continue;
    const parts = r.pattern.split("/").slice(1);
    if (parts.length === seg.length && parts.every((p, i) => p === ":id" || p === seg[i])) {
      return r.handler({ seg, id: seg[2], query, body });
    }
  }
  throw new HttpError(404, "not_found", `No route ${method} ${path}`);
}

/**
 * The provider's sign-in page as the system browser sees it (no API token): it goes back to the
 * return address of a connect, with account_connected, or with error when "error" names a code.
 * Only an address that a connect asked for is used, so the page redirects nowhere else.
 */
export function signInPage(env: RouteEnv, provider: string, query: URLSearchParams): Answer {
  const returnTo = query.get("return_to");
  if (returnTo === null || !env.signIns.has(`${provider}\n${returnTo}`)) {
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
    env.state.record("account", account.id, account);
    back.searchParams.set("account_connected", account.id);
  }
  return { status: 302, headers: { location: back.toString() } };
}
