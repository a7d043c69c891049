// Keystroke-to-preview latency of the quick-add dialog, on the page users see: in Chromium, the
// dialog under the app's own stylesheet (React in production mode); then in the real desktop
// window (WebKitGTK, the built executable), the app itself. In each, the time from the input
// event of one keystroke to the rendered preview (React commit plus the layout it forces), for
//   - a corpus of typical lines typed one character at a time;
//   - long lines (200 to 2,000 characters: notes with dates at either end, and runs that stress
//     the patterns), each typed over its last 20 characters;
// and a pasted megabyte, typed at its end (the field must keep answering; only its start is
// previewed), beside a bare field with the same stylesheet.
// In the same run, the grammar alone (previewQuickAdd, no rendering) on the corpus keystrokes, to
// show what the rendering adds.
// Run: npx tsx bench/quick-add-preview.ts [rounds]
// Goals: under 16 ms (one frame) at p99 for the corpus and for the lines up to 2,000 characters;
// every keystroke on the pasted megabyte under 100 ms.
import { existsSync } from "node:fs";
import { join } from "node:path";
import { clickText, signIn, startAutomatedApp } from "../testing/desktop-road-app";
import { previewQuickAdd } from "../src/language/quick-add-dialog";
import { launchBrowser } from "../testing/browser";
import { Session, XServer, appBinary } from "../testing/desktop-harness";
import { startPlanningServer } from "../testing/planning-server";
import { repo, serveBenchPage } from "./lib/bench-page";

const ROUNDS = Number(process.argv[2] ?? 5);
const FRAME_MS = 16;
const ANSWER_MS = 100;
const TYPED_AT_END = 20;

const notes = "notes on who brings what to the offsite, the rooms, the boxes and the late trains; ";
const fill = (run: string, length: number) => run.repeat(Math.ceil(length / run.length)).slice(0, length);
const longLines = [200, 500, 1000, 2000].flatMap((length) => [
  fill(notes, length - 16) + " tomorrow at 3pm",
  "call mum tomorrow at 3pm " + fill(notes, length - 25),
  "every monday at 9am " + fill(notes, length - 36) + " until 30 june 2027",
  ...["1d ", "1d     ", "1 day and 2 hours, ", "mon, ", "tomorrow at 3pm ", '"', "@a+", "the 1st "].map((run) =>
    fill(run, length),
  ),
]);
const megabyte = "call mum tomorrow " + fill(notes, (1 << 20) - 18);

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

// Pastes `text` into each named field (one input event of the whole text, as a paste delivers
// it), then times each later keystroke from its keydown to the layout forced after its input
// event, by then handled by React's listener at the root; the times go to window.keystrokes.
const PASTE_AND_TIME = `
async function pasteAndTime(fields, text) {
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
  for (const [name, input] of fields) {
    window.keystrokes[name] = [];
    setValue.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
    await Promise.resolve();
    let t0 = 0;
    input.addEventListener("keydown", () => (t0 = performance.now()), true);
    window.addEventListener("input", (e) => {
      if (e.target !== input) return;
      void document.body.offsetHeight;
      window.keystrokes[name].push(performance.now() - t0);
    });
  }
}
`;

