// Keystroke-to-preview latency of the quick-add dialog in Chromium: the time from the input event
// of one keystroke to the rendered preview (React commit plus the layout it forces), over a corpus
// of typical lines typed one character at a time. In the same run, the grammar alone
// (previewQuickAdd, no rendering) on the same keystrokes, to show what the rendering adds.
// Run: npx tsx bench/quick-add-preview.ts [rounds]
// Goal: under 16 ms (one frame) at p99 on this machine.
import { join } from "node:path";
import { launchBrowser } from "../testing/browser";
import { repo, serveBenchPage } from "./lib/bench-page";

const ROUNDS = Number(process.argv[2] ?? 5);
const FRAME_MS = 16;

const corpus = [
  "dentist next Tue 3pm @Family",
  'Request PTO before "Doctor"',
  "buy milk tomorrow",
  "call mum tonight p1",
  "standup every weekday 9am @Work",
  "water plants every 3 days after completion",
  "pay rent on the 1st of every month #home",
  "book flights 2 weeks before “Conference” daily until done",
  "gym after my last meeting on @Work",
  "review slides friday 4:30pm !2 #launch",
  "lunch with Sam at noon next wednesday @Family+Work",
  "renew passport by end of month",
  "take out bins every other thursday evening",
  "prepare agenda 1 day and 2 hours before event:evt_01HZX9",
  "send invoice on 3/15 at 10am",
  "dentist in 2 weeks",
  "pick up kids every weekday at 3pm until June 30 @Kids",
  "quarterly report every 3 months starting next monday",
  "call plumber asap p1 nag off",
  "read chapter 4 before my first meeting tomorrow",
  'anniversary dinner on may 12 7pm @"Date Night"',
  "submit timesheet every friday 5pm for 10 weeks",
  "order cake 3 days before 'Birthday party' and print invites 1 week before 'Birthday party'",
  "stretch every 2 hours",
];

// The page: the real dialog, rendered by React in production mode, with twelve calendars.
const entry = `
import { createElement as h } from "react";
import { createRoot } from "react-dom/client";
import { QuickAddOverlay, previewQuickAdd } from ${JSON.stringify(join(repo, "src/language/quick-add-dialog"))};

const calendars = ["Family", "Work", "Kids", "Date Night", "Home", "Gym", "Travel", "School", "Birthdays", "Holidays", "Team", "Side project"]
  .map((name, i) => ({ id: "cal-" + i, name, read_enabled: true, writable: true, is_default_write_target: i === 0 }));
const noop = () => {};
const zone = "Europe/Berlin";
const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;

function stats(xs) {
  const s = xs.slice().sort((a, b) => a - b);
  const at = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { n: s.length, median: at(0.5), p99: at(0.99), max: s[s.length - 1] };
}

const host = document.createElement("div");
document.body.append(host);
const root = createRoot(host);
root.render(h(QuickAddOverlay, { open: true, calendars, timeZone: zone, onClose: noop, onCommit: noop }));

async function typeLine(input, line, times, check) {
  setValue.call(input, "");
  input.dispatchEvent(new Event("input", { bubbles: true }));
  await Promise.resolve();
  for (let i = 1; i <= line.length; i++) {
    const prefix = line.slice(0, i);
    const t0 = performance.now();
    setValue.call(input, prefix);
    input.dispatchEvent(new Event("input", { bubbles: true }));
    // A discrete event's update may be flushed in a microtask; wait for it before reading.
    await Promise.resolve();
    void host.offsetHeight;
    const t1 = performance.now();
    times.push(t1 - t0);
    if (check && prefix.trim() !== "") {
      // The timed span must hold this keystroke's render, not an earlier one.
      const title = previewQuickAdd(prefix, calendars, new Date().toISOString(), zone).parse.title || "—";
      const shown = host.querySelector("dl.qa-preview dd")?.textContent;
      if (shown !== title) throw new Error("preview not rendered for " + JSON.stringify(prefix) + ": " + shown);
    }
  }
}

window.runBench = async (corpus, rounds) => {
  await new Promise((r) => setTimeout(r, 0));
  const input = host.querySelector(".qa input");
  // Warm-up round, left out of the figures.
  for (const line of corpus) await typeLine(input, line, [], true);
  const rendered = [];
  const grammar = [];
  for (let r = 0; r < rounds; r++) {
    await typeLine(input, corpus[r % corpus.length], [], false); // keeps rounds from lining up with GC
    for (const line of corpus) {
      await typeLine(input, line, rendered, true);
      const now = new Date().toISOString();
      for (let i = 1; i <= line.length; i++) {
        const prefix = line.slice(0, i);
        if (prefix.trim() === "") continue;
        const t0 = performance.now();
        previewQuickAdd(prefix, calendars, now, zone);
        grammar.push(performance.now() - t0);
      }
    }
  }
  return { rendered: stats(rendered), grammar: stats(grammar), keystrokes: corpus.reduce((n, l) => n + l.length, 0) };
};
window.benchReady = true;
`;

async function main() {
  const site = await serveBenchPage("bench-quick-add", entry);
  const browser = await launchBrowser();
  try {
    const context = await browser.newContext({
      viewport: { width: 1100, height: 760 },
      timezoneId: "Europe/Berlin",
      locale: "en-US",
    });
    const page = await context.newPage();
    const errors: string[] = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.goto(site.url + "/");
    await page.waitForFunction(() => (window as unknown as { benchReady?: boolean }).benchReady === true);
    type S = { n: number; median: number; p99: number; max: number };
    const r = (await page.evaluate(
      ([lines, rounds]) =>
        (window as unknown as { runBench: (c: string[], r: number) => Promise<unknown> }).runBench(lines, rounds),
      [corpus, ROUNDS] as const,
    )) as { rendered: S; grammar: S; keystrokes: number };
    if (errors.length) throw new Error("page errors: " + errors.join("; "));

    const ms = (x: number) => x.toFixed(3) + " ms";
    console.log(
      `quick-add preview: ${corpus.length} lines, ${r.keystrokes} keystrokes per round, ${ROUNDS} rounds (after one warm-up round)`,
    );
    console.log(
      `  keystroke to rendered preview: n=${r.rendered.n} median ${ms(r.rendered.median)}  p99 ${ms(r.rendered.p99)}  max ${ms(r.rendered.max)}`,
    );
    console.log(
      `  grammar alone (same keystrokes): n=${r.grammar.n} median ${ms(r.grammar.median)}  p99 ${ms(r.grammar.p99)}  max ${ms(r.grammar.max)}`,
    );
    const ok = r.rendered.p99 < FRAME_MS;
    console.log(`  goal: p99 under ${FRAME_MS} ms: ${ok ? "met" : "NOT met"}`);
    const value = (s: S) => `${s.median.toFixed(2)} ms median, p99 ${s.p99.toFixed(2)} ms`;
    console.log(
      "BENCH-RESULT " +
        JSON.stringify({
          bench: "quick-add-preview",
          rows: [
            {
              figure: `quick-add keystroke to rendered preview (${r.rendered.n} keystrokes)`,
              value: value(r.rendered),
              goal: `< ${FRAME_MS} ms p99`,
              met: ok,
            },
            { figure: "quick-add grammar alone, same keystrokes", value: value(r.grammar) },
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
