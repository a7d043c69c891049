// The in-memory replica of the server's records for one session, with optimistic local edits.
import type { Account, Calendar, Dependency, EntityChange, Event, Task, TriggerRule } from "./types";

export type SyncStatus = "idle" | "syncing" | "live" | "offline";

/** Records by id; every map keeps its ids in the order of first insertion. */
export interface EntityMaps {
  task: Map<string, Task>;
  event: Map<string, Event>;
  calendar: Map<string, Calendar>;
  dependency: Map<string, Dependency>;
  overlay: Map<string, Record<string, unknown>>;
  account: Map<string, Account>;
  rule: Map<string, TriggerRule>;
  other: Map<string, unknown>;
}

type EntityMapName = keyof EntityMaps;

export interface SyncState {
  entities: EntityMaps;
  cursor: string | null;
  status: SyncStatus;
  error: string | null;
  pending: ReadonlySet<string>;
}

/** Changes the maps in place and answers the function that puts back what it changed. */
type Undo = () => void;
type LocalEdit = (entities: EntityMaps) => Undo;
export type Listener = () => void;

export function emptyEntities(): EntityMaps {
  return {
    task: new Map(),
    event: new Map(),
    calendar: new Map(),
    dependency: new Map(),
    overlay: new Map(),
    account: new Map(),
    rule: new Map(),
    other: new Map(),
  };
}

// Entity types come from the server: a Map lookup, never an object key, so that a type such as
// "constructor" or "__proto__" cannot reach a prototype and simply lands in `other`.
const MAP_OF_TYPE: ReadonlyMap<string, EntityMapName> = new Map<string, EntityMapName>([
  ["task", "task"],
  ["event", "event"],
  ["calendar", "calendar"],
  ["dependency", "dependency"],
  ["overlay", "overlay"],
  ["account", "account"],
  ["trigger_rule", "rule"],
  ["rule", "rule"],
  ["other", "other"],
]);

/**
 * A map as the replica really holds it: records exactly as received, whatever their shape. The
 * typed maps describe what a sound server sends; the store itself writes through this view.
 */
export function rawMap(entities: EntityMaps, name: EntityMapName): Map<string, unknown> {
  return entities[name] as Map<string, unknown>;
}

/** The map that holds records of an entity type; unknown types go to `other`. */
export function mapNameOf(entityType: unknown): EntityMapName {
  return (typeof entityType === "string" && MAP_OF_TYPE.get(entityType)) || "other";
}

/** One write in flight or settled, as the holds of its ids remember it. */
interface WriteEntry {
  ids: readonly string[];
  edit: LocalEdit;
  /** Null while in flight. */
  ok: boolean | null;
  answer: readonly EntityChange[];
}

/** An id held by writes: what the replica had for it before the first of them, in every map. */
interface Hold {
  inFlight: Set<string>;
  /** Every write on the id since the hold began, in the order they began. */
  log: WriteEntry[];
  /** The maps the base was read from: after a reset it no longer applies. */
  maps: EntityMaps;
  base: Array<[EntityMapName, boolean, unknown]>;
}

const MAP_NAMES: readonly EntityMapName[] = [
  "task",
  "event",
  "calendar",
  "dependency",
  "overlay",
  "account",
  "rule",
  "other",
];

const isChange = (c: unknown): c is EntityChange => c !== null && typeof c === "object";

const isRecordValue = (v: unknown): boolean => typeof v === "object" && v !== null && !Array.isArray(v);

/**
 * A change the replica can apply: an object naming its type and a non-empty text id, and, unless
 * it deletes, carrying a record. Anything else would store a record under "undefined" or replace a
 * good record by nothing.
 */
function wellFormed(change: unknown): change is EntityChange {
  if (!isChange(change)) return false;
  const { id, entity_type: type, op, data } = change as Partial<Record<keyof EntityChange, unknown>>;
  if (typeof id !== "string" || id === "" || typeof type !== "string") return false;
  return op === "delete" || isRecordValue(data);
}

export class SyncStore {
  state: SyncState;
  readonly listeners = new Set<Listener>();
  readonly journal = new Map<string, Undo>();
  deferred: EntityChange[] = [];
  /** Malformed changes skipped since the store was made, for tests and diagnosis. */
  skippedChanges = 0;
  /** Each write in flight, by write key. */
  private readonly writes = new Map<string, WriteEntry>();
  /** One entry per held id: an id stays held while any write on it is in flight. */
  private readonly holds = new Map<string, Hold>();

  constructor() {
    this.state = { entities: emptyEntities(), cursor: null, status: "idle", error: null, pending: new Set() };
  }

  // Bound so that they can be handed on as bare functions (external-store subscriptions do so).
  readonly getState = (): SyncState => this.state;

  readonly subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  set(partial: Partial<SyncState>): void {
    this.state = { ...this.state, ...partial };
    for (const listener of [...this.listeners]) listener();
  }

  setStatus(status: SyncStatus, error?: string | null): void {
    this.set({ status, error: error ?? null });
  }

  setCursor(cursor: string | null): void {
    this.set({ cursor });
  }

  /** Fresh empty maps and no cursor; pending writes and their undos survive, held-back changes do not. */
  reset(): void {
    this.deferred = [];
    this.set({ entities: emptyEntities(), cursor: null });
  }