// The page: the real dialog, rendered by React in production mode, with twelve calendars.
const entry = `
import { createElement as h } from "react";
import { createRoot } from "react-dom/client";
import { QuickAddOverlay, previewQuickAdd } from ${JSON.stringify(join(repo, "src/language/quick-add-dialog"))};
import { appStylesheet } from ${JSON.stringify(join(repo, "src/app/stylesheet"))};

const style = document.createElement("style");
style.textContent = appStylesheet;
document.head.append(style);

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

// Types line[from..] one character at a time onto line[0..from], timing each keystroke.
async function typeLine(input, line, times, check, from = 0) {
  setValue.call(input, line.slice(0, from));
  input.dispatchEvent(new Event("input", { bubbles: true }));
  await Promise.resolve();
  for (let i = from + 1; i <= line.length; i++) {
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
      if (shown !== title) throw new Error("preview not rendered for " + JSON.stringify(prefix.slice(-40)) + ": " + shown);
    }
  }
}

window.runBench = async (corpus, longLines, rounds, typedAtEnd) => {
  await new Promise((r) => setTimeout(r, 0));
  const input = host.querySelector(".qa input");
  const atEnd = (line) => Math.max(0, line.length - typedAtEnd);
  // Warm-up round, left out of the figures.
  for (const line of corpus) await typeLine(input, line, [], true);
  for (const line of longLines) await typeLine(input, line, [], true, atEnd(line));
  const rendered = [];
  const grammar = [];
  const long = [];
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
    for (const line of longLines) await typeLine(input, line, long, true, atEnd(line));
  }
  return {
    rendered: stats(rendered),
    grammar: stats(grammar),
    long: stats(long),
    keystrokes: corpus.reduce((n, l) => n + l.length, 0),
  };
};
// The pasted megabyte, then real keystrokes at its end (the browser's edit of the field, React's
// commit and the layout it forces); beside it, the baseline: a bare field with the same
// stylesheet and no React or grammar.
const bare = document.createElement("div");
bare.className = "qa";
bare.innerHTML = "<input>";
document.body.append(bare);
${PASTE_AND_TIME}
window.pasteMegabyte = async (text) => {
  window.keystrokes = {};
  await pasteAndTime([["app", host.querySelector(".qa input")], ["bare", bare.querySelector("input")]], text);
};
window.benchReady = true;
`;

// In the real desktop window (WebKitGTK), the app as users meet it: signed in against the loopback
// planning server, the quick-add dialog opened by its button, the same keystrokes timed in the
// page. Each line's final preview title is checked against the grammar, so the timed keystrokes
// did reach the preview.
const TYPE_IN_PAGE = `
const [lines] = arguments;
const input = document.querySelector(".qa-overlay .qa input");
const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
const enter = async (text) => {
  setValue.call(input, text);
  input.dispatchEvent(new Event("input", { bubbles: true }));
  await Promise.resolve();
};
return (async () => {
  const times = [];
  const titles = [];
  for (const [line, from] of lines) {
    await enter(line.slice(0, from));
    for (let i = from + 1; i <= line.length; i++) {
      const t0 = performance.now();
      await enter(line.slice(0, i));
      void document.body.offsetHeight;
      times.push(performance.now() - t0);
    }
    titles.push(document.querySelector("dl.qa-preview dd")?.textContent ?? null);
  }
  return { times, titles };
})();
`;

// The pasted megabyte in the desktop window. WebKit holds at most 524,288 characters in a text
// field and refuses keystrokes beyond them, so the megabyte only shows how much the field keeps;
// the keystrokes are timed on 500,000 characters, in the dialog's field and in a bare field with
// the same stylesheet, each from its keydown to the layout after its input event.
const DESKTOP_PASTE = 500_000;
const PASTE_IN_PAGE = `
const [megabyte, pasted] = arguments;
const bare = document.createElement("div");
bare.className = "qa";
bare.innerHTML = "<input id=bare-field>";
document.body.append(bare);
${PASTE_AND_TIME}
bare.firstChild.value = megabyte;
window.keystrokes = { held: bare.firstChild.value.length };
return pasteAndTime(
  [["app", document.querySelector(".qa-overlay .qa input")], ["bare", bare.firstChild]],
  megabyte.slice(0, pasted),
).then(() => true);
`;

