// The in-memory replica of the server's records for one session, with optimistic local edits.
import type { EntityChange } from "./types";

export type SyncStatus = "idle" | "syncing" | "live" | "offline";

/** Records by id; every map keeps its ids in the order of first insertion. */
export interface EntityMaps {
  task: Map<string, any>;
  event: Map<string, any>;
  calendar: Map<string, any>;
  dependency: Map<string, any>;
  overlay: Map<string, any>;
  account: Map<string, any>;
  rule: Map<string, any>;
  other: Map<string, any>;
}

export type EntityMapName = keyof EntityMaps;

export interface SyncState {
  entities: EntityMaps;
  cursor: string | null;
  status: SyncStatus;
  error: string | null;
  pending: ReadonlySet<string>;
}

/** Changes the maps in place and answers the function that puts back what it changed. */
export type Undo = () => void;
export type LocalEdit = (entities: EntityMaps) => Undo;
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

/** The map that holds records of an entity type; unknown types go to `other`. */
export function mapNameOf(entityType: unknown): EntityMapName {
  return (typeof entityType === "string" && MAP_OF_TYPE.get(entityType)) || "other";
}

export class SyncStore {
  state: SyncState;
  readonly listeners = new Set<Listener>();
  readonly journal = new Map<string, Undo>();
  deferred: EntityChange[] = [];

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
    const entities = this.state.entities;
    const pending = this.state.pending;
    const holding = pending.size > 0;
    for (const change of changes) {
      // A malformed feed entry must not throw before the cursor is saved, or every later pull stalls on it.
      if (change === null || typeof change !== "object") continue;
      if (holding && pending.has(change.id)) {
        this.deferred.push(change);
        continue;
      }
      const map = entities[mapNameOf(change.entity_type)];
      if (change.op === "delete") map.delete(change.id);
      else map.set(change.id, change.data);
    }
    this.set({ entities: { ...entities } });
  }

  optimistic(writeKey: string, ids: readonly string[], edit: LocalEdit): void {
    const entities = this.state.entities;
    const undo = edit(entities);
    this.journal.set(writeKey, undo);
    const pending = new Set(this.state.pending);
    for (const id of ids) pending.add(id);
    this.set({ entities: { ...entities }, pending });
  }

  settle(writeKey: string, ids: readonly string[], ok: boolean): void {
    const undo = this.journal.get(writeKey);
    this.journal.delete(writeKey);
    if (!ok && undo) undo();
    const pending = new Set(this.state.pending);
    for (const id of ids) pending.delete(id);
    this.set({ entities: { ...this.state.entities }, pending });

    const released: EntityChange[] = [];
    const held: EntityChange[] = [];
    for (const change of this.deferred) (pending.has(change.id) ? held : released).push(change);
    this.deferred = held;
    if (released.length > 0) this.applyChanges(released);
  }
}
