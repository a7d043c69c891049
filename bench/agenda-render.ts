// Render cost of the agenda (2,000 events over 14 days) and the task list (2,000 tasks) in Chromium:
// the first render, and a re-render after one record changes.
// Run: npx tsx bench/agenda-render.ts [rounds]
// Goal: a one-record change re-renders in under one frame (16 ms) on this machine.
import { join } from "node:path";
import { launchBrowser } from "../testing/browser";
import { repo, serveBenchPage } from "./lib/bench-page";

const ROUNDS = Number(process.argv[2] ?? 45);
const COUNT = 2000;
const FRAME_MS = 16;

// The page: renders the real views with React in production mode and times each commit,
// including the layout it forces, with performance.now().
const entry = `
import { createElement as h } from "react";
import { createRoot } from "react-dom/client";
import { flushSync } from "react-dom";
import { AgendaList, groupAgenda, formatEventTime } from ${JSON.stringify(join(repo, "src/agenda/agenda-list"))};
import { TaskList } from ${JSON.stringify(join(repo, "src/agenda/task-list"))};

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

window.runBench = (n, rounds) => {
  const result = {};

  // Agenda: each fetch of the window hands fresh objects for every event.
  {
    const firsts = [];
    let host, root, events;
    for (let r = 0; r < 5; r++) {
      host?.remove(); root?.unmount();
      host = document.createElement("div"); document.body.append(host);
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
  {
    const firsts = [];
    let host, root, tasks;
    for (let r = 0; r < 5; r++) {
      host?.remove(); root?.unmount();
      host = document.createElement("div"); document.body.append(host);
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
`;

async function main() {
  const site = await serveBenchPage("bench-agenda", entry);
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage({ viewport: { width: 1100, height: 760 } });
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.goto(site.url + "/");
    await page.waitForFunction(() => (window as unknown as { benchReady?: boolean }).benchReady === true);
    const r = (await page.evaluate(
      ([n, rounds]) => (window as unknown as { runBench: (n: number, r: number) => unknown }).runBench(n, rounds),
      [COUNT, ROUNDS] as const,
    )) as Record<string, unknown>;
    if (errors.length) throw new Error("page errors: " + errors.join("; "));

    type S = { median: number; p95: number; max: number };
    const f = (x: number) => x.toFixed(2).padStart(8);
    const line = (name: string, s: S) =>
      console.log(`${name.padEnd(44)} median ${f(s.median)} ms  p95 ${f(s.p95)} ms  max ${f(s.max)} ms`);
    console.log(
      `agenda: ${r.agendaRows} rows in ${r.agendaSections} day sections; tasks: ${r.taskRows} open rows; ${ROUNDS} rounds`,
    );
    console.log(`${"agenda first render (cold)".padEnd(44)} ${f(r.agendaFirstColdMs as number)} ms`);
    line("agenda first render (warm)", r.agendaFirstWarm as S);
    line("  of which sorting and grouping alone", r.agendaGrouping as S);
    line("  of which 2,000 time labels alone", r.agendaTimeLabels as S);
    line("agenda re-render, refetch with one changed", r.agendaRefetchOneChanged as S);
    line("agenda re-render, one object replaced", r.agendaOneReplaced as S);
    console.log(`${"task list first render (cold)".padEnd(44)} ${f(r.tasksFirstColdMs as number)} ms`);
    line("task list first render (warm)", r.tasksFirstWarm as S);
    line("task list re-render, one task changed", r.tasksOneChanged as S);
    const worst = Math.max(
      (r.agendaRefetchOneChanged as S).median,
      (r.agendaOneReplaced as S).median,
      (r.tasksOneChanged as S).median,
    );
    console.log(
      `one-record re-render goal (< ${FRAME_MS} ms median): ${worst < FRAME_MS ? "met" : "missed"} (${worst.toFixed(2)} ms)`,
    );
    const ms = (s: S) => `${s.median.toFixed(2)} ms median, p95 ${s.p95.toFixed(2)} ms`;
    const goal = `< ${FRAME_MS} ms median`;
    const row = (figure: string, s: S) => ({ figure, value: ms(s), goal, met: s.median < FRAME_MS });
    console.log(
      "BENCH-RESULT " +
        JSON.stringify({
          bench: "agenda-render",
          rows: [
            row(
              `agenda re-render, refetch with one of ${COUNT.toLocaleString("en-US")} changed`,
              r.agendaRefetchOneChanged as S,
            ),
            row("agenda re-render, one object replaced", r.agendaOneReplaced as S),
            row(`task list re-render, one of ${COUNT.toLocaleString("en-US")} tasks changed`, r.tasksOneChanged as S),
            {
              figure: `agenda first render, ${COUNT.toLocaleString("en-US")} events (warm)`,
              value: ms(r.agendaFirstWarm as S),
            },
          ],
        }),
    );
  } finally {
    await browser.close();
    await site.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