async function desktopFigures(
  rounds: number,
): Promise<{ corpus: number[]; long: number[]; huge: number[]; hugeBare: number[]; held: number } | null> {
  if (!existsSync(appBinary)) return null;
  const x = await XServer.start();
  const session = await Session.start(x);
  const server = await startPlanningServer();
  try {
    const app = await startAutomatedApp(session);
    try {
      await signIn(app.wd, server);
      await clickText(app.wd, "nav button", "Quick add");
      await app.wd.waitFor("the quick-add field", "return !!document.querySelector('.qa-overlay .qa input');");
      const type = async (lines: Array<[string, number]>, into: number[]) => {
        // A few lines per call keeps each script well inside the driver's time limit.
        for (let i = 0; i < lines.length; i += 6) {
          const batch = lines.slice(i, i + 6);
          const r = await app.wd.execute<{ times: number[]; titles: Array<string | null> }>(TYPE_IN_PAGE, batch);
          batch.forEach(([line], j) => {
            const title = previewQuickAdd(line, [], new Date().toISOString(), "UTC").parse.title || "—";
            if (r.titles[j] !== title) throw new Error(`preview not rendered for ${JSON.stringify(line.slice(-40))}`);
          });
          into.push(...r.times);
        }
      };
      const corpusLines = corpus.map((line): [string, number] => [line, 0]);
      const long = longLines.map((line): [string, number] => [line, Math.max(0, line.length - TYPED_AT_END)]);
      await type(corpusLines, []);
      await type(long, []); // warm-up round
      const figures = { corpus: [] as number[], long: [] as number[] };
      for (let r = 0; r < rounds; r++) {
        await type(corpusLines, figures.corpus);
        await type(long, figures.long);
      }
      await app.wd.execute(PASTE_IN_PAGE, megabyte, DESKTOP_PASTE);
      for (const key of " and the slides for Friday") {
        await app.wd.type(".qa-overlay .qa input", key);
        await app.wd.type("#bare-field", key);
      }
      const typed = await app.wd.execute<{ app: number[]; bare: number[]; held: number }>("return window.keystrokes;");
      const length = await app.wd.execute<number>(
        "return document.querySelector('.qa-overlay .qa input').value.length;",
      );
      if (length <= DESKTOP_PASTE) throw new Error("the keystrokes after the paste did not reach the desktop field");
      return { ...figures, huge: typed.app, hugeBare: typed.bare, held: typed.held };
    } finally {
      await app.stop();
    }
  } finally {
    await server.close();
    await session.stop();
    await x.stop();
  }
}

