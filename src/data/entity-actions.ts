// Every write the user makes, each with its idempotency key. Actions never raise: a request
// without an answer is a failed request like any other. How a write goes out lives in
// write-mechanics, the messages of failed answers in server-errors, the bodies in request-bodies.
import type { ApiClient } from "./api-client";
import { isRecord, own, ownId } from "./answer-fields";
import { uuidv7 } from "./id-generator";
import type { SyncStore } from "./replica-store";
import {
  connectBody,
  dependencyBody,
  newTaskRecord,
  quietHoursBody,
  toNotificationSettingsBody,
  triggerRuleBody,
  type AttachInput,
  type ConnectInput,
  type EventEdit,
  type NotificationForm,
  type TaskInput,
  type TriggerRuleDraft,
} from "./request-bodies";
import { errorResult, failure, NO_ANSWER_MESSAGE, type ActionResult } from "./server-errors";
import type { Calendar, SeriesScope, Task } from "./types";
import {
  answered2xx,
  answeredRecord,
  applyAnswer,
  attempt,
  deletion,
  heldWrite,
  keyed,
  noEdit,
  nowText,
  optimisticWrite,
  patchRecord,
  settled,
  upsert,
  type WriteOutcome,
} from "./write-mechanics";

export {
  toNotificationSettingsBody,
  triggerRuleBody,
  type AttachInput,
  type ConnectInput,
  type EventEdit,
  type NotificationForm,
  type TriggerRuleDraft,
} from "./request-bodies";
export { errorResult, serverErrorMessages, type ActionResult } from "./server-errors";

export type ConnectResult =
  { ok: true; kind: "redirect"; url: string } | { ok: true; kind: "linked" } | { ok: false; message: string };

export type WriteDecision = "retry" | "cancel";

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

/** Attaches a task (an existing one, or a new one with the given title) to be done a lead time before an event. */
export async function attachTaskToEvent(client: ApiClient, store: SyncStore, input: AttachInput): Promise<boolean> {
  return (await attachTaskToEventResult(client, store, input)).ok;
}

/**
 * The outcome of an attach: a refused dependency names the task that stays behind, so that
 * pressing Attach again can attach that task instead of making another.
 */
export type AttachResult = { ok: true } | { ok: false; message: string; taskId?: string };

/** `attachTaskToEvent`, answering why it failed (the task's creation or the dependency's). */
export async function attachTaskToEventResult(
  client: ApiClient,
  store: SyncStore,
  input: AttachInput,
): Promise<AttachResult> {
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
  const result = await settled(outcome.answer, outcome.ok);
  return result.ok ? result : { ...result, taskId };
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

export async function connectAccount(client: ApiClient, store: SyncStore, input: ConnectInput): Promise<ConnectResult> {
  // The new account's id comes only with the answer, so it cannot be held meanwhile. Once the
  // feed has moved on, it may already have brought the account and renamed or deleted it since:
  // then the answer is older than the replica, and the feed alone decides.
  const cursorBefore = store.getState().cursor;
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
    if (store.getState().cursor === cursorBefore) {
      applyAnswer(store, upsert("account", isRecord(data) ? ownId(data) : null, data));
    }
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

/** Retries an undelivered change, or keeps the calendar's version. */
export async function decideWrite(client: ApiClient, writeId: string, decision: WriteDecision): Promise<ActionResult> {
  const path = decision === "retry" ? "/v1/writes/{write_id}/retry" : "/v1/writes/{write_id}/cancel";
  const answer = await attempt((signal) =>
    client.POST(path, { params: { path: { write_id: writeId }, header: keyed(uuidv7()) }, signal }),
  );
  return settled(answer);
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

/** The outcome of a quick-add line: refused with the server's reason, or not answered at all. */
export type QuickAddResult = { ok: true } | { ok: false; answered: boolean; message: string };

/**
 * Commits a quick-add line under the given key; the server parses it itself and the new item
 * arrives through the feed. A line sent again after no answer goes under its first key, so that
 * the server applies it once.
 */
export async function postQuickAdd(
  client: ApiClient,
  text: string,
  timezone: string,
  key: string = uuidv7(),
): Promise<QuickAddResult> {
  const answer = await attempt((signal) =>
    client
      .POST("/v1/quick-add", { params: { header: keyed(key) }, body: { text, commit: true, timezone }, signal })
      // The answer is not read: a success whose body is no JSON still took the line.
      .catch((thrown: unknown) => {
        const response = (thrown as { response?: unknown } | null)?.response;
        if (response instanceof Response && response.ok) return { response };
        throw thrown;
      }),
  );
  const result = await settled(answer);
  return result.ok ? result : { ...result, answered: answer !== null };
}
