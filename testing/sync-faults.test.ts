// Two clients against the planning server over HTTP, with writes answered late, out of order or
// never, pulls failing and the stream cut and refused. Whatever the schedule, once the faults stop
// and each client has pulled, both replicas hold exactly the server's records and nothing pending.
import { afterAll, beforeAll, expect, test } from "vitest";
import { startPlanningServer, type PlanningServer, type ScriptedAnswer } from "./planning-server";
import { createApiClient, type ApiClient } from "../src/data/api-client";
import {
  completeTask,
  createTask,
  createTriggerRule,
  patchCalendar,
  setDefaultWriteTarget,
  setTriggerRuleActive,
} from "../src/data/entity-actions";
import { setWriteTimeout } from "../src/data/write-mechanics";
import { SyncStore, type EntityMaps } from "../src/data/replica-store";
import { pullChanges, startSync, type EventStreamLike } from "../src/data/sync-engine";
import type { PlanningDb, SeedData } from "./planning-server";

// FAULT_SEED=<n> runs that one schedule alone and shows its whole failure.
const ONE_SEED = process.env.FAULT_SEED ? Number(process.env.FAULT_SEED) : null;
const SCHEDULES = ONE_SEED === null ? 240 : 1;
const PARALLEL = 8;
const FIRST_SEED = ONE_SEED ?? 1700;

/** A small seeded generator (mulberry32), so a failing schedule can be named by its seed. */
function random(seed: number) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  return {
    next,
    int: (n: number) => Math.floor(next() * n),
    chance: (p: number) => next() < p,
    pick: <T>(list: readonly T[]): T => list[Math.floor(next() * list.length)],
  };
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/**
 * The page's EventSource as far as the sync run relies on it, over node's fetch: it reconnects
 * by itself after a lost connection, and gives up for good (CLOSED) when a connection is
 * answered with anything but 200.
 */
class NodeEventSource implements EventStreamLike {
  readyState = 0;
  private readonly listeners = new Map<string, Array<(e: unknown) => void>>();
  private controller: AbortController | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly url: string) {
    this.timer = setTimeout(() => this.connect(), 0);
  }

  addEventListener(type: string, fn: (e: unknown) => void) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), fn]);
  }

  close() {
    this.readyState = 2;
    if (this.timer) clearTimeout(this.timer);
    this.controller?.abort();
  }

  private fire(type: string) {
    if (this.readyState === 2 && type !== "error") return;
    for (const fn of this.listeners.get(type) ?? []) fn({ type });
  }

  private async connect() {
    this.timer = null;
    if (this.readyState === 2) return;
    const controller = new AbortController();
    this.controller = controller;
    let res: Response;
    try {
      res = await fetch(this.url, { signal: controller.signal, headers: { accept: "text/event-stream" } });
    } catch {
      return this.lost();
    }
    if (res.status !== 200) {
      await res.body?.cancel().catch(() => {});
      if (this.readyState === 2) return;
      this.readyState = 2;
      this.fire("error");
      return;
    }
    this.readyState = 1;
    this.fire("open");
    const reader = res.body!.getReader();
    const decoder = new TextDecoder();
    let buffer = "";
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        buffer += decoder.decode(value, { stream: true });
        let end: number;
        while ((end = buffer.indexOf("\n\n")) >= 0) {
          const block = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          const name = block.split("\n").find((l) => l.startsWith("event: "));
          if (name) this.fire(name.slice(7));
        }
      }
    } catch {
      // cut or closed
    }
    this.lost();
  }

  private lost() {
    if (this.readyState === 2) return;
    this.readyState = 0;
    this.fire("error");
    this.timer = setTimeout(() => this.connect(), 20);
  }
}

interface Client {
  name: string;
  api: ApiClient;
  store: SyncStore;
  stop: () => void;
  /** Feed requests of the sync run still waiting for their answer. */
  feedInFlight: () => number;
}

/** The run's client, counting its requests in flight, so the test knows when its pulls are over. */
function counted(api: ApiClient) {
  let inFlight = 0;
  const GET: ApiClient["GET"] = async (path, init) => {
    inFlight += 1;
    try {
      return await api.GET(path, init);
    } finally {
      inFlight -= 1;
    }
  };
  return { api: { ...api, GET }, inFlight: () => inFlight };
}

