// Per-record cost of the views that hold many records, at a small and a large size, in Chromium
// with the app's own stylesheet inside the frame's columns (1100 x 760): one task completed, a feed
// page applied while several views are drawn from the replica, keystrokes in the accounts and
// rules forms and in the search field beside long lists, one calendar switch, the free-slot finder
// and the query grammar. Each operation is timed with its commit and the layout it forces; the
// two sizes alternate, and each figure is the median of its turns. PROFILE=1 prints where the
// large size spends its time; SCENARIO=name runs one scenario.
// Run: npx tsx bench/view-scale.ts [rounds]
// Goal: no operation costs more than 1.5 times as much per record at the large size as at the small
// one, and a keystroke or a switch takes < 16 ms median at the large size.
import { join } from "node:path";
import { launchBrowser } from "../testing/browser";
import { FRAME_PAGE, repo, serveBenchPage } from "./lib/bench-page";

const ROUNDS = Number(process.argv[2] ?? 25);

const mod = (p: string) => JSON.stringify(join(repo, p));
const entry = `
import { createElement as h } from "react";
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import { TaskList } from ${mod("src/agenda/task-list")};
import { AccountsView } from ${mod("src/accounts/accounts-view")};
import { CalendarsTable } from ${mod("src/accounts/calendars-table")};
import { TriggerRulesEditor } from ${mod("src/reminders/trigger-rules-editor")};
import { SearchOverlay } from ${mod("src/language/search-dialog")};
import { findFreeSlots } from ${mod("src/language/free-slot-finder")};
import { parseQuery } from ${mod("src/language/query-parser")};
import { eventTitleOf, deriveLists } from ${mod("src/app/frame-model")};
import { SyncStore } from ${mod("src/data/replica-store")};
${FRAME_PAGE}const noop = () => {};
const resolved = (v) => () => Promise.resolve(v);

function median(xs) {
  const s = xs.slice().sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}
function timed(host, fn) {
  const t0 = performance.now();
  flushSync(fn);
  void host.offsetHeight;
  return performance.now() - t0;
}
function mount(el) {
  const host = document.createElement("div");
  main.append(host);
  const root = createRoot(host);
  flushSync(() => root.render(el));
  return { host, root, done: () => { root.unmount(); host.remove(); } };
}
// Types into a controlled field as the browser does: the value is set and an input event fires.
const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
function type(host, input, text) {
  return timed(host, () => {
    setValue.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}
const WARM = 3;
function run(rounds, fn) {
  const xs = [];
  for (let r = 0; r < rounds + WARM; r++) xs.push(fn(r));
  return median(xs.slice(WARM));
}

function makeTasks(n) {
  const out = [];
  for (let i = 0; i < n; i++)
    out.push({ id: "task-" + i, title: "Task number " + i, status: i % 10 === 0 ? "completed" : "open",
      deadline: i % 3 === 0 ? null : new Date(Date.UTC(2026, 0, 5) + ((i * 104729) % (30 * 1440)) * 60000).toISOString(),
      has_orphaned_dependency: false });
  return out;
}
function makeCalendars(n) {
  const out = [];
  for (let i = 0; i < n; i++)
    out.push({ id: "cal-" + i, name: "Calendar " + i, color: "#3a7", read_enabled: i % 2 === 0, writable: true,
      access_role: "owner", is_default_write_target: i === 0 });
  return out;
}
function makeEvents(n) {
  const out = [];
  const start = Date.UTC(2026, 0, 5);
  for (let i = 0; i < n; i++) {
    const at = start + (i % 14) * 86400000 + ((i * 7919) % 1440) * 60000;
    out.push({ id: "ev-" + i, title: "Event number " + i, start_at: new Date(at).toISOString(),
      end_at: new Date(at + 3600000).toISOString(), all_day: false, calendar_id: "cal-" + (i % 6), status: "confirmed" });
  }
  return out;
}

const scenarios = {
  // Ticking one box: the replica marks the task completed and the list loses one row.
  taskComplete(n, rounds) {
    let tasks = makeTasks(n);
    const props = (t) => ({ tasks: t, orphans: [], allTasks: new Map(t.map((x) => [x.id, x])), onComplete: noop, onDismiss: noop });
    const m = mount(h(TaskList, props(tasks)));
    const ms = run(rounds, (r) => {
      const k = tasks.findIndex((t, i) => i >= (r * 97) % n && t.status === "open");
      const next = tasks.slice();
      next[k] = { ...next[k], status: "completed" };
      tasks = next;
      return timed(m.host, () => m.root.render(h(TaskList, props(next))));
    });
    m.done();
    return ms;
  },
  // A feed page of n task changes reaching a replica of 4n tasks while the task list, the rules
  // editor and the accounts view are all drawn from it (each follows the replica's lists).
  replicaPage(n, rounds) {
    const store = new SyncStore();
    const base = makeTasks(4 * n).map((t) => ({ entity_type: "task", id: t.id, op: "upsert", data: t }));
    store.applyChanges(base);
    let lists = deriveLists(store.getState().entities);
    const draw = () => h("div", null,
      h(TaskList, { tasks: lists.tasks, orphans: lists.orphans, allTasks: store.getState().entities.task, onComplete: noop, onDismiss: noop }),
      h(TriggerRulesEditor, { rules: lists.rules, calendars: lists.calendars, onCreate: resolved(true), onToggle: noop, onDelete: noop, onTest: resolved([]) }),
      h(AccountsView, { notice: null, accounts: lists.accounts, writes: [], eventTitle: () => "an event", onConnect: resolved({ ok: false, message: "x" }), onSync: noop, onDisconnect: resolved({ ok: true }), onDecide: resolved({ ok: true }) }));
    const m = mount(draw());
    const ms = run(Math.max(5, Math.round(rounds / 2)), (r) => {
      const page = [];
      for (let k = 0; k < n; k++) {
        const c = base[(k * 4 + r) % base.length];
        page.push({ ...c, data: { ...c.data, title: c.data.title + " " + r } });
      }
      return timed(m.host, () => {
        store.applyChanges(page);
        lists = deriveLists(store.getState().entities, lists);
        m.root.render(draw());
      });
    });
    const rows = m.host.querySelectorAll("ul.tasks li").length;
    m.done();
    return { ms, rows };
  },
  // A keystroke in the connect form with n/10 accounts and n undelivered changes; the agenda holds n events.
  accountsKeystroke(n, rounds) {
    const agenda = makeEvents(n);
    const replica = new Map();
    const writes = [];
    for (let i = 0; i < n; i++) writes.push({ id: "w-" + i, kind: "update", state: i % 2 ? "conflict" : "failed", event_id: "ev-" + ((i * 7) % n), error: { message: "refused" } });
    const accounts = [];
    for (let i = 0; i < n / 10; i++) accounts.push({ id: "a-" + i, provider: "caldav", display_name: "Account " + i, status: "active", last_synced_at: "2026-01-05T10:00:00Z" });
    const eventTitle = (id) => eventTitleOf(id, replica, agenda);
    const m = mount(h(AccountsView, { notice: null, accounts, writes, eventTitle, onConnect: resolved({ ok: false, message: "x" }), onSync: noop, onDisconnect: resolved({ ok: true }), onDecide: resolved({ ok: true }) }));
    const select = m.host.querySelector("select");
    flushSync(() => { select.value = "ics"; select.dispatchEvent(new Event("change", { bubbles: true })); });
    const input = m.host.querySelector('input[placeholder="https://…/calendar.ics"]');
    const ms = run(rounds, (r) => type(m.host, input, "https://x/" + r));
    m.done();
    return ms;
  },
  // Switching one Read box in a table of n calendars (the replica hands a new list).
  calendarsSwitch(n, rounds) {
    let cals = makeCalendars(n);
    const props = (c) => ({ calendars: c, onRead: noop, onWritable: noop, onDefault: noop });
    const m = mount(h(CalendarsTable, props(cals)));
    const ms = run(rounds, (r) => {
      const k = (r * 13) % n;
      const next = cals.slice();
      next[k] = { ...next[k], read_enabled: !next[k].read_enabled };
      cals = next;
      return timed(m.host, () => m.root.render(h(CalendarsTable, props(next))));
    });
    m.done();
    return ms;
  },
  // A keystroke in the task title with n rules (each limited to two of n/2 calendars).
  rulesKeystroke(n, rounds) {
    const calendars = makeCalendars(n / 2);
    const rules = [];
    for (let i = 0; i < n; i++) rules.push({ id: "r-" + i, name: "Rule " + i, active: i % 2 === 0, match: { keywords: ["doctor", "k" + i] }, tasks: [{ title: "Prep " + i, lead_time: "P14D" }], calendar_ids: ["cal-" + ((i * 2) % (n / 2)), "cal-" + ((i * 3) % (n / 2))] });
    const m = mount(h(TriggerRulesEditor, { rules, calendars, onCreate: resolved(true), onToggle: noop, onDelete: noop, onTest: resolved([]) }));
    const input = m.host.querySelector('input[aria-label="Task title"]');
    const ms = run(rounds, (r) => type(m.host, input, "Prep " + r));
    m.done();
    return ms;
  },
  // A keystroke in the task title while a preview of n*20 matches is shown.
  previewKeystroke(n, rounds) {
    const matches = [];
    for (let i = 0; i < n * 20; i++) matches.push({ event: { id: "ev-" + i, title: "Event " + i }, would_create: [{ title: "Prep", already_exists: i % 3 === 0 }] });
    let answer;
    const m = mount(h(TriggerRulesEditor, { rules: [], calendars: [], onCreate: resolved(true), onToggle: noop, onDelete: noop, onTest: () => new Promise((r) => (answer = r)) }));
    type(m.host, m.host.querySelector('input[aria-label="Keywords"]'), "doctor");
    const input = m.host.querySelector('input[aria-label="Task title"]');
    type(m.host, input, "Prep");
    flushSync(() => m.host.querySelectorAll("button")[0].click());
    return new Promise((resolve) => setTimeout(() => { flushSync(() => answer(matches)); setTimeout(() => {
      const ms = run(rounds, (r) => type(m.host, input, "Prep " + r));
      const rows = m.host.querySelectorAll('ul[aria-label="Preview"] li').length;
      m.done();
      resolve({ ms, rows });
    }, 0); }, 0));
  },
  // A keystroke in the search field while an agenda result of n events is shown.
  searchKeystroke(n, rounds) {
    const items = makeEvents(n);
    const api = { GET: () => Promise.resolve({ data: { items }, response: { status: 200 } }) };
    const props = { open: true, api, calendars: makeCalendars(6), timeZone: "UTC", onClose: noop, onOpenEvent: noop };
    const m = mount(h(SearchOverlay, props));
    const input = m.host.querySelector("input");
    type(m.host, input, "this week");
    return new Promise((resolve) => {
      const wait = () => {
        if (m.host.querySelectorAll(".results li").length < n) return setTimeout(wait, 20);
        const ms = run(rounds, (r) => type(m.host, input, "this week " + "x".repeat(1 + (r % 5))));
        m.done();
        resolve({ ms });
      };
      wait();
    });
  },
  // The free slots of one week holding n events.
  freeSlots(n, rounds) {
    const from = "2026-01-05T00:00:00.000Z", to = "2026-01-12T00:00:00.000Z";
    const events = [];
    for (let i = 0; i < n; i++) {
      const at = Date.parse(from) + ((i * 7919) % (7 * 1440)) * 60000;
      events.push({ status: "confirmed", start_at: new Date(at).toISOString(), end_at: new Date(at + 20 * 60000).toISOString() });
    }
    return run(rounds, () => {
      const t0 = performance.now();
      for (let k = 0; k < 10; k++) findFreeSlots(events, from, to, 15, "Europe/Berlin", null);
      return (performance.now() - t0) / 10;
    });
  },
  // Reading one search line against n calendars.
  parseWithCalendars(n, rounds) {
    const calendars = makeCalendars(n).map((c) => ({ id: c.id, name: c.name }));
    return run(rounds, (r) => {
      const t0 = performance.now();
      for (let k = 0; k < 10; k++)
        parseQuery("find 1h free on Calendar 7+Calendar " + (r % 40) + " thursday", { now: "2026-01-05T10:00:00Z", timeZone: "Europe/Berlin", calendars });
      return (performance.now() - t0) / 10;
    });
  },
};

window.runScenario = async (name, n, rounds) => {
  const out = await scenarios[name](n, rounds);
  return typeof out === "number" ? { ms: out } : out;
};
window.benchReady = true;
`;

