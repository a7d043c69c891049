// Render cost of the agenda (2,000 and 20,000 events over 14 days) and the task list (2,000 tasks)
// as users meet them: the app's own stylesheet, inside the frame's columns at 1100 x 760, in
// Chromium and in a real WebKitGTK window (our minimal window under Xvfb, with the app's web-process
// settings). Each round changes one record and times the commit and the layout it forces.
// Run: npx tsx bench/agenda-render.ts [rounds]
// Goal: a one-event change of the agenda lays out and renders in < 16 ms median at 2,000 rows and
// < 50 ms at 20,000, in both engines; a one-task change in < 16 ms.
import { createServer } from "node:http";
import { join } from "node:path";
import { launchBrowser } from "../testing/browser";
import { Session, XServer, waitFor } from "../testing/desktop-harness";
import { FRAME_PAGE, repo, serveBenchPage } from "./lib/bench-page";
import { APP_WEB_PROCESS_ENV, LIKE_APP_ARG, buildMinimalWindow } from "./lib/webkit-window";

const ROUNDS = Number(process.argv[2] ?? 45);
const COUNTS = [2000, 20000];
const TASKS = 2000;
/** The goal of a one-record change, by agenda rows. */
const GOAL_MS: Record<number, number> = { 2000: 16, 20000: 50 };
const FRAME_MS = 16;