const KINDS: Array<[keyof EntityMaps, keyof PlanningDb]> = [
  ["task", "tasks"],
  ["event", "events"],
  ["calendar", "calendars"],
  ["dependency", "dependencies"],
  ["account", "accounts"],
  ["rule", "trigger_rules"],
];

function seedData(): SeedData {
  const calendars = ["c1", "c2", "c3"].map((id, i) => ({
    id,
    name: id,
    read_enabled: true,
    writable: true,
    is_default_write_target: i === 0,
  }));
  const tasks = ["t1", "t2", "t3"].map((id) => ({ id, title: id, status: "open" as const }));
  const mode = "word" as const;
  const rules = ["r1", "r2"].map((id) => ({
    id,
    name: id,
    match: { keywords: [id], mode, fields: ["title"], case_sensitive: false },
    active: true,
    calendar_ids: [],
    tasks: [{ title: id, lead_time: "P1D", nag_policy: { preset: "default" as const } }],
  }));
  return { calendars, tasks, trigger_rules: rules };
}

/** A fault for the next request of a write's route, or none. */
function writeFault(rng: ReturnType<typeof random>): ScriptedAnswer | null {
  switch (rng.int(9)) {
    case 0:
    case 1:
      return { applied: true, delayMs: rng.int(60) }; // late, so answers cross
    case 2:
      return { applied: true, delayMs: 200 + rng.int(100) }; // later than the time-out
    case 3:
      return { applied: true, drop: true };
    case 4:
      return { applied: true, hold: "never" }; // no answer until the faults stop
    case 5:
      return { drop: true }; // lost before the server saw it
    case 6:
      return { status: 503, delayMs: rng.int(40), body: { code: "unavailable", detail: "restarting" } };
    default:
      return null;
  }
}

