// Cost of one replica publication in the signed-in frame while the replica holds 10,000 tasks and
// 10,000 events: a publication that touches one record (the derived lists are rebuilt), against the
// publications that change only the status or only the cursor (they must not be rebuilt), and the
// cost of one rebuild of the lists on its own. All measured in this run, interleaved round by round.
// Each publication is timed with the frame's re-render flushed synchronously (React production
// build, jsdom), on the agenda view; the server is a fetch fake that answers at once.
// Run: npx tsx bench/replica-publication.ts [rounds]
// Goal: status-only and cursor-only publications rebuild the derived lists zero times (counted by the
// reads of the replica's task map, which only the rebuild makes on this view).
process.env.NODE_ENV = "production";

const ROUNDS = Number(process.argv[2] ?? 60);
const TASKS = 10_000;
const EVENTS = 10_000;

async function installDom(): Promise<void> {
  const jsdomModule = "jsdom"; // no type declarations are installed for it
  const { JSDOM } = (await import(jsdomModule)) as { JSDOM: new (html: string, opts: object) => { window: any } };
  const dom = new JSDOM("<!doctype html><html><body><div id=root></div></body></html>", { url: "http://127.0.0.1/" });
  for (const key of Object.getOwnPropertyNames(dom.window)) {
    if (!(key in globalThis)) {
      try {
        (globalThis as any)[key] = dom.window[key];
      } catch {
        // read-only globals of Node stay as they are
      }
    }
  }
  (globalThis as any).window = dom.window;
  (globalThis as any).document = dom.window.document;
}

type Kind = "entities" | "status" | "cursor";