// The page: renders the real views with React in production mode and times each commit,
// including the layout it forces, with performance.now().
const entry = `
import { createElement as h } from "react";
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import { AgendaList, groupAgenda, formatEventTime } from ${JSON.stringify(join(repo, "src/agenda/agenda-list"))};
import { TaskList } from ${JSON.stringify(join(repo, "src/agenda/task-list"))};
${FRAME_PAGE}
const noop = () => {};
const DAY = 86400000;

function makeEvents(n) {
  const start = Date.UTC(2026, 0, 5);
  const out = [];
  for (let i = 0; i < n; i++) {
    const day = i % 14;
    const allDay = i % 25 === 0;
    const at = start + day * DAY + ((i * 7919) % 1440) * 60000;
    out.push({
      id: "ev-" + i, title: "Event number " + i, location: null,
      start_at: new Date(allDay ? start + day * DAY : at).toISOString(),
      end_at: new Date(at + 3600000).toISOString(),
      all_day: allDay, start_date: allDay ? new Date(start + day * DAY).toISOString().slice(0, 10) : null,
      calendar_id: "cal-" + (i % 6), dependency_count: i % 9 === 0 ? 2 : 0,
    });
  }
  // the server's order is not the list's order
  return out.sort((a, b) => (a.id.length * 31 + a.title.length) % 7 - (b.id.length * 31 + b.title.length) % 7);
}

function makeTasks(n) {
  const out = [];
  for (let i = 0; i < n; i++) {
    out.push({
      id: "task-" + i, title: "Task number " + i, status: i % 10 === 0 ? "completed" : "open",
      deadline: i % 3 === 0 ? null : new Date(Date.UTC(2026, 0, 5) + ((i * 104729) % (30 * 1440)) * 60000).toISOString(),
      has_orphaned_dependency: i % 50 === 0,
    });
  }
  return out;
}

const calendars = new Map();
for (let c = 0; c < 6; c++) calendars.set("cal-" + c, { id: "cal-" + c, name: "C" + c, color: "#" + (c + 3) + "a" + c + "f" + c + "0" });

function timed(host, fn) {
  const t0 = performance.now();
  flushSync(fn);
  void host.offsetHeight;
  return performance.now() - t0;
}

function stats(xs) {
  const s = xs.slice().sort((a, b) => a - b);
  const at = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { median: at(0.5), p95: at(0.95), max: s[s.length - 1] };
}

// The first rounds warm the engine up and are left out of the figures.
const WARM_UP = 5;
function measured(xs) {
  return stats(xs.slice(WARM_UP));
}

window.runBench = (n, rounds, withTasks) => {
  const result = {};

  // Agenda: each fetch of the window hands fresh objects for every event.
  {
    const firsts = [];
    let host, root, events;
    for (let r = 0; r < 5; r++) {
      host?.remove(); root?.unmount();
      host = document.createElement("div"); main.append(host);
      root = createRoot(host);
      events = makeEvents(n);
      const ev = events;
      firsts.push(timed(host, () => root.render(h(AgendaList, { events: ev, calendars, onSelect: noop }))));
    }
    const refetch = [];
    const sameObjects = [];
    for (let r = 0; r < rounds; r++) {
      const next = events.map((e) => ({ ...e }));
      const k = (r * 613) % n;
      next[k] = { ...next[k], title: next[k].title + " (changed " + r + ")" };
      refetch.push(timed(host, () => root.render(h(AgendaList, { events: next, calendars, onSelect: noop }))));
      events = next;
      const kept = events.slice();
      const j = (r * 277) % n;
      kept[j] = { ...kept[j], dependency_count: (kept[j].dependency_count ?? 0) + 1 };
      sameObjects.push(timed(host, () => root.render(h(AgendaList, { events: kept, calendars, onSelect: noop }))));
      events = kept;
    }
    // One event moved to another time: the window is grouped again.
    const moved = [];
    for (let r = 0; r < rounds; r++) {
      const next = events.map((e) => ({ ...e }));
      const k = (r * 433) % n;
      if (!next[k].all_day) next[k] = { ...next[k], start_at: new Date(Date.parse(next[k].start_at) + 3600000).toISOString() };
      moved.push(timed(host, () => root.render(h(AgendaList, { events: next, calendars, onSelect: noop }))));
      events = next;
    }
    result.agendaOneMoved = measured(moved);
    const grouping = [];
    const formatting = [];
    for (let r = 0; r < 10; r++) {
      let t0 = performance.now();
      groupAgenda(events);
      grouping.push(performance.now() - t0);
      t0 = performance.now();
      for (const e of events) formatEventTime(e);
      formatting.push(performance.now() - t0);
    }
    result.agendaGrouping = stats(grouping);
    result.agendaTimeLabels = stats(formatting);
    result.agendaRows = host.querySelectorAll("li").length;
    result.agendaSections = host.querySelectorAll("section").length;
    result.agendaFirstColdMs = firsts[0];
    result.agendaFirstWarm = stats(firsts.slice(1));
    result.agendaRefetchOneChanged = measured(refetch);
    result.agendaOneReplaced = measured(sameObjects);
    root.unmount(); host.remove();
  }

  // Tasks: the replica replaces one record and keeps every other object.
  if (withTasks) {
    const firsts = [];
    let host, root, tasks;
    for (let r = 0; r < 5; r++) {
      host?.remove(); root?.unmount();
      host = document.createElement("div"); main.append(host);
      root = createRoot(host);
      tasks = makeTasks(n);
      const t = tasks;
      const all = new Map(t.map((x) => [x.id, x]));
      firsts.push(timed(host, () => root.render(h(TaskList, { tasks: t, orphans: [], allTasks: all, onComplete: noop, onDismiss: noop }))));
    }
    const changes = [];
    for (let r = 0; r < rounds; r++) {
      const next = tasks.slice();
      const k = (r * 389) % n;
      next[k] = { ...next[k], title: next[k].title + " (changed " + r + ")" };
      const all = new Map(next.map((x) => [x.id, x]));
      changes.push(timed(host, () => root.render(h(TaskList, { tasks: next, orphans: [], allTasks: all, onComplete: noop, onDismiss: noop }))));
      tasks = next;
    }
    result.taskRows = host.querySelectorAll("ul.tasks li").length;
    result.tasksFirstColdMs = firsts[0];
    result.tasksFirstWarm = stats(firsts.slice(1));
    result.tasksOneChanged = measured(changes);
    root.unmount(); host.remove();
  }
  return result;
};
window.benchReady = true;

// In the WebKitGTK window nothing drives the page: it reads its run from its address and posts
// the figures back.
const asked = new URLSearchParams(location.search);
if (asked.has("report")) {
  setTimeout(() => {
    let body;
    try {
      body = JSON.stringify(window.runBench(Number(asked.get("n")), Number(asked.get("rounds")), false));
    } catch (e) {
      body = JSON.stringify({ error: String(e) });
    }
    fetch(asked.get("report"), { method: "POST", body });
  }, 500);
}
`;

type S = { median: number; p95: number; max: number };
type Figures = Record<string, unknown>;

/** Rounds for a size: fewer at 20,000 rows, where one first render takes a while. */
const roundsFor = (n: number) => (n > 5000 ? Math.max(15, Math.round(ROUNDS / 3)) : ROUNDS);

async function inChromium(url: string): Promise<Map<number, Figures>> {
  const browser = await launchBrowser();
  const out = new Map<number, Figures>();
  try {
    for (const n of COUNTS) {
      const page = await browser.newPage({ viewport: { width: 1100, height: 760 } });
      const errors: string[] = [];
      page.on("pageerror", (e) => errors.push(String(e)));
      await page.goto(url + "/");
      await page.waitForFunction(() => (window as unknown as { benchReady?: boolean }).benchReady === true);
      const r = (await page.evaluate(
        ([count, rounds, tasks]) =>
          (window as unknown as { runBench: (n: number, r: number, t: boolean) => unknown }).runBench(
            count,
            rounds,
            tasks,
          ),
        [n, roundsFor(n), n === TASKS] as const,
      )) as Figures;
      if (errors.length) throw new Error("page errors: " + errors.join("; "));
      out.set(n, r);
      await page.close();
    }
  } finally {
    await browser.close();
  }
  return out;
}

