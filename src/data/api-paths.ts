// The endpoints the client uses, in the form openapi-fetch takes: per path and method, the
// parameters, the request body and the answers. They describe what a sound server sends; the
// callers still check every answer, since a broken server may send anything.
import type {
  Account,
  Calendar,
  Dependency,
  DigestSettings,
  Event,
  EventAnchor,
  IsoDuration,
  ListAnswer,
  Me,
  NagPolicy,
  NotificationSettings,
  QuietHours,
  RuleMatch,
  RuleTaskTemplate,
  RuleTestMatch,
  SeriesScope,
  SyncPage,
  Task,
  TriggerRule,
  WriteIssue,
} from "./types";

// ---- Request bodies ----

/** A new task: the client names its id; fields left out take the server's defaults. */
type TaskBody = Partial<Task> & { title: string };

interface EventPatch {
  title?: string;
  location?: string | null;
  start_at?: string | null;
  end_at?: string | null;
}

export interface DependencyBody {
  id: string;
  dependent_task_id: string;
  anchor: Pick<EventAnchor, "type" | "event_id">;
  lead_time: IsoDuration;
  nag_policy: NagPolicy;
}

export interface TriggerRuleBody {
  id?: string;
  name: string;
  match: RuleMatch;
  active: boolean;
  backfill_days: number;
  calendar_ids: string[];
  tasks: RuleTaskTemplate[];
  apply_to_existing: boolean;
}

export type ConnectBody =
  | { provider: "caldav"; flavor: string; server_url: string; username: string; password: string }
  | { provider: "ics"; url: string; name?: string }
  | { provider: "google" | "microsoft"; return_to: string };

interface NotificationSettingsBody {
  ntfy: { base_url: string; topic: string; token?: string } | null;
  digest: DigestSettings;
}

export interface QuickAddRequest {
  text: string;
  commit: boolean;
  timezone?: string;
}

/** A connect that is finished in the browser. */
interface ConnectRedirect {
  authorization_url: string;
}

// ---- The form of one operation ----

interface Json<T> {
  content: { "application/json": T };
}
type NoContent = { content?: never };
type Query<Q> = { query?: Q; header?: Record<string, string>; path?: never; cookie?: never };
type PathQuery<P, Q = never> = { query?: Q; header?: Record<string, string>; path: P; cookie?: never };

/** An answer the client does not read. */
type NotRead = unknown;

