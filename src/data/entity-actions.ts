// Every write the user makes, each with its idempotency key, and the messages of failed answers.
// Actions never raise: a request without an answer is a failed request like any other.
import type { ApiClient, ApiResult } from "./api-client";
import type { ConnectBody, DependencyBody, TriggerRuleBody } from "./api-paths";
import { uuidv7 } from "./id-generator";
import { rawMap, type EntityMaps, type SyncStore } from "./replica-store";
import type {
  Calendar,
  EntityChange,
  IsoDuration,
  NagPreset,
  ProviderKind,
  SeriesScope,
  Task,
  TimeOfDay,
} from "./types";

export type ActionResult = { ok: true } | { ok: false; message: string };
export type ConnectResult =
  { ok: true; kind: "redirect"; url: string } | { ok: true; kind: "linked" } | { ok: false; message: string };

type TaskInput = { title: string } & Partial<
  Pick<
    Task,
    | "notes"
    | "project"
    | "priority"
    | "due_at"
    | "due_date"
    | "rrule"
    | "recurrence_mode"
    | "target_calendar_id"
    | "time_block"
    | "nag_policy"
  >
>;

export interface AttachInput {
  taskId?: string;
  title?: string;
  anchorEventId: string;
  leadTime: IsoDuration;
  nag: NagPreset;
}

export interface TriggerRuleDraft {
  name: string;
  keywords: string[];
  calendarIds: string[];
  taskTitle: string;
  leadTime: IsoDuration;
  nag: NagPreset;
  applyToExisting: boolean;
}

export interface EventEdit {
  title: string;
  location: string | null;
  start_at?: string | null;
  end_at?: string | null;
}

export type ConnectInput =
  | { provider: "caldav"; flavor: string; serverUrl: string; username: string; password: string }
  | { provider: "ics"; url: string; name?: string }
  | { provider: Exclude<ProviderKind, "caldav" | "ics">; returnTo: string };

export interface NotificationForm {
  ntfyBaseUrl: string;
  ntfyTopic: string;
  ntfyToken: string;
  digestEnabled: boolean;
  digestTime: TimeOfDay;
  digestWhenEmpty: boolean;
  quietOn: boolean;
  quietStart: TimeOfDay;
  quietEnd: TimeOfDay;
}

export type WriteDecision = "retry" | "cancel";

/** What the user reads when a request got no answer at all. */
export const NO_ANSWER_MESSAGE = "Can't reach the server.";

const MESSAGES: [string, string][] = [
  ["calendar_not_writable", "This calendar is read-only in Rizori. Enable writing for it in Calendars."],
  ["calendar_read_only", "The provider doesn't allow writing to this calendar."],
  ["scope_not_supported", "Editing only part of a recurring series isn't supported yet. Choose “All events”."],
  ["series_not_synced", "This recurring series hasn't reached the calendar yet. Try again in a moment."],
  ["invalid_return_to", "The server didn't accept the return address for sign-in."],
  ["version_mismatch", "Someone changed this first. Reload and try again."],
];

/** The fixed texts of the server's error codes. A null prototype: codes such as "toString" find nothing. */
export const serverErrorMessages: Readonly<Record<string, string>> = Object.freeze(
  Object.assign(Object.create(null) as Record<string, string>, Object.fromEntries(MESSAGES)),
);

const own = (value: object, key: string): unknown =>
  Object.prototype.hasOwnProperty.call(value, key) ? (value as Record<string, unknown>)[key] : undefined;

const isObject = (value: unknown): value is object => typeof value === "object" && value !== null;

/** A record of an answer: a JSON object. */
const isRecord = (value: unknown): value is Record<string, unknown> => isObject(value) && !Array.isArray(value);

/** Text of a scalar body field; anything else (objects, null, empty text) counts as absent. */
function textOf(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  return "";
}