function statsOf(xs: number[]) {
  const s = xs.slice().sort((a, b) => a - b);
  const at = (p: number) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return { n: s.length, median: at(0.5), p99: at(0.99), max: s[s.length - 1] };
}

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
    type Bench = {
      runBench: (c: string[], l: string[], r: number, k: number) => Promise<unknown>;
      pasteMegabyte: (text: string) => Promise<void>;
      keystrokes: { app: number[]; bare: number[] };
    };
    const r = (await page.evaluate(
      ([lines, long, rounds, k]) => (window as unknown as Bench).runBench(lines, long, rounds, k),
      [corpus, longLines, ROUNDS, TYPED_AT_END] as const,
    )) as { rendered: S; grammar: S; long: S; keystrokes: number };
    await page.evaluate((text) => (window as unknown as Bench).pasteMegabyte(text), megabyte);
    // Keystroke by keystroke, alternating between the dialog's field and the bare one.
    const fields = [page.locator(".qa-overlay .qa input"), page.locator("body > .qa input")];
    for (const field of fields) await field.evaluate((input: HTMLInputElement) => input.focus());
    for (const key of " and the slides for Friday".repeat(Math.max(1, ROUNDS >> 1))) {
      for (const field of fields) {
        await field.evaluate((input: HTMLInputElement) => {
          input.focus();
          input.setSelectionRange(input.value.length, input.value.length);
        });
        await page.keyboard.type(key);
      }
    }
    const typed = await page.evaluate(() => (window as unknown as Bench).keystrokes);
    const huge = statsOf(typed.app);
    const hugeBare = statsOf(typed.bare);
    const shownLength = await fields[0].evaluate((input: HTMLInputElement) => input.value.length);
    if (shownLength <= megabyte.length) throw new Error("the keystrokes after the paste did not reach the field");
    const ms = (x: number) => x.toFixed(3) + " ms";
    const line = (label: string, x: S) =>
      console.log(`  ${label}: n=${x.n} median ${ms(x.median)}  p99 ${ms(x.p99)}  max ${ms(x.max)}`);
    console.log(
      `quick-add preview: ${corpus.length} lines, ${r.keystrokes} keystrokes per round, ${ROUNDS} rounds (after one warm-up round)`,
    );
    line("keystroke to rendered preview", r.rendered);
    line("grammar alone (same keystrokes)", r.grammar);
    line(`long lines (${longLines.length}, 200-2,000 chars, last ${TYPED_AT_END} typed)`, r.long);
    line("a pasted megabyte, typed at its end", huge);
    line("the same keystrokes in a bare field (baseline)", hugeBare);
    const ok = r.rendered.p99 < FRAME_MS;
    const longOk = r.long.p99 < FRAME_MS;
    const hugeOk = huge.max < ANSWER_MS;
    console.log(
      `  goal: p99 under ${FRAME_MS} ms: ${ok ? "met" : "NOT met"}; long lines ${longOk ? "met" : "NOT met"}`,
    );
    console.log(`  goal: every keystroke on the megabyte under ${ANSWER_MS} ms: ${hugeOk ? "met" : "NOT met"}`);
    const value = (s: S) => `${s.median.toFixed(2)} ms median, p99 ${s.p99.toFixed(2)} ms`;
    const desktop = await desktopFigures(Math.max(1, ROUNDS >> 1));
    const desktopRows: Array<{ figure: string; value: string; goal?: string; met?: boolean }> = [];
    if (desktop === null) {
      console.log(`  the desktop window: not measured (no executable at ${appBinary}; build the native code)`);
    } else {
      const corpusStats = statsOf(desktop.corpus);
      const longStats = statsOf(desktop.long);
      line("desktop window (WebKitGTK), corpus keystrokes", corpusStats);
      line("desktop window (WebKitGTK), long-line keystrokes", longStats);
      const hugeStats = statsOf(desktop.huge);
      const hugeBareStats = statsOf(desktop.hugeBare);
      console.log(
        `  desktop window (WebKitGTK): a text field keeps ${desktop.held} of ${megabyte.length} pasted characters`,
      );
      line(`desktop window (WebKitGTK), ${DESKTOP_PASTE} pasted characters typed at their end`, hugeStats);
      line("desktop window (WebKitGTK), the same in a bare field (baseline)", hugeBareStats);
      desktopRows.push(
        {
          figure: `quick-add keystroke to preview in the desktop window (${corpusStats.n} keystrokes)`,
          value: value(corpusStats),
          goal: `< ${FRAME_MS} ms p99`,
          met: corpusStats.p99 < FRAME_MS,
        },
        {
          figure: `quick-add keystroke to preview in the desktop window, lines of 200-2,000 characters (${longStats.n} keystrokes)`,
          value: value(longStats) + `, max ${longStats.max.toFixed(2)} ms`,
          goal: `< ${FRAME_MS} ms p99`,
          met: longStats.p99 < FRAME_MS,
        },
        {
          figure: `quick-add keystroke on ${DESKTOP_PASTE} pasted characters in the desktop window (${hugeStats.n} keystrokes; the field keeps ${desktop.held} of a megabyte)`,
          value: `max ${hugeStats.max.toFixed(2)} ms, median ${hugeStats.median.toFixed(2)} ms (bare field: max ${hugeBareStats.max.toFixed(2)} ms, median ${hugeBareStats.median.toFixed(2)} ms)`,
          goal: `< ${ANSWER_MS} ms each`,
          met: hugeStats.max < ANSWER_MS,
        },
      );
    }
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
            {
              figure: `quick-add keystroke to preview, lines of 200-2,000 characters (${r.long.n} keystrokes)`,
              value: value(r.long) + `, max ${r.long.max.toFixed(2)} ms`,
              goal: `< ${FRAME_MS} ms p99`,
              met: longOk,
            },
            {
              figure: `quick-add keystroke on a pasted megabyte (${huge.n} keystrokes)`,
              value: `max ${huge.max.toFixed(2)} ms, median ${huge.median.toFixed(2)} ms (bare field: max ${hugeBare.max.toFixed(2)} ms, median ${hugeBare.median.toFixed(2)} ms)`,
              goal: `< ${ANSWER_MS} ms each`,
              met: hugeOk,
            },
            ...desktopRows,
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
