// What the writes send: the inputs the views give and the request bodies made from them.
import type { ConnectBody, DependencyBody, TriggerRuleBody } from "./api-paths";
import { uuidv7 } from "./id-generator";
import type { IsoDuration, NagPreset, ProviderKind, Task, TimeOfDay } from "./types";

export type TaskInput = { title: string } & Partial<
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

export function dependencyBody(taskId: string, input: AttachInput, id: string = uuidv7()): DependencyBody {
  return {
    id,
    dependent_task_id: taskId,
    anchor: { type: "event", event_id: input.anchorEventId },
    lead_time: input.leadTime,
    nag_policy: { preset: input.nag },
  };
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
