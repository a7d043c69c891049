// Time from page load to the first render of the signed-in frame, in Chromium with the fake host
// bridge and a stored session, against the planning server; beside it, in the same run and
// interleaved, the first render of the connect screen (no stored session) for reference.
// Both are read from the page's own clock (ms since the navigation started).
// Run: npx tsx bench/app-startup.ts [rounds]
// No goal: the figure is reported.
import { join, resolve } from "node:path";
import { build } from "vite";
import { launchBrowser } from "../testing/browser";
import { serveDist } from "../testing/static-server";
import { openApp } from "../testing/app-page";
import { startPlanningServer } from "../testing/planning-server";

const ROUNDS = Number(process.argv[2] ?? 25);
const repo = resolve(import.meta.dirname, "..");
const out = join(repo, "build", "bench-app-startup");

const stats = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q: number) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { median: at(0.5), p95: at(0.95), min: s[0], max: s[s.length - 1] };
};

// Records, in the page, when the first element of a class appears.
function watchFor(): void {
  const w = window as any;
  w.__firstAt = {};
  new MutationObserver(() => {
    for (const cls of ["app", "login"]) {
      if (w.__firstAt[cls] === undefined && document.querySelector("." + cls)) w.__firstAt[cls] = performance.now();
    }
  }).observe(document, { subtree: true, childList: true });
}

async function main() {
  await build({ root: repo, logLevel: "warn", build: { outDir: out, emptyOutDir: true } });
  const site = await serveDist(out);
  const server = await startPlanningServer();
  const browser = await launchBrowser();
  try {
    const once = async (signedIn: boolean) => {
      const app = await openApp(browser, server, {
        site: site.url,
        session: signedIn ? undefined : null,
        noWait: true,
        initScripts: [watchFor],
      });
      const cls = signedIn ? "app" : "login";
      await app.page.waitForSelector("." + cls);
      const at = await app.page.evaluate((c) => (window as any).__firstAt[c] as number, cls);
      await app.close();
      return at;
    };
    for (let i = 0; i < 3; i++) {
      await once(true);
      await once(false);
    }
    const frame: number[] = [];
    const connect: number[] = [];
    for (let i = 0; i < ROUNDS; i++) {
      frame.push(await once(true));
      connect.push(await once(false));
    }
    const f = stats(frame);
    const c = stats(connect);
    const ms = (s: ReturnType<typeof stats>) => `${s.median.toFixed(1)} ms median, p95 ${s.p95.toFixed(1)} ms`;
    console.log(`rounds: ${ROUNDS} (interleaved), times from navigation start`);
    console.log(
      `first render of the frame (stored session): ${ms(f)}  min ${f.min.toFixed(1)}  max ${f.max.toFixed(1)}`,
    );
    console.log(
      `first render of the connect screen:        ${ms(c)}  min ${c.min.toFixed(1)}  max ${c.max.toFixed(1)}`,
    );
    console.log(
      "BENCH-RESULT " +
        JSON.stringify({
          bench: "app-startup",
          rows: [
            { figure: "page load to first render of the frame (stored session)", value: ms(f) },
            { figure: "page load to first render of the connect screen (reference)", value: ms(c) },
          ],
        }),
    );
  } finally {
    await browser.close();
    await server.close();
    await site.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