export interface paths {
  "/v1/me": {
    get: { parameters: Query<never>; responses: { 200: Json<Me> } };
    patch: {
      parameters: Query<never>;
      requestBody: Json<{ quiet_hours?: QuietHours | null }>;
      responses: { 200: Json<Me> };
    };
  };
  "/v1/sync": {
    get: { parameters: Query<{ since?: string; limit?: number }>; responses: { 200: Json<SyncPage> } };
  };
  "/v1/events": {
    get: {
      parameters: Query<{ start?: string; end?: string; calendar_id?: string[] }>;
      responses: { 200: Json<ListAnswer<Event>> };
    };
  };
  "/v1/events/{event_id}": {
    get: { parameters: PathQuery<{ event_id: string }>; responses: { 200: Json<Event> } };
    patch: {
      parameters: PathQuery<{ event_id: string }, { scope?: SeriesScope }>;
      requestBody: Json<EventPatch>;
      responses: { 200: Json<Event> };
    };
    delete: { parameters: PathQuery<{ event_id: string }, { scope?: SeriesScope }>; responses: { 204: NoContent } };
  };
  "/v1/events/{event_id}/overlay": {
    patch: {
      parameters: PathQuery<{ event_id: string }>;
      requestBody: Json<{ notes: string | null }>;
      responses: { 200: Json<NotRead> };
    };
  };
  "/v1/search": {
    get: { parameters: Query<{ q: string; limit?: number }>; responses: { 200: Json<ListAnswer<unknown>> } };
  };
  "/v1/tasks": {
    post: { parameters: Query<never>; requestBody: Json<TaskBody>; responses: { 201: Json<Task> } };
  };
  "/v1/tasks/{task_id}/complete": {
    post: { parameters: PathQuery<{ task_id: string }>; responses: { 200: Json<Task> } };
  };
  "/v1/calendars/{calendar_id}": {
    patch: {
      parameters: PathQuery<{ calendar_id: string }>;
      requestBody: Json<Partial<Pick<Calendar, "read_enabled" | "writable">>>;
      responses: { 200: Json<Calendar> };
    };
  };
  "/v1/calendars/{calendar_id}/default-write-target": {
    post: { parameters: PathQuery<{ calendar_id: string }>; responses: { 200: Json<NotRead> } };
  };
  "/v1/dependencies": {
    post: { parameters: Query<never>; requestBody: Json<DependencyBody>; responses: { 201: Json<Dependency> } };
  };
  "/v1/dependencies/{dependency_id}": {
    patch: {
      parameters: PathQuery<{ dependency_id: string }>;
      requestBody: Json<{ state?: string }>;
      responses: { 200: Json<Dependency> };
    };
  };
  "/v1/trigger-rules": {
    post: { parameters: Query<never>; requestBody: Json<TriggerRuleBody>; responses: { 201: Json<TriggerRule> } };
  };
  "/v1/trigger-rules/{rule_id}": {
    patch: {
      parameters: PathQuery<{ rule_id: string }>;
      requestBody: Json<{ active?: boolean }>;
      responses: { 200: Json<TriggerRule> };
    };
    delete: { parameters: PathQuery<{ rule_id: string }>; responses: { 204: NoContent } };
  };
  "/v1/trigger-rules/test": {
    post: {
      parameters: Query<never>;
      requestBody: Json<TriggerRuleBody>;
      responses: { 200: Json<{ matches: RuleTestMatch[] }> };
    };
  };
  "/v1/accounts": {
    get: { parameters: Query<never>; responses: { 200: Json<ListAnswer<Account>> } };
  };
  "/v1/accounts/connect": {
    post: {
      parameters: Query<never>;
      requestBody: Json<ConnectBody>;
      responses: { 201: Json<Account>; 202: Json<ConnectRedirect> };
    };
  };
  "/v1/accounts/{account_id}/sync": {
    post: { parameters: PathQuery<{ account_id: string }>; responses: { 202: Json<NotRead> } };
  };
  "/v1/accounts/{account_id}": {
    delete: { parameters: PathQuery<{ account_id: string }>; responses: { 204: NoContent } };
  };
  "/v1/writes": {
    get: { parameters: Query<never>; responses: { 200: Json<ListAnswer<WriteIssue>> } };
  };
  "/v1/writes/{write_id}/retry": {
    post: { parameters: PathQuery<{ write_id: string }>; responses: { 200: Json<NotRead> } };
  };
  "/v1/writes/{write_id}/cancel": {
    post: { parameters: PathQuery<{ write_id: string }>; responses: { 200: Json<NotRead> } };
  };
  "/v1/notification-settings": {
    get: { parameters: Query<never>; responses: { 200: Json<NotificationSettings> } };
    patch: {
      parameters: Query<never>;
      requestBody: Json<NotificationSettingsBody>;
      responses: { 200: Json<NotificationSettings> };
    };
  };
  "/v1/quick-add": {
    post: { parameters: Query<never>; requestBody: Json<QuickAddRequest>; responses: { 200: Json<NotRead> } };
  };
}

export type ApiPath = keyof paths;

type Operations<P extends ApiPath> = paths[P][keyof paths[P]];

type JsonOf<R> = R extends { content: { "application/json": infer T } } ? T : never;

/** What a success of any of the path's methods carries (a delete carries nothing). */
export type AnswerOf<P extends ApiPath> =
  Operations<P> extends infer O ? (O extends { responses: infer R } ? JsonOf<R[keyof R]> : never) : never;

/** The body the path's writes take; never for a path that takes none. */
export type BodyOf<P extends ApiPath> =
  Operations<P> extends infer O ? (O extends { requestBody: infer B } ? JsonOf<B> : never) : never;
