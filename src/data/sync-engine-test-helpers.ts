// Fixtures of the sync engine's tests: a planning server per test, a hand-driven stream, a
// storage that logs, and a feed answered by a function for runs under fake timers.
import { afterEach, beforeEach, expect } from "vitest";
import { startPlanningServer, type PlanningServer } from "../../testing/planning-server";
import { createApiClient } from "./api-client";
import { SyncStore, type SyncState } from "./replica-store";
import type { SyncOptions } from "./sync-engine";
import type { EntityChange, Task } from "./types";

export let server: PlanningServer;

/** A fresh planning server for every test of the file. */
export function freshServerEachTest() {
  beforeEach(async () => {
    server = await startPlanningServer();
  });
  afterEach(() => server.close());
}

/** Replaces the file's server (one started with options of its own); the old one must be closed. */
export function useServer(next: PlanningServer) {
  server = next;
}

/** A stand-in for the page's EventSource that the test drives by hand. */
export class FakeStream {
  static made: FakeStream[] = [];
  listeners = new Map<string, Array<(e: unknown) => void>>();
  closed = false;
  readyState = 0;
  constructor(readonly url: string) {
    FakeStream.made.push(this);
  }
  addEventListener(type: string, fn: (e: unknown) => void) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), fn]);
  }
  close() {
    this.closed = true;
    this.readyState = 2;
  }
  /** The page's EventSource after a reconnect answered with an HTTP error: closed for good. */
  giveUp() {
    this.readyState = 2;
    this.fire("error");
  }
  fire(type: string) {
    for (const fn of this.listeners.get(type) ?? []) fn({ type });
  }
}

export class MemoryStorage {
  items = new Map<string, string>();
  log: string[] = [];
  setItem(key: string, value: string) {
    this.log.push(`set ${key}=${value}`);
    this.items.set(key, value);
  }
  removeItem(key: string) {
    this.log.push(`remove ${key}`);
    this.items.delete(key);
  }
}

export function setup(extra: Partial<SyncOptions> = {}) {
  FakeStream.made = [];
  const store = new SyncStore();
  const storage = new MemoryStorage();
  const opts: SyncOptions = {
    api: createApiClient({ baseUrl: server.url, token: server.token }),
    store,
    baseUrl: server.url,
    token: server.token,
    storage,
    EventSourceCtor: FakeStream,
    ...extra,
  };
  return { store, storage, opts };
}

export const task = (id: string, title = id): Task => ({ id, title, status: "open" });
export const syncRequests = () => server.requests.filter((r) => r.path === "/v1/sync");
export const page = (changes: EntityChange[], next_cursor: string, has_more: boolean) => ({
  body: { changes, next_cursor, has_more },
});
export const up = (id: string, data: unknown): EntityChange => ({ entity_type: "task", id, op: "upsert", data });

/** Resolves once the store satisfies the predicate (checked after every publication). */
export function until(store: SyncStore, test: (s: SyncState) => boolean, timeoutMs = 5000): Promise<SyncState> {
  return new Promise((resolve, reject) => {
    if (test(store.getState())) return resolve(store.getState());
    const timer = setTimeout(
      () => (off(), reject(new Error(`timed out; state ${JSON.stringify(store.getState().status)}`))),
      timeoutMs,
    );
    const off = store.subscribe(() => {
      if (test(store.getState())) {
        clearTimeout(timer);
        off();
        resolve(store.getState());
      }
    });
  });
}

export const settleTicks = () => new Promise((r) => setTimeout(r, 50));

/**
 * A client whose feed answers from a function, without HTTP, for runs under fake timers. An
 * answer of "never" is a request that never answers, whatever its signal says.
 */
export function feedClient(answer: (since: string | undefined) => { status?: number; body?: unknown } | "never") {
  const calls: Array<string | undefined> = [];
  const signals: AbortSignal[] = [];
  const GET = async (_path: string, init?: { params?: { query?: { since?: string } }; signal?: AbortSignal }) => {
    const since = init?.params?.query?.since;
    calls.push(since);
    if (init?.signal) signals.push(init.signal);
    const scripted = answer(since);
    if (scripted === "never") return new Promise(() => {});
    const { status = 200, body } = scripted;
    return {
      data: status < 300 ? body : undefined,
      error: status < 300 ? undefined : body,
      response: new Response(null, { status }),
    };
  };
  const refuse = async () => {
    throw new Error("not used");
  };
  return {
    api: { GET, POST: refuse, PATCH: refuse, DELETE: refuse } as unknown as SyncOptions["api"],
    calls,
    signals,
  };
}

const KINDS = [
  ["task", "tasks"],
  ["event", "events"],
  ["calendar", "calendars"],
  ["dependency", "dependencies"],
  ["overlay", "overlays"],
  ["account", "accounts"],
  ["rule", "trigger_rules"],
] as const;

/** Every map of the replica holds what the server holds, record for record. */
export function expectReplicaEqualsServer(store: SyncStore) {
  const entities = store.getState().entities;
  for (const [mapName, dbName] of KINDS) {
    expect(Object.fromEntries(entities[mapName]), mapName).toEqual(Object.fromEntries(server.db[dbName]));
  }
}