/** The message of a failed answer: a known code's fixed text, else the server's detail, else the status. */
export async function errorResult(
  response: Response | undefined,
  error?: unknown,
): Promise<{ ok: false; message: string }> {
  if (!response) return { ok: false, message: NO_ANSWER_MESSAGE };
  let body: unknown = error;
  if (body === undefined) {
    try {
      body = await response.json();
    } catch {
      body = undefined; // no body, a body already read, or one that is not JSON
    }
  }
  let code = "";
  let detail = "";
  if (isRecord(body)) {
    code = textOf(own(body, "code"));
    // The first listed error, when there is one, decides alone; then detail, then title, when present.
    const errors = own(body, "errors");
    const present = (value: unknown) => value !== undefined && value !== null;
    if (Array.isArray(errors) && errors.length > 0) {
      const first = errors[0];
      detail = isRecord(first) ? textOf(own(first, "message")) : "";
    } else if (present(own(body, "detail"))) {
      detail = textOf(own(body, "detail"));
    } else {
      detail = textOf(own(body, "title"));
    }
  }
  const known =
    code !== "" && Object.prototype.hasOwnProperty.call(serverErrorMessages, code)
      ? serverErrorMessages[code]
      : undefined;
  if (known !== undefined) return { ok: false, message: known };
  const status = typeof response.status === "number" ? response.status : "?";
  if (detail !== "") return { ok: false, message: `${detail} (${code !== "" ? code : status})` };
  return { ok: false, message: `Request failed (${status})` };
}

const failure = (message: string) => ({ ok: false as const, message });

/** How long a write waits for its answer; after that it counts as one that got none. */
export const WRITE_TIMEOUT_MS = 30_000;

let writeTimeoutMs = WRITE_TIMEOUT_MS;

/** Sets the time-out of every write (tests use short ones); no argument restores the default. */
export function setWriteTimeout(ms: number = WRITE_TIMEOUT_MS): void {
  writeTimeoutMs = ms;
}

/**
 * The call's answer, or null when none came (unreachable server, dropped connection, body not
 * JSON, or no answer within the time-out). The time-out aborts the request, and holds even when
 * the request ignores the signal.
 */
async function attempt(send: (signal: AbortSignal) => Promise<ApiResult>): Promise<ApiResult | null> {
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timedOut = new Promise<null>((resolve) => {
    timer = setTimeout(() => {
      controller.abort();
      resolve(null);
    }, writeTimeoutMs);
  });
  const answered = (async () => send(controller.signal))().catch(() => null);
  try {
    return await Promise.race([answered, timedOut]);
  } finally {
    clearTimeout(timer);
  }
}

const keyed = (key: string) => ({ "Idempotency-Key": key });
const nowText = () => new Date().toISOString();
const answered2xx = (r: ApiResult) => r.response.ok;
const answeredRecord = (r: ApiResult) => r.response.ok && isRecord(r.data);

/** The id a record names for itself; an answer without one is not stored. */
const ownId = (record: Record<string, unknown>): string | null => {
  const id = own(record, "id");
  return typeof id === "string" && id !== "" ? id : null;
};

const upsert = (entityType: string, id: string | null, data: unknown): EntityChange[] =>
  id !== null && isRecord(data) ? [{ entity_type: entityType, id, op: "upsert", data }] : [];

const deletion = (entityType: string, id: string): EntityChange[] => [
  { entity_type: entityType, id, op: "delete", data: null },
];

/** Applies an answer that no write holds; a listener's error must not make the action raise. */
function applyAnswer(store: SyncStore, changes: EntityChange[]): void {
  if (changes.length === 0) return;
  try {
    store.applyChanges(changes);
  } catch {
    // the maps have the change; only a subscriber failed
  }
}

interface WriteOutcome {
  answer: ApiResult | null;
  ok: boolean;
}

/**
 * Makes the write key, edits the replica and holds the ids, sends the request under that key
 * and settles, whatever happens: the answer's changes on success go in with the settle, ahead of
 * the feed changes held back meanwhile. Never raises.
 */
async function heldWrite(
  store: SyncStore,
  ids: readonly string[],
  edit: (entities: EntityMaps) => () => void,
  send: (key: string, signal: AbortSignal) => Promise<ApiResult>,
  succeeded: (r: ApiResult) => boolean,
  changesOf: (r: ApiResult) => EntityChange[] = () => [],
): Promise<WriteOutcome> {
  const key = uuidv7();
  let answer: ApiResult | null = null;
  let ok = false;
  try {
    try {
      store.optimistic(key, ids, edit);
    } catch {
      // A subscriber failed (or the edit did): the ids are held all the same, and settle releases them.
    }
    answer = await attempt((signal) => send(key, signal));
    ok = answer !== null && succeeded(answer);
  } finally {
    let changes: EntityChange[] = [];
    if (ok && answer) {
      try {
        changes = changesOf(answer);
      } catch {
        changes = [];
      }
    }
    try {
      store.settle(key, ids, ok, changes);
    } catch {
      // settle has released the ids and applied the changes before a subscriber failed
    }
  }
  return { answer, ok };
}

