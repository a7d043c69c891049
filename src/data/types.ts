// Records exchanged with the planning server, as JSON gives them (snake_case fields).
// Server records are read defensively by the views: a field the server left out is undefined.

export type Instant = string; // ISO-8601 UTC with milliseconds and "Z"
type DateText = string; // YYYY-MM-DD
export type TimeOfDay = string; // HH:MM
export type IsoDuration = string; // P1D, PT30M, ...

export interface EntityChange {
  entity_type: string;
  id: string;
  op: string; // "upsert" | "delete"; anything but "delete" counts as an upsert
  data: unknown;
}

export interface SyncPage {
  changes: EntityChange[];
  next_cursor: string;
  has_more: boolean;
}

export type NagPreset = "default" | "daily-until-done";
export interface NagPolicy {
  preset: NagPreset;
}

export interface Task {
  id: string;
  title: string;
  notes?: string | null;
  project?: string | null;
  priority?: number | null; // 1..4
  due_at?: Instant | null;
  due_date?: DateText | null;
  rrule?: string | null;
  recurrence_mode?: string | null;
  status: "open" | "completed";
  completed_at?: Instant | null;
  target_calendar_id?: string | null;
  time_block?: unknown;
  nag_policy?: NagPolicy | null;
  deadline?: Instant | null;
  version?: number;
  urgency?: number | null;
  next_nag_at?: Instant | null;
  has_orphaned_dependency?: boolean;
  created_at?: Instant;
  updated_at?: Instant;
}

export interface EventOverlay {
  notes?: string | null;
  [key: string]: unknown;
}

export interface Event {
  id: string;
  title: string;
  location?: string | null;
  start_at: Instant;
  end_at?: Instant | null;
  all_day: boolean;
  start_date?: DateText | null;
  calendar_id: string;
  dependency_count?: number;
  series_id?: string | null;
  recurrence?: string | null;
  overlay?: EventOverlay | null;
  push_state?: "pending" | "failed" | null;
  status?: string | null; // "cancelled" events are not busy time
}

export interface Calendar {
  id: string;
  name: string;
  color?: string | null;
  read_enabled: boolean;
  writable: boolean;
  access_role?: string | null; // "reader" and "freebusy" forbid writing
  is_default_write_target: boolean;
}

export interface EventAnchor {
  type: "event";
  event_id: string;
  title?: string | null;
}

export interface Dependency {
  id: string;
  dependent_task_id: string;
  anchor: EventAnchor;
  lead_time: IsoDuration;
  nag_policy?: NagPolicy | null;
  state?: "dismissed" | "orphaned" | string | null;
  deadline?: Instant | null;
}

export type ProviderKind = "google" | "microsoft" | "caldav" | "ics";

export interface Account {
  id: string;
  provider: ProviderKind;
  display_name?: string | null;
  external_account_id?: string | null;
  status: "active" | "reauth_required" | "disabled" | string;
  last_synced_at?: Instant | null;
}

export interface RuleMatch {
  keywords: string[];
  mode: "word";
  fields: string[]; // ["title"]
  case_sensitive: boolean;
}

export interface RuleTaskTemplate {
  title: string;
  lead_time: IsoDuration;
  nag_policy: NagPolicy;
}

export interface TriggerRule {
  id: string;
  name: string;
  match: RuleMatch;
  active: boolean;
  backfill_days?: number;
  calendar_ids: string[];
  tasks: RuleTaskTemplate[];
  apply_to_existing?: boolean;
}

export interface WriteIssue {
  id: string;
  kind: "create" | "update" | "delete" | "split" | string;
  event_id: string;
  state: string; // "conflict" or rejected
  error?: { message?: string } | null;
}

export interface QuietHours {
  start: TimeOfDay;
  end: TimeOfDay;
}

export interface Me {
  user: {
    display_name: string;
    timezone: string;
    quiet_hours: QuietHours | null;
  };
  scopes: string[];
}

export interface NtfySettings {
  base_url: string;
  topic: string;
  token_set?: boolean; // when read
  token?: string; // when written
}

export interface DigestSettings {
  enabled: boolean;
  time: TimeOfDay;
  send_when_empty: boolean;
}

export interface NotificationSettings {
  ntfy: NtfySettings | null;
  digest: DigestSettings;
}

export interface ErrorBody {
  code?: string;
  errors?: { message?: string }[];
  detail?: string;
  title?: string;
}

export type EventTime = { date: DateText } | { dateTime: string; timeZone?: string };

export type SeriesScope = "this" | "following" | "all";

export interface ListAnswer<T> {
  items: T[];
}

/** The notification settings and the user's quiet hours, read together for the notifications view. */
export interface NotificationServerSettings {
  ntfy: NtfySettings | null;
  digest: DigestSettings;
  quietHours: QuietHours | null;
}

/** One event of a rule preview, with the tasks the rule would create for it. */
export interface RuleTestMatch {
  event: { id: string; title: string };
  would_create: { title: string; already_exists: boolean }[];
}
