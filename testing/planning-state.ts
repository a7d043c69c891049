// The planning server's records and its change feed: every change of a record gets the next
// sequence number; a cursor names a position within one cursor epoch, and expiring cursors starts
// a new epoch.
import { randomBytes } from "node:crypto";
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

export type EntityKind = "task" | "event" | "calendar" | "dependency" | "overlay" | "account" | "trigger_rule";

const entityMaps: Record<EntityKind, keyof PlanningDb> = {
  task: "tasks",
  event: "events",
  calendar: "calendars",
  dependency: "dependencies",
  overlay: "overlays",
  account: "accounts",
  trigger_rule: "trigger_rules",
};

function defaultMe(): Me {
  return { user: { display_name: "Demo User", timezone: "UTC", quiet_hours: null }, scopes: ["read", "write"] };
}

function defaultSettings(): NotificationSettings {
  return { ntfy: null, digest: { enabled: false, time: "07:30", send_when_empty: false } };
}

export type PlanningState = ReturnType<typeof planningState>;

export function planningState() {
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

  const feed: Array<{ seq: number; change: EntityChange }> = [];
  let seq = 0;
  let epoch = 1;
  const feedId = randomBytes(4).toString("hex");
  const makeCursor = (position: number) =>
    Buffer.from(JSON.stringify({ f: feedId, e: epoch, s: position })).toString("base64url");

  /** The position a cursor names, or null when it isn't one of this feed's current epoch. */
  function readCursor(cursor: string): number | null {
    try {
      const v = JSON.parse(Buffer.from(cursor, "base64url").toString("utf8"));
      if (v.f !== feedId || v.e !== epoch || !Number.isInteger(v.s) || v.s < 0 || v.s > seq) return null;
      return v.s;
    } catch {
      return null;
    }
  }

  /** Stores (or, with null, deletes) a record and puts the change on the feed. */
  function record(kind: EntityKind, id: string, data: unknown | null) {
    const map = db[entityMaps[kind]] as Map<string, unknown>;
    if (data === null) map.delete(id);
    else map.set(id, data);
    feed.push({ seq: ++seq, change: { entity_type: kind, id, op: data === null ? "delete" : "upsert", data } });
  }

  /** Puts entries on the feed as they are, records untouched: a server that sends malformed changes. */
  function recordRaw(entries: readonly unknown[]) {
    for (const entry of entries) feed.push({ seq: ++seq, change: entry as EntityChange });
  }

  /** Up to `count` changes after a position, with the cursor that follows them. */
  function page(from: number, count: number) {
    // Sequence numbers run 1, 2, 3… without gaps, so the change after position p sits at index p:
    // a page costs its own length, not the length of the feed.
    const changes = feed.slice(from, from + count);
    const last = changes.length ? changes[changes.length - 1].seq : from;
    return { changes: changes.map((p) => p.change), next_cursor: makeCursor(last), has_more: last < seq };
  }

  /** Upserts the records given (onto the feed) and replaces the rest of what is given. */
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
  }

  return {
    db,
    record,
    recordRaw,
    seed,
    readCursor,
    page,
    /** How many changes the feed holds: a write that changed records moved it. */
    changeCount: () => seq,
    expireCursors: () => void epoch++,
  };
}