/** A write applied only after its answer: nothing is edited, but its ids are held meanwhile. */
const noEdit = () => () => {};

/** An optimistic write: answers the result when the action's test passed, else null. */
async function optimisticWrite(
  store: SyncStore,
  ids: readonly string[],
  edit: (entities: EntityMaps) => () => void,
  send: (key: string, signal: AbortSignal) => Promise<ApiResult>,
  succeeded: (r: ApiResult) => boolean,
  changesOf?: (r: ApiResult) => EntityChange[],
): Promise<ApiResult | null> {
  const { answer, ok } = await heldWrite(store, ids, edit, send, succeeded, changesOf);
  return ok ? answer : null;
}

/** An edit that replaces one record by a copy with the given fields; its undo puts the same prior object back. */
function patchRecord(mapName: keyof EntityMaps, id: string, fields: Record<string, unknown>) {
  return (entities: EntityMaps) => {
    const map = rawMap(entities, mapName);
    if (!map.has(id)) return () => {};
    const prior = map.get(id);
    map.set(id, { ...(isRecord(prior) ? prior : {}), ...fields });
    return () => {
      map.set(id, prior);
    };
  };
}

export function newTaskRecord(id: string, input: TaskInput, now: string): Task {
  const given = <K extends keyof TaskInput>(key: K, fallback: unknown) =>
    input[key] === undefined ? fallback : input[key];
  return {
    id,
    title: input.title,
    notes: given("notes", ""),
    project: given("project", null),
    priority: given("priority", 4),
    due_at: given("due_at", null),
    due_date: given("due_date", null),
    rrule: given("rrule", null),
    recurrence_mode: given("recurrence_mode", null),
    status: "open",
    completed_at: null,
    target_calendar_id: given("target_calendar_id", null),
    time_block: given("time_block", null),
    nag_policy: given("nag_policy", null),
    deadline: given("due_at", null),
    version: 1,
    urgency: null,
    next_nag_at: null,
    has_orphaned_dependency: false,
    created_at: now,
    updated_at: now,
  } as Task;
}

async function createTaskWithId(
  client: ApiClient,
  store: SyncStore,
  input: TaskInput,
): Promise<{ id: string; task: Task | null; outcome: WriteOutcome }> {
  const id = uuidv7();
  const record = newTaskRecord(id, input, nowText());
  const outcome = await heldWrite(
    store,
    [id],
    (entities) => {
      const map = entities.task;
      map.set(id, record);
      return () => {
        map.delete(id);
      };
    },
    (key, signal) => client.POST("/v1/tasks", { params: { header: keyed(key) }, body: { ...input, id }, signal }),
    answeredRecord,
    (r) => upsert("task", id, r.data),
  );
  return { id, task: outcome.ok && outcome.answer ? (outcome.answer.data as Task) : null, outcome };
}

/** A new task, shown at once; the server's record replaces it. Answers that record, or null. */
export async function createTask(client: ApiClient, store: SyncStore, input: TaskInput): Promise<Task | null> {
  return (await createTaskWithId(client, store, input)).task;
}

/**
 * The outcome of a write in words: success, the server's reason, or the no-answer text. Without
 * the action's own test, any 2xx answer is a success.
 */
async function settled(answer: ApiResult | null, ok = answer !== null && answer.response.ok): Promise<ActionResult> {
  if (ok) return { ok: true };
  return answer ? errorResult(answer.response, answer.error) : failure(NO_ANSWER_MESSAGE);
}

export async function completeTask(client: ApiClient, store: SyncStore, taskId: string): Promise<boolean> {
  return (await completeTaskResult(client, store, taskId)).ok;
}