interface Scenario {
  name: string;
  small: number;
  large: number;
  /** The figure's words, given the large size. */
  what: (n: string) => string;
  /** A keystroke or one switch: the user waits for it, so it has a frame's budget. */
  frame?: boolean;
}

const SCENARIOS: Scenario[] = [
  { name: "taskComplete", small: 2000, large: 20000, what: (n) => `one task completed among ${n} tasks` },
  {
    name: "replicaPage",
    small: 500,
    large: 5000,
    what: (n) => `a feed page of ${n} task changes, tasks, rules and accounts drawn`,
  },
  {
    name: "accountsKeystroke",
    small: 200,
    large: 2000,
    what: (n) => `a keystroke in the accounts form beside ${n} undelivered changes`,
    frame: true,
  },
  {
    name: "calendarsSwitch",
    small: 50,
    large: 500,
    what: (n) => `one switch in a table of ${n} calendars`,
    frame: true,
  },
  {
    name: "rulesKeystroke",
    small: 100,
    large: 1000,
    what: (n) => `a keystroke in the rules form beside ${n} rules`,
    frame: true,
  },
  {
    name: "previewKeystroke",
    small: 100,
    large: 1000,
    what: (n) => `a keystroke in the rules form beside a preview of ${n}×20 matches`,
    frame: true,
  },
  {
    name: "searchKeystroke",
    small: 2000,
    large: 20000,
    what: (n) => `a search keystroke while ${n} events are shown`,
    frame: true,
  },
  { name: "freeSlots", small: 200, large: 2000, what: (n) => `free slots of a week holding ${n} events` },
  { name: "parseWithCalendars", small: 50, large: 500, what: (n) => `one search line read against ${n} calendars` },
];