async function runSchedule(seed: number): Promise<void> {
  const rng = random(seed);
  const server = await startPlanningServer({ seed: seedData(), streamRetryMs: 20 });
  const clients: Client[] = [];
  const writes: Array<Promise<unknown>> = [];
  try {
    for (const name of ["A", "B"]) {
      const api = createApiClient({ baseUrl: server.url, token: server.token });
      const store = new SyncStore();
      const run = counted(api);
      const stop = startSync({
        api: run.api,
        store,
        baseUrl: server.url,
        token: server.token,
        EventSourceCtor: NodeEventSource,
      });
      clients.push({ name, api, store, stop, feedInFlight: run.inFlight });
    }
    await Promise.all(clients.map((c) => waitFor(() => c.store.getState().status === "live", `${c.name} live`)));

    const steps = 10 + rng.int(14);
    for (let step = 0; step < steps; step++) {
      const client = rng.pick(clients);
      const { api, store } = client;
      const calendarId = rng.pick(["c1", "c2", "c3"]);
      const taskIds = [...store.getState().entities.task.keys()];
      const ruleId = rng.pick(["r1", "r2"]);
      const fault = writeFault(rng);
      const action = rng.int(9);
      const script = (method: string, path: string) => {
        if (fault) server.script(method, path, fault);
      };
      switch (action) {
        case 0:
        case 1:
          script("PATCH", `/v1/calendars/${calendarId}`);
          writes.push(
            patchCalendar(
              api,
              store,
              calendarId,
              rng.chance(0.5) ? { read_enabled: rng.chance(0.5) } : { writable: rng.chance(0.5) },
            ),
          );
          break;
        case 2:
          script("POST", `/v1/calendars/${calendarId}/default-write-target`);
          writes.push(setDefaultWriteTarget(api, store, calendarId));
          break;
        case 3:
          script("POST", "/v1/tasks");
          writes.push(createTask(api, store, { title: `task ${seed}.${step}` }));
          break;
        case 4: {
          const taskId = rng.pick(taskIds.length > 0 ? taskIds : ["t1"]);
          script("POST", `/v1/tasks/${taskId}/complete`);
          writes.push(completeTask(api, store, taskId));
          break;
        }
        case 5:
        case 6:
          script("PATCH", `/v1/trigger-rules/${ruleId}`);
          writes.push(setTriggerRuleActive(api, store, ruleId, rng.chance(0.5)));
          break;
        case 7:
          script("POST", "/v1/trigger-rules");
          writes.push(
            createTriggerRule(api, store, {
              name: `rule ${step}`,
              keywords: ["x"],
              calendarIds: [],
              taskTitle: "t",
              leadTime: "P1D",
              nag: "default",
              applyToExisting: false,
            }),
          );
          break;
        default: {
          // faults of the feed and the stream
          const which = rng.int(5);
          if (which === 0) server.cutStreams();
          else if (which === 1) {
            server.refuseStreams(1 + rng.int(2));
            server.cutStreams();
          } else if (which === 2) server.expireCursors();
          else if (which === 3) server.script("GET", "/v1/sync", { drop: true });
          else
            server.script("GET", "/v1/sync", {
              delayMs: rng.int(50),
              status: rng.chance(0.5) ? 200 : 500,
              body: { code: "late" },
            });
          break;
        }
      }
      if (rng.chance(0.7)) await sleep(rng.int(25));
    }

    // The faults stop: held answers go, every write ends, the runs stop and their pulls finish.
    server.release();
    const results = await Promise.allSettled(writes);
    expect(results.filter((r) => r.status === "rejected")).toEqual([]); // actions never raise
    for (const c of clients) c.stop();
    // A stopped run finishes the pull it is in; between two pages a request is always in flight.
    for (const c of clients) {
      await waitFor(() => c.feedInFlight() === 0, `${c.name} pull ended`);
      await sleep(5);
      await waitFor(() => c.feedInFlight() === 0, `${c.name} pull ended`);
    }

    // A write that timed out on the client may still be applied by the server a little later (the
    // request was already on its way): a real client hears of it on the stream; here the final
    // pull is simply made again while the server's records move under it.
    const serverRecords = () =>
      JSON.stringify(KINDS.map(([, dbName]) => [...(server.db[dbName] as Map<string, unknown>)]));
    for (const c of clients) {
      for (let rounds = 0; ; rounds++) {
        const before = serverRecords();
        // Scripted feed faults that were never used answer the first pulls; they run out.
        for (let attempt = 0; ; attempt++) {
          try {
            await pullChanges({ api: c.api, store: c.store, baseUrl: server.url, token: server.token });
            break;
          } catch (e) {
            if (attempt > 20) throw e;
          }
        }
        if (serverRecords() === before) break;
        if (rounds > 20) throw new Error("the server's records never stopped changing");
        await sleep(20);
      }
      const state = c.store.getState();
      for (const [mapName, dbName] of KINDS) {
        const replica = Object.fromEntries(state.entities[mapName]);
        const records = Object.fromEntries(server.db[dbName] as Map<string, unknown>);
        expect(replica, `${c.name}: ${mapName}`).toEqual(records);
      }
      expect([...state.pending], `${c.name}: pending`).toEqual([]);
      expect(c.store.journal.size, `${c.name}: journal`).toBe(0);
      expect(c.store.deferred, `${c.name}: held back`).toEqual([]);
    }
  } finally {
    for (const c of clients) c.stop();
    server.release();
    await server.close();
  }
}

/** Waits, with a generous limit, for a condition that the schedule is bound to reach. */
async function waitFor(condition: () => boolean, what: string, limitMs = 10_000) {
  const start = Date.now();
  while (!condition()) {
    if (Date.now() - start > limitMs) throw new Error(`no ${what} within ${limitMs} ms`);
    await sleep(5);
  }
}

beforeAll(() => {
  // Short enough for a few hundred schedules, long enough that most answers still arrive.
  setWriteTimeout(150);
});
afterAll(() => {
  setWriteTimeout();
});

test(`${SCHEDULES} seeded fault schedules: both replicas end equal to the server, nothing pending`, async () => {
  const failures: string[] = [];
  let next = 0;
  async function worker() {
    while (next < SCHEDULES) {
      const seed = FIRST_SEED + next++;
      try {
        await runSchedule(seed);
      } catch (e) {
        if (ONE_SEED !== null) throw e;
        failures.push(`seed ${seed}: ${e instanceof Error ? e.message : String(e)}`);
      }
    }
  }
  await Promise.all(Array.from({ length: PARALLEL }, worker));
  if (failures.length > 0) console.error(failures.join("\n\n"));
  expect(failures.slice(0, 3)).toEqual([]);
}, 120_000);