/** `completeTask`, answering why it failed. */
export async function completeTaskResult(client: ApiClient, store: SyncStore, taskId: string): Promise<ActionResult> {
  const outcome = await heldWrite(
    store,
    [taskId],
    patchRecord("task", taskId, { status: "completed", completed_at: nowText() }),
    (key, signal) =>
      client.POST("/v1/tasks/{task_id}/complete", {
        params: { path: { task_id: taskId }, header: keyed(key) },
        signal,
      }),
    answered2xx,
    (r) => upsert("task", taskId, r.data),
  );
  return settled(outcome.answer, outcome.ok);
}

type CalendarFields = Partial<Pick<Calendar, "read_enabled" | "writable">>;

export async function patchCalendar(
  client: ApiClient,
  store: SyncStore,
  calendarId: string,
  fields: CalendarFields,
): Promise<boolean> {
  const answer = await optimisticWrite(
    store,
    [calendarId],
    patchRecord("calendar", calendarId, fields),
    (key, signal) =>
      client.PATCH("/v1/calendars/{calendar_id}", {
        params: { path: { calendar_id: calendarId }, header: keyed(key) },
        body: fields,
        signal,
      }),
    answeredRecord,
    (r) => upsert("calendar", calendarId, r.data),
  );
  return answer !== null;
}

/** Marks one calendar as the default write target; every calendar is held while the request is in flight. */
export async function setDefaultWriteTarget(client: ApiClient, store: SyncStore, calendarId: string): Promise<boolean> {
  const ids = [...store.getState().entities.calendar.keys()];
  const answer = await optimisticWrite(
    store,
    ids,
    (entities) => {
      const map = entities.calendar;
      const copied = [...map];
      for (const [id, calendar] of copied) {
        if (isRecord(calendar)) map.set(id, { ...calendar, is_default_write_target: id === calendarId });
      }
      return () => {
        for (const [id, calendar] of copied) map.set(id, calendar);
      };
    },
    (key, signal) =>
      client.POST("/v1/calendars/{calendar_id}/default-write-target", {
        params: { path: { calendar_id: calendarId }, header: keyed(key) },
        signal,
      }),
    answered2xx,
  );
  return answer !== null;
}

export async function dismissDependency(client: ApiClient, store: SyncStore, dependencyId: string): Promise<boolean> {
  const answer = await optimisticWrite(
    store,
    [dependencyId],
    patchRecord("dependency", dependencyId, { state: "dismissed" }),
    (key, signal) =>
      client.PATCH("/v1/dependencies/{dependency_id}", {
        params: { path: { dependency_id: dependencyId }, header: keyed(key) },
        body: { state: "dismissed" },
        signal,
      }),
    answered2xx,
    (r) => upsert("dependency", dependencyId, r.data),
  );
  return answer !== null;
}

export async function setTriggerRuleActive(
  client: ApiClient,
  store: SyncStore,
  ruleId: string,
  active: boolean,
): Promise<boolean> {
  const answer = await optimisticWrite(
    store,
    [ruleId],
    patchRecord("rule", ruleId, { active }),
    (key, signal) =>
      client.PATCH("/v1/trigger-rules/{rule_id}", {
        params: { path: { rule_id: ruleId }, header: keyed(key) },
        body: { active },
        signal,
      }),
    answered2xx,
    (r) => upsert("trigger_rule", ruleId, r.data),
  );
  return answer !== null;
}

function dependencyBody(taskId: string, input: AttachInput, id: string = uuidv7()): DependencyBody {
  return {
    id,
    dependent_task_id: taskId,
    anchor: { type: "event", event_id: input.anchorEventId },
    lead_time: input.leadTime,
    nag_policy: { preset: input.nag },
  };
}

/** Attaches a task (an existing one, or a new one with the given title) to be done a lead time before an event. */
export async function attachTaskToEvent(client: ApiClient, store: SyncStore, input: AttachInput): Promise<boolean> {
  return (await attachTaskToEventResult(client, store, input)).ok;
}