  applyChanges(changes: readonly EntityChange[]): void {
    this.writeChanges(changes);
    this.set({ entities: { ...this.state.entities } });
  }

  /** Applies changes to the maps without publishing; changes of held ids go to `deferred`. */
  private writeChanges(changes: readonly EntityChange[]): void {
    const entities = this.state.entities;
    const pending = this.state.pending;
    const holding = pending.size > 0;
    for (const change of changes) {
      // A malformed feed entry is skipped: it must not throw before the cursor is saved, or every
      // later pull stalls on it, nor land in the maps, which would then differ from the server.
      if (!wellFormed(change)) {
        this.skippedChanges += 1;
        continue;
      }
      if (holding && pending.has(change.id)) {
        this.deferred.push(change);
        continue;
      }
      const map = rawMap(entities, mapNameOf(change.entity_type));
      if (change.op === "delete") map.delete(change.id);
      else map.set(change.id, change.data);
    }
  }

  optimistic(writeKey: string, ids: readonly string[], edit: LocalEdit): void {
    const entities = this.state.entities;
    // The hold is taken before the edit runs, so that an edit or a listener that throws still
    // leaves a write that its settle releases.
    const entry: WriteEntry = { ids: [...new Set(ids)], edit, ok: null, answer: [] };
    this.writes.set(writeKey, entry);
    for (const id of entry.ids) {
      let hold = this.holds.get(id);
      if (!hold) {
        const base = MAP_NAMES.map((name): [EntityMapName, boolean, unknown] => [
          name,
          entities[name].has(id),
          entities[name].get(id),
        ]);
        hold = { inFlight: new Set(), log: [], maps: entities, base };
        this.holds.set(id, hold);
      }
      hold.inFlight.add(writeKey);
      hold.log.push(entry);
    }
    const pending = new Set(this.state.pending);
    for (const id of entry.ids) pending.add(id);
    this.state = { ...this.state, pending };
    const undo = edit(entities);
    this.journal.set(writeKey, undo);
    this.set({ entities: { ...entities }, pending });
  }

  /**
   * Ends a write. A failure runs its undo at once. An id stays held until the last write on it
   * has settled; then its record is rebuilt from what it was before the first of them, with the
   * edits and answers of the writes that succeeded, in the order they began, so that undos and
   * answers coming back in any order cannot leave a failed edit or an older answer behind. The
   * feed changes held back meanwhile go on top: the feed is ordered and holds the writes' own
   * effects, so the newest state wins.
   */
  settle(writeKey: string, _ids: readonly string[], ok: boolean, answer: readonly EntityChange[] = []): void {
    const undo = this.journal.get(writeKey);
    this.journal.delete(writeKey);
    // The ids come from the write's own hold: a key settled twice releases nothing the second time.
    const entry = this.writes.get(writeKey);
    this.writes.delete(writeKey);
    if (!ok && undo) undo();

    const entities = this.state.entities;
    const elsewhere: EntityChange[] = [];
    if (entry) {
      entry.ok = ok;
      const valid = ok ? answer.filter(isChange) : [];
      entry.answer = valid.filter((c) => entry.ids.includes(c.id));
      // An answer may name a record that the write did not hold (a server-made id).
      elsewhere.push(...valid.filter((c) => !entry.ids.includes(c.id)));
      for (const id of entry.ids) {
        const hold = this.holds.get(id);
        if (!hold) continue;
        hold.inFlight.delete(writeKey);
        if (hold.inFlight.size > 0) continue;
        this.holds.delete(id);
        if (hold.maps.task === entities.task) this.rebuild(id, hold, entities);
      }
    }
    const pending = new Set(this.holds.keys());
    const toApply: EntityChange[] = elsewhere.filter((c) => !pending.has(c.id));
    const kept: EntityChange[] = [];
    for (const change of this.deferred) (pending.has(change.id) ? kept : toApply).push(change);
    this.deferred = kept;
    try {
      this.set({ entities: { ...entities }, pending });
    } finally {
      // Even when a listener throws, the released changes reach the maps.
      if (toApply.length > 0) this.applyChanges(toApply);
    }
  }

  /** The record of a released id: its base, then each successful write's edit and answer. */
  private rebuild(id: string, hold: Hold, entities: EntityMaps): void {
    const scratch = emptyEntities();
    for (const [name, had, record] of hold.base) if (had) rawMap(scratch, name).set(id, record);
    for (const entry of hold.log) {
      if (entry.ok !== true) continue;
      try {
        entry.edit(scratch);
      } catch {
        // an edit that failed once fails again; its answer still counts
      }
      for (const change of entry.answer) {
        if (change.id !== id) continue;
        const map = rawMap(scratch, mapNameOf(change.entity_type));
        if (change.op === "delete") map.delete(id);
        else map.set(id, change.data);
      }
    }
    for (const name of MAP_NAMES) {
      const map = rawMap(entities, name);
      if (scratch[name].has(id)) {
        const record = scratch[name].get(id);
        if (!map.has(id) || map.get(id) !== record) map.set(id, record);
      } else map.delete(id);
    }
  }
}
