// Shared by the entity actions' test files: the seeded server, its records and the answers to script.
import {
  startPlanningServer,
  type PlanningServer,
  type ScriptedAnswer,
  type SeedData,
} from "../../testing/planning-server";
import { createApiClient, type ApiClient } from "./api-client";
import { type NotificationForm, type TriggerRuleDraft } from "./entity-actions";
import { NO_ANSWER_MESSAGE } from "./server-errors";
import { SyncStore } from "./replica-store";
import { pullChanges } from "./sync-engine";
import type { Calendar, Dependency, EntityChange, Event, Task, TriggerRule } from "./types";

export const UUID7 = /^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

export const t1: Task = { id: "t1", title: "Pack", status: "open", version: 1 };
export const c1: Calendar = {
  id: "c1",
  name: "Work",
  read_enabled: true,
  writable: true,
  is_default_write_target: true,
};
export const c2: Calendar = {
  id: "c2",
  name: "Home",
  read_enabled: true,
  writable: true,
  is_default_write_target: false,
};
export const e1: Event = {
  id: "e1",
  title: "Flight",
  start_at: "2030-01-02T10:00:00.000Z",
  all_day: false,
  calendar_id: "c1",
};
export const d1: Dependency = {
  id: "d1",
  dependent_task_id: "t1",
  anchor: { type: "event", event_id: "e1" },
  lead_time: "P1D",
};
export const r1: TriggerRule = {
  id: "r1",
  name: "Trips",
  match: { keywords: ["flight"], mode: "word", fields: ["title"], case_sensitive: false },
  active: true,
  calendar_ids: [],
  tasks: [{ title: "Pack", lead_time: "P1D", nag_policy: { preset: "default" } }],
};
export const seedData: SeedData = {
  tasks: [t1],
  calendars: [c1, c2],
  events: [e1],
  dependencies: [d1],
  trigger_rules: [r1],
  accounts: [{ id: "a1", provider: "ics", display_name: "Feed", status: "active" }],
  writes: [{ id: "w1", kind: "update", event_id: "e1", state: "conflict", error: { message: "clash" } }],
};

export const draft: TriggerRuleDraft = {
  name: "Trips",
  keywords: ["flight", "train"],
  calendarIds: ["c1"],
  taskTitle: "Pack",
  leadTime: "P2D",
  nag: "daily-until-done",
  applyToExisting: true,
};

export const form: NotificationForm = {
  ntfyBaseUrl: " https://ntfy.example.test ",
  ntfyTopic: " alerts ",
  ntfyToken: " tok ",
  digestEnabled: true,
  digestTime: "07:00",
  digestWhenEmpty: false,
  quietOn: true,
  quietStart: "22:00",
  quietEnd: "07:00",
};

/** A server seeded with the records above, a client and a replica that has pulled them; the log is empty. */
export async function startSeeded(): Promise<{ server: PlanningServer; client: ApiClient; store: SyncStore }> {
  const server = await startPlanningServer({ seed: seedData });
  const client = createApiClient({ baseUrl: server.url, token: server.token });
  const store = new SyncStore();
  await pullChanges({ api: client, store, baseUrl: server.url, token: server.token });
  server.clearRequests();
  return { server, client, store };
}

export const up = (entity_type: string, id: string, data: unknown): EntityChange => ({
  entity_type,
  id,
  op: "upsert",
  data,
});

export const FAILED_BODY = { code: "boom", errors: [{ message: "Server broke" }] };
export const ANSWERS: Record<"200" | "204" | "500" | "drop", ScriptedAnswer> = {
  "200": { status: 200 }, // body: the row's record
  "204": { status: 204 },
  "500": { status: 500, body: FAILED_BODY },
  drop: { drop: true },
};
export type AnswerName = keyof typeof ANSWERS;

export const fail500 = { ok: false, message: "Server broke (boom)" };
export const noAnswer = { ok: false, message: NO_ANSWER_MESSAGE };
export const titles = (m: Map<string, any>) => [...m.values()].map((r) => r.title);