/** `attachTaskToEvent`, answering why it failed (the task's creation or the dependency's). */
export async function attachTaskToEventResult(
  client: ApiClient,
  store: SyncStore,
  input: AttachInput,
): Promise<ActionResult> {
  let taskId = input.taskId;
  if (!taskId) {
    const created = await createTaskWithId(client, store, { title: input.title ?? "" });
    if (!created.task) return settled(created.outcome.answer, created.outcome.ok);
    taskId = (isRecord(created.task) && ownId(created.task)) || created.id;
  }
  const body = dependencyBody(taskId, input);
  const outcome = await heldWrite(
    store,
    [body.id],
    noEdit,
    (key, signal) => client.POST("/v1/dependencies", { params: { header: keyed(key) }, body, signal }),
    answered2xx,
    (r) => (isRecord(r.data) ? upsert("dependency", ownId(r.data), r.data) : []),
  );
  return settled(outcome.answer, outcome.ok);
}

export function triggerRuleBody(draft: TriggerRuleDraft): TriggerRuleBody {
  return {
    name: draft.name,
    match: { keywords: draft.keywords, mode: "word", fields: ["title"], case_sensitive: false },
    active: true,
    backfill_days: 90,
    calendar_ids: draft.calendarIds,
    tasks: [{ title: draft.taskTitle, lead_time: draft.leadTime, nag_policy: { preset: draft.nag } }],
    apply_to_existing: draft.applyToExisting,
  };
}

export async function createTriggerRule(
  client: ApiClient,
  store: SyncStore,
  draft: TriggerRuleDraft,
): Promise<boolean> {
  const id = uuidv7();
  const { ok } = await heldWrite(
    store,
    [id],
    noEdit,
    (key, signal) =>
      client.POST("/v1/trigger-rules", {
        params: { header: keyed(key) },
        body: { id, ...triggerRuleBody(draft) },
        signal,
      }),
    answered2xx,
    (r) => (isRecord(r.data) ? upsert("trigger_rule", ownId(r.data), r.data) : []),
  );
  return ok;
}

export async function deleteTriggerRule(client: ApiClient, store: SyncStore, ruleId: string): Promise<boolean> {
  const { ok } = await heldWrite(
    store,
    [ruleId],
    noEdit,
    (_, signal) => client.DELETE("/v1/trigger-rules/{rule_id}", { params: { path: { rule_id: ruleId } }, signal }),
    answered2xx,
    () => deletion("trigger_rule", ruleId),
  );
  return ok;
}

export async function patchEvent(
  client: ApiClient,
  store: SyncStore,
  eventId: string,
  edit: EventEdit,
  scope: SeriesScope = "this",
): Promise<ActionResult> {
  const { answer, ok } = await heldWrite(
    store,
    [eventId],
    noEdit,
    (key, signal) =>
      client.PATCH("/v1/events/{event_id}", {
        params: { path: { event_id: eventId }, query: { scope }, header: keyed(key) },
        body: edit,
        signal,
      }),
    answeredRecord,
    (r) => upsert("event", isRecord(r.data) ? ownId(r.data) : null, r.data),
  );
  return settled(answer, ok);
}

export async function deleteEvent(
  client: ApiClient,
  store: SyncStore,
  eventId: string,
  scope: SeriesScope = "this",
): Promise<ActionResult> {
  const { answer, ok } = await heldWrite(
    store,
    [eventId],
    noEdit,
    (_, signal) =>
      client.DELETE("/v1/events/{event_id}", { params: { path: { event_id: eventId }, query: { scope } }, signal }),
    answered2xx,
    () => deletion("event", eventId),
  );
  return settled(answer, ok);
}

/** Private notes on an event; the replica learns of them through the feed. */
export async function saveEventNotes(client: ApiClient, eventId: string, notes: string): Promise<ActionResult> {
  const answer = await attempt((signal) =>
    client.PATCH("/v1/events/{event_id}/overlay", {
      params: { path: { event_id: eventId }, header: keyed(uuidv7()) },
      body: { notes },
      signal,
    }),
  );
  return settled(answer);
}

export function connectBody(input: ConnectInput): ConnectBody {
  switch (input.provider) {
    case "caldav":
      return {
        provider: "caldav",
        flavor: input.flavor,
        server_url: input.serverUrl,
        username: input.username,
        password: input.password,
      };
    case "ics": {
      const body: ConnectBody & { provider: "ics" } = { provider: "ics", url: input.url };
      if (typeof input.name === "string" && input.name !== "") body.name = input.name;
      return body;
    }
    default:
      return { provider: input.provider, return_to: input.returnTo };
  }
}

