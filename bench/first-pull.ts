// The first pull of a session with many events in the agenda window, as users meet it: the built
// app in Chromium, signed in against the in-memory planning server, from the page's load to the
// status "live" and to the agenda showing every event of the window; at 10,000 and 50,000 events,
// interleaved round by round. Every feed page moves the cursor; the frame must not read the whole
// window again for each of them.
// Run: npx tsx bench/first-pull.ts [rounds]   (RIZORI_DIST: default dist/)
// Goal: live within 10 s at 50,000 events, and the time per event at 50,000 within 1.5x of that
// at 10,000 (time to live linear in the records).
import { launchBrowser } from "../testing/browser";
import { closeAppSite, openApp } from "../testing/app-page";
import { startPlanningServer, type PlanningServer } from "../testing/planning-server";
import { workCalendar } from "./lib/seed";

const ROUNDS = Number(process.argv[2] ?? 3);
const SIZES = [10_000, 50_000];
const LIVE_GOAL_S = 10;
const RATIO_GOAL = 1.5;

function seedEvents(n: number) {
  const midnight = new Date();
  midnight.setHours(0, 0, 0, 0);
  const span = 14 * 86_400_000 - 3_600_000;
  return Array.from({ length: n }, (_, i) => {
    const start = midnight.getTime() + 60_000 + Math.floor((i / n) * span);
    return {
      id: `ev-${i}`,
      title: `Event number ${i}`,
      start_at: new Date(start).toISOString(),
      end_at: new Date(start + 1_800_000).toISOString(),
      all_day: false,
      calendar_id: "cal-1",
    };
  });
}

// An account and a read calendar: the set-up steps are done, so the frame stays on the agenda.
const account = {
  id: "acc-1",
  provider: "ics" as const,
  display_name: "Work feed",
  external_account_id: "work",
  status: "active" as const,
  last_synced_at: null,
};

interface Round {
  liveS: number;
  agendaS: number;
  agendaReads: number;
  pages: number;
}

async function oneRound(browser: Awaited<ReturnType<typeof launchBrowser>>, server: PlanningServer, n: number) {
  const before = server.requests.length;
  const started = performance.now();
  const app = await openApp(browser, server, { noWait: true });
  try {
    const { page } = app;
    await page.waitForFunction(() => document.querySelector(".status")?.textContent === "live", null, {
      timeout: 300_000,
      polling: 20,
    });
    const liveS = (performance.now() - started) / 1000;
    await page.waitForFunction((count) => document.querySelectorAll(".agenda li").length >= count, n, {
      timeout: 300_000,
      polling: 100,
    });
    const agendaS = (performance.now() - started) / 1000;
    // The log holds the browser's CORS pre-flights too.
    const seen = server.requests.slice(before).filter((r) => r.method === "GET");
    return {
      liveS,
      agendaS,
      agendaReads: seen.filter((r) => r.path === "/v1/events").length,
      pages: seen.filter((r) => r.path === "/v1/sync").length,
    };
  } finally {
    await app.close();
  }
}

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function main() {
  const servers = new Map<number, PlanningServer>();
  for (const n of SIZES)
    servers.set(
      n,
      await startPlanningServer({ seed: { accounts: [account], calendars: [workCalendar], events: seedEvents(n) } }),
    );
  const browser = await launchBrowser();
  const results = new Map<number, Round[]>();
  try {
    // One round of each first, so the page's code and the server are warm.
    for (const n of SIZES) await oneRound(browser, servers.get(n)!, n);
    for (let round = 0; round < ROUNDS; round++) {
      for (const n of round % 2 ? [...SIZES].reverse() : SIZES) {
        const r = await oneRound(browser, servers.get(n)!, n);
        results.set(n, [...(results.get(n) ?? []), r]);
        console.log(
          `round ${round + 1}, ${n} events: live ${r.liveS.toFixed(2)} s, agenda shown ${r.agendaS.toFixed(2)} s, ` +
            `${r.pages} feed pages, ${r.agendaReads} agenda reads`,
        );
      }
    }
  } finally {
    await browser.close();
    await closeAppSite();
    for (const s of servers.values()) await s.close();
  }
  const med = (n: number, key: keyof Round) => median(results.get(n)!.map((r) => r[key]));
  const [small, large] = SIZES;
  const live = med(large, "liveS");
  const perRecord = (n: number) => med(n, "liveS") / n;
  const ratio = perRecord(large) / perRecord(small);
  const rows = [];
  for (const n of SIZES) {
    const count = n.toLocaleString("en-US");
    rows.push({
      figure: `first pull, ${count} events in the agenda window: page load to live (s, median)`,
      value: `${med(n, "liveS").toFixed(2)} s (agenda shown ${med(n, "agendaS").toFixed(2)} s; ${med(n, "pages")} feed pages, ${med(n, "agendaReads")} agenda reads)`,
      ...(n === large ? { goal: `< ${LIVE_GOAL_S} s`, met: live < LIVE_GOAL_S } : {}),
    });
  }
  rows.push({
    figure: `first pull, time to live per event, ${large.toLocaleString("en-US")} / ${small.toLocaleString("en-US")}`,
    value: Number(ratio.toFixed(2)),
    goal: `<= ${RATIO_GOAL}`,
    met: ratio <= RATIO_GOAL,
  });
  console.log(
    `live at ${large}: ${live.toFixed(2)} s (goal < ${LIVE_GOAL_S} s); per-event ratio ${ratio.toFixed(2)} (goal <= ${RATIO_GOAL})`,
  );
  console.log("BENCH-RESULT " + JSON.stringify({ bench: "first-pull", rows }));
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