/** The same page in a WebKitGTK window under Xvfb; the page posts its figures to a loopback address. */
async function inWebKitGtk(url: string): Promise<Map<number, Figures>> {
  const window = buildMinimalWindow();
  const reports: Figures[] = [];
  const collector = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      if (req.method === "POST") reports.push(JSON.parse(body) as Figures);
      res.writeHead(204, { "access-control-allow-origin": "*" }).end();
    });
  });
  await new Promise<void>((r) => collector.listen(0, "127.0.0.1", r));
  const addr = collector.address();
  const report = `http://127.0.0.1:${typeof addr === "object" && addr ? addr.port : 0}/result`;
  const x = await XServer.start();
  const session = await Session.start(x, APP_WEB_PROCESS_ENV);
  const out = new Map<number, Figures>();
  try {
    for (const n of COUNTS) {
      const query = new URLSearchParams({ n: String(n), rounds: String(roundsFor(n)), report });
      const run = session.spawn(window, [LIKE_APP_ARG, `${url}/?${query}`]);
      const r = (await waitFor(`the WebKitGTK figures at ${n} rows`, () => reports.shift(), 600_000)) as Figures;
      run.signal("SIGTERM");
      await run.exited;
      if (typeof r.error === "string") throw new Error(`WebKitGTK page: ${r.error}`);
      out.set(n, r);
    }
  } finally {
    await session.stop();
    await x.stop();
    await new Promise<void>((r) => collector.close(() => r()));
  }
  return out;
}

async function main() {
  const site = await serveBenchPage("bench-agenda", entry);
  let chromium: Map<number, Figures>;
  let webkit: Map<number, Figures>;
  try {
    chromium = await inChromium(site.url);
    webkit = await inWebKitGtk(site.url);
  } finally {
    await site.close();
  }
  const f = (x: number) => x.toFixed(2).padStart(8);
  const line = (name: string, s: S) =>
    console.log(`  ${name.padEnd(44)} median ${f(s.median)} ms  p95 ${f(s.p95)} ms  max ${f(s.max)} ms`);
  const ms = (s: S) => `${s.median.toFixed(2)} ms median, p95 ${s.p95.toFixed(2)} ms`;
  const rows: Array<{ figure: string; value: string; goal?: string; met?: boolean }> = [];
  let allMet = true;
  for (const [engine, results] of [
    ["Chromium", chromium],
    ["WebKitGTK", webkit],
  ] as const) {
    for (const n of COUNTS) {
      const r = results.get(n)!;
      const count = n.toLocaleString("en-US");
      const goalMs = GOAL_MS[n];
      console.log(
        `${engine}, ${r.agendaRows} agenda rows in ${r.agendaSections} day sections, ${roundsFor(n)} rounds:`,
      );
      console.log(`  ${"agenda first render (cold)".padEnd(44)} ${f(r.agendaFirstColdMs as number)} ms`);
      line("agenda first render (warm)", r.agendaFirstWarm as S);
      line("  of which sorting and grouping alone", r.agendaGrouping as S);
      line("  of which the time labels alone", r.agendaTimeLabels as S);
      line("agenda re-render, refetch with one changed", r.agendaRefetchOneChanged as S);
      line("agenda re-render, one object replaced", r.agendaOneReplaced as S);
      line("agenda re-render, one event moved", r.agendaOneMoved as S);
      const goal = `< ${goalMs} ms median`;
      for (const [what, key] of [
        [`refetch with one of ${count} changed`, "agendaRefetchOneChanged"],
        [`one of ${count} objects replaced`, "agendaOneReplaced"],
        [`one of ${count} events moved to another time`, "agendaOneMoved"],
      ] as const) {
        const s = r[key] as S;
        allMet &&= s.median < goalMs;
        rows.push({ figure: `agenda re-render, ${engine}, ${what}`, value: ms(s), goal, met: s.median < goalMs });
      }
      rows.push({
        figure: `agenda first render, ${engine}, ${count} events (warm)`,
        value: ms(r.agendaFirstWarm as S),
      });
      if (r.tasksOneChanged) {
        console.log(`  ${"task list first render (cold)".padEnd(44)} ${f(r.tasksFirstColdMs as number)} ms`);
        line("task list first render (warm)", r.tasksFirstWarm as S);
        line("task list re-render, one task changed", r.tasksOneChanged as S);
        const s = r.tasksOneChanged as S;
        allMet &&= s.median < FRAME_MS;
        rows.push({
          figure: `task list re-render, ${engine}, one of ${TASKS.toLocaleString("en-US")} tasks changed`,
          value: ms(s),
          goal: `< ${FRAME_MS} ms median`,
          met: s.median < FRAME_MS,
        });
      }
    }
  }
  console.log(`one-record re-render goals: ${allMet ? "met" : "missed"}`);
  console.log("BENCH-RESULT " + JSON.stringify({ bench: "agenda-render", rows }));
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