export async function connectAccount(client: ApiClient, store: SyncStore, input: ConnectInput): Promise<ConnectResult> {
  const answer = await attempt((signal) =>
    client.POST("/v1/accounts/connect", { params: { header: keyed(uuidv7()) }, body: connectBody(input), signal }),
  );
  if (!answer) return failure(NO_ANSWER_MESSAGE);
  const { data, response } = answer;
  if (response.status === 202 && isRecord(data)) {
    const url = own(data, "authorization_url");
    if (typeof url === "string" && url !== "") return { ok: true, kind: "redirect", url };
  }
  if (answeredRecord(answer)) {
    applyAnswer(store, upsert("account", isRecord(data) ? ownId(data) : null, data));
    return { ok: true, kind: "linked" };
  }
  return errorResult(response, answer.error);
}

export async function syncAccount(client: ApiClient, accountId: string): Promise<boolean> {
  const answer = await attempt((signal) =>
    client.POST("/v1/accounts/{account_id}/sync", {
      params: { path: { account_id: accountId }, header: keyed(uuidv7()) },
      signal,
    }),
  );
  return answer !== null && answer.response.ok;
}

export async function disconnectAccount(client: ApiClient, store: SyncStore, accountId: string): Promise<ActionResult> {
  const { answer, ok } = await heldWrite(
    store,
    [accountId],
    noEdit,
    (_, signal) => client.DELETE("/v1/accounts/{account_id}", { params: { path: { account_id: accountId } }, signal }),
    answered2xx,
    () => deletion("account", accountId),
  );
  return settled(answer, ok);
}

/** Retries an undelivered change, or (any other decision) keeps the calendar's version. */
export async function decideWrite(
  client: ApiClient,
  writeId: string,
  decision: WriteDecision | string,
): Promise<ActionResult> {
  const path = decision === "retry" ? "/v1/writes/{write_id}/retry" : "/v1/writes/{write_id}/cancel";
  const answer = await attempt((signal) =>
    client.POST(path, { params: { path: { write_id: writeId }, header: keyed(uuidv7()) }, signal }),
  );
  return settled(answer);
}

export function toNotificationSettingsBody(form: NotificationForm) {
  const topic = (form.ntfyTopic ?? "").trim();
  let ntfy: { base_url: string; topic: string; token?: string } | null = null;
  if (topic !== "") {
    ntfy = { base_url: (form.ntfyBaseUrl ?? "").trim(), topic };
    if (typeof form.ntfyToken === "string" && form.ntfyToken !== "") ntfy.token = form.ntfyToken;
  }
  return {
    ntfy,
    digest: { enabled: form.digestEnabled, time: form.digestTime, send_when_empty: form.digestWhenEmpty },
  };
}

export function quietHoursBody(form: NotificationForm) {
  return { quiet_hours: form.quietOn ? { start: form.quietStart, end: form.quietEnd } : null };
}

/** Saves the settings, then, only once they were accepted, the quiet hours. */
export async function saveNotificationSettings(client: ApiClient, form: NotificationForm): Promise<ActionResult> {
  const settings = await attempt((signal) =>
    client.PATCH("/v1/notification-settings", {
      params: { header: keyed(uuidv7()) },
      body: toNotificationSettingsBody(form),
      signal,
    }),
  );
  if (!settings?.response.ok) return settled(settings);
  const me = await attempt((signal) =>
    client.PATCH("/v1/me", { params: { header: keyed(uuidv7()) }, body: quietHoursBody(form), signal }),
  );
  return settled(me);
}

// ---- Writes whose failure the user is told in words ----

/** Commits a quick-add line; the server parses it itself and the new item arrives through the feed. */
export async function postQuickAdd(client: ApiClient, text: string, timezone: string): Promise<ActionResult> {
  const answer = await attempt((signal) =>
    client
      .POST("/v1/quick-add", { params: { header: keyed(uuidv7()) }, body: { text, commit: true, timezone }, signal })
      // The answer is not read: a success whose body is no JSON still took the line.
      .catch((thrown: unknown) => {
        const response = (thrown as { response?: unknown } | null)?.response;
        if (response instanceof Response && response.ok) return { response };
        throw thrown;
      }),
  );
  return settled(answer);
}