/** Small and large sizes alternate this many times; each figure is the median of its turns. */
const TURNS = 3;
const FRAME_MS = 16;
const MAX_RATIO = 1.5;

const middle = (xs: number[]) => xs.slice().sort((x, y) => x - y)[Math.floor(xs.length / 2)];

async function main() {
  const site = await serveBenchPage("bench-view-scale", entry);
  const browser = await launchBrowser();
  const rows: Array<{ figure: string; value: string; goal?: string; met?: boolean }> = [];
  let allMet = true;
  try {
    const only = process.env.SCENARIO;
    for (const { name, small, large, what, frame } of SCENARIOS) {
      if (only && only !== name) continue;
      const page = await browser.newPage({ viewport: { width: 1100, height: 760 } });
      const errors: string[] = [];
      page.on("pageerror", (e) => errors.push(String(e)));
      await page.goto(site.url + "/");
      await page.waitForFunction(() => (window as unknown as { benchReady?: boolean }).benchReady === true);
      const at = async (n: number) =>
        (
          (await page.evaluate(([s, c, r]) => (window as any).runScenario(s, c, r), [name, n, ROUNDS] as const)) as {
            ms: number;
          }
        ).ms;
      // PROFILE=1: the functions that cost most at the large size, by their own time.
      const profile = process.env.PROFILE ? await page.context().newCDPSession(page) : null;
      const smalls: number[] = [];
      const larges: number[] = [];
      for (let turn = 0; turn < TURNS; turn++) {
        smalls.push(await at(small));
        if (profile && turn === 0) {
          await profile.send("Profiler.enable");
          await profile.send("Profiler.start");
        }
        larges.push(await at(large));
        if (profile && turn === 0) printProfile(await profile.send("Profiler.stop"));
      }
      if (errors.length) throw new Error("page errors: " + errors.join("; "));
      const [a, b] = [middle(smalls), middle(larges)];
      const ratio = b / large / (a / small);
      const count = large.toLocaleString("en-US");
      console.log(
        `${what(count)}: ${a.toFixed(2)} ms at ${small.toLocaleString("en-US")}, ${b.toFixed(2)} ms at ${count}; per-record ratio ${ratio.toFixed(2)} (medians of ${TURNS} turns of ${ROUNDS} rounds)`,
      );
      const ratioMet = ratio <= MAX_RATIO;
      const frameMet = !frame || b < FRAME_MS;
      allMet &&= ratioMet && frameMet;
      rows.push({
        figure: `per-record cost, ${count} over ${small.toLocaleString("en-US")}: ${what(count)}`,
        value: ratio.toFixed(2),
        goal: `<= ${MAX_RATIO}`,
        met: ratioMet,
      });
      rows.push({
        figure: what(count),
        value: `${b.toFixed(2)} ms median`,
        ...(frame ? { goal: `< ${FRAME_MS} ms median`, met: frameMet } : {}),
      });
      await page.close();
    }
  } finally {
    await browser.close();
    await site.close();
  }
  console.log(`goals: ${allMet ? "met" : "missed"}`);
  console.log("BENCH-RESULT " + JSON.stringify({ bench: "view-scale", rows }));
}

function printProfile({ profile: p }: { profile: any }) {
  const own = new Map<string, number>();
  const nodes = new Map<number, any>(p.nodes.map((node: any) => [node.id, node]));
  (p.samples as number[]).forEach((id, i) => {
    const { functionName, url, lineNumber } = nodes.get(id).callFrame;
    const key = `${functionName || "(anonymous)"} ${url.split("/").pop()}:${lineNumber}`;
    own.set(key, (own.get(key) ?? 0) + (p.timeDeltas[i] ?? 0));
  });
  for (const [key, us] of [...own].sort((x, y) => y[1] - x[1]).slice(0, 20))
    console.log(`  ${(us / 1000).toFixed(1).padStart(8)} ms  ${key}`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