async function main() {
  await installDom();
  const React = await import("react");
  const { flushSync } = await import("react-dom");
  const { createRoot } = await import("react-dom/client");
  const { SyncStore } = await import("../src/data/replica-store");
  const { AppShell } = await import("../src/app/app-shell");
  const { deriveLists } = await import("../src/app/frame-model");

  // Every publication is flushed and timed by its kind.
  const timings: Record<Kind, number[]> = { entities: [], status: [], cursor: [] };
  const rebuilds: Record<Kind, number> = { entities: 0, status: 0, cursor: 0 };
  let taskMapReads = 0;
  let measuring = false;
  let onLive: (() => void) | undefined;
  let lastStore: InstanceType<typeof SyncStore> | undefined;
  const originalSet = SyncStore.prototype.set;
  SyncStore.prototype.set = function (this: InstanceType<typeof SyncStore>, partial) {
    lastStore = this;
    const kind: Kind = "entities" in partial ? "entities" : "cursor" in partial ? "cursor" : "status";
    const readsBefore = taskMapReads;
    const start = performance.now();
    flushSync(() => originalSet.call(this, partial));
    const ms = performance.now() - start;
    if (measuring) {
      timings[kind].push(ms);
      rebuilds[kind] += taskMapReads - readsBefore;
    }
    if (partial.status === "live") onLive?.();
  };

  const change = (type: string, id: string, data: unknown) => ({ entity_type: type, id, op: "upsert", data });
  const seed = [
    change("account", "a1", { id: "a1", provider: "ics", status: "active" }),
    change("calendar", "c1", {
      id: "c1",
      name: "Work",
      read_enabled: true,
      writable: true,
      is_default_write_target: true,
    }),
  ];
  for (let i = 0; i < TASKS; i++)
    seed.push(change("task", `t${i}`, { id: `t${i}`, title: `Task ${i}`, status: "open", priority: 4 }));
  for (let i = 0; i < EVENTS; i++) {
    seed.push(
      change("event", `e${i}`, {
        id: `e${i}`,
        title: `Event ${i}`,
        start_at: new Date(Date.UTC(2030, 0, 1) + i * 60_000).toISOString(),
        all_day: false,
        calendar_id: "c1",
      }),
    );
  }
  let offset = 0;
  let cursor = 0;
  let touched = 0;
  const json = (body: unknown) =>
    new Response(JSON.stringify(body), { status: 200, headers: { "content-type": "application/json" } });
  (globalThis as any).fetch = async (input: Request) => {
    const url = new URL(input.url);
    switch (url.pathname) {
      case "/v1/sync": {
        if (offset < seed.length) {
          const page = seed.slice(offset, offset + 500);
          offset += page.length;
          return json({ changes: page, next_cursor: `c${++cursor}`, has_more: offset < seed.length });
        }
        const n = touched++ % TASKS;
        return json({
          changes: [
            change("task", `t${n}`, {
              id: `t${n}`,
              title: `Task ${n} (edited ${touched})`,
              status: "open",
              priority: 4,
            }),
          ],
          next_cursor: `c${++cursor}`,
          has_more: false,
        });
      }
      case "/v1/me":
        return json({ user: { display_name: "Bench", timezone: "UTC", quiet_hours: null }, scopes: ["write"] });
      case "/v1/notification-settings":
        return json({ ntfy: null, digest: { enabled: false, time: "07:30", send_when_empty: false } });
      default:
        return json({ items: [] });
    }
  };
  const streams: Array<{ fire: (t: string) => void }> = [];
  (globalThis as any).EventSource = class {
    listeners = new Map<string, Array<() => void>>();
    constructor() {
      streams.push(this);
    }
    addEventListener(t: string, fn: () => void) {
      this.listeners.set(t, [...(this.listeners.get(t) ?? []), fn]);
    }
    close() {}
    fire(t: string) {
      for (const fn of this.listeners.get(t) ?? []) fn();
    }
  };

  const live = () => new Promise<void>((r) => (onLive = r));
  const firstLive = live();
  const root = createRoot(document.getElementById("root")!);
  root.render(
    React.createElement(AppShell, {
      baseUrl: "http://127.0.0.1:1",
      token: "rizori_bench",
      platform: { kind: "desktop", oauthReturnUrl: "rizori://oauth-done" },
      install: { mode: "none", install: async () => {} },
      onSignOut: () => {},
    }),
  );
  await firstLive;
  while (streams.length === 0) await new Promise((r) => setTimeout(r, 1));
  const store = lastStore!;
  const held = store.getState().entities;
  if (held.task.size !== TASKS || held.event.size !== EVENTS)
    throw new Error(`replica holds ${held.task.size} tasks, ${held.event.size} events`);
  // The maps are changed in place for the session, so counting reads of this one object is enough.
  held.task.values = function (this: Map<string, unknown>) {
    taskMapReads++;
    return Map.prototype.values.call(this);
  } as typeof held.task.values;

  const rebuild: number[] = [];
  const oneRound = async (measure: boolean) => {
    measuring = measure;
    const done = live();
    streams[0].fire("change"); // one pull: syncing, one record, the cursor, live
    await done;
    await new Promise((r) => setTimeout(r, 0)); // the agenda and writes refetch of the cursor change
    measuring = false;
    const start = performance.now();
    deriveLists(store.getState().entities);
    if (measure) rebuild.push(performance.now() - start);
    taskMapReads = 0;
  };
  for (let i = 0; i < 10; i++) await oneRound(false);
  for (let i = 0; i < ROUNDS; i++) await oneRound(true);
  root.unmount();

  const stats = (xs: number[]) => {
    const s = [...xs].sort((a, b) => a - b);
    const at = (q: number) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
    return { median: at(0.5), p95: at(0.95) };
  };
  const one = stats(timings.entities);
  const status = stats(timings.status);
  const cur = stats(timings.cursor);
  const lists = stats(rebuild);
  const ms = (s: { median: number; p95: number }) => `${s.median.toFixed(3)} ms median, p95 ${s.p95.toFixed(3)} ms`;
  const goalMet = rebuilds.status === 0 && rebuilds.cursor === 0 && rebuilds.entities === ROUNDS;
  console.log(
    `replica: ${TASKS} tasks, ${EVENTS} events; ${ROUNDS} rounds (each: 2 status, 1 record, 1 cursor publication)`,
  );
  console.log(`publication touching 1 record (lists rebuilt): ${ms(one)}`);
  console.log(`publication of the status only:               ${ms(status)}`);
  console.log(`publication of the cursor only:               ${ms(cur)}`);
  console.log(`one rebuild of the derived lists on its own:   ${ms(lists)}`);
  console.log(
    `rebuilds of the lists: ${rebuilds.entities} in ${timings.entities.length} record publications, ` +
      `${rebuilds.status} in ${timings.status.length} status ones, ${rebuilds.cursor} in ${timings.cursor.length} cursor ones: ${goalMet ? "MET" : "NOT MET"}`,
  );
  const goal = "0 rebuilds of the derived lists";
  console.log(
    "BENCH-RESULT " +
      JSON.stringify({
        bench: "replica-publication",
        rows: [
          { figure: `publication touching 1 record (${TASKS} tasks + ${EVENTS} events)`, value: ms(one) },
          {
            figure: "status-only publication",
            value: `${ms(status)}; ${rebuilds.status} rebuilds`,
            goal,
            met: rebuilds.status === 0,
          },
          {
            figure: "cursor-only publication",
            value: `${ms(cur)}; ${rebuilds.cursor} rebuilds`,
            goal,
            met: rebuilds.cursor === 0,
          },
          { figure: "one rebuild of the derived lists", value: ms(lists) },
        ],
      }),
  );
  if (!goalMet) process.exitCode = 1;
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
