// One Chromium per test file, with the built page served once; every planning server, app page and
// plain context a test opens is closed after that test, pages before servers.
import { afterAll, afterEach, beforeAll } from "vitest";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { launchBrowser } from "./browser";
import { closeAppSite, openApp, type AppPage, type OpenAppOptions } from "./app-page";
import { startPlanningServer, type PlanningServer, type PlanningServerOptions, type SeedData } from "./planning-server";

/** The window's usual size and its smallest. */
export const WINDOW_SIZES: ReadonlyArray<{ width: number; height: number }> = [
  { width: 1100, height: 760 },
  { width: 720, height: 480 },
];

export interface BrowserSuite {
  /** The file's browser; there from the first test on. */
  readonly browser: Browser;
  /** A planning server that is released and closed after the test. */
  server(opts?: PlanningServerOptions): Promise<PlanningServer>;
  /** The app page (see openApp), closed after the test. */
  open(server: PlanningServer | null, opts?: OpenAppOptions): Promise<AppPage>;
  /** A plain context without the fake host bridge, closed after the test. */
  context(): Promise<BrowserContext>;
  /**
   * The app signed in to `server` (or to a new server holding `seed`), once the first pull is done
   * and the agenda shows its rows.
   */
  live(
    from: { seed: SeedData } | { server: PlanningServer },
    opts?: OpenAppOptions,
  ): Promise<{ s: PlanningServer; app: AppPage; page: Page }>;
}

/** Call once at the top of a browser test file; registers the launch and the clean-ups. */
export function browserSuite(): BrowserSuite {
  let browser: Browser | undefined;
  const pages: Array<{ close(): Promise<void> }> = [];
  const servers: PlanningServer[] = [];

  const running = () => {
    if (!browser) throw new Error("the browser starts before the first test");
    return browser;
  };

  beforeAll(async () => {
    browser = await launchBrowser();
  });
  afterEach(async () => {
    for (const p of pages.splice(0)) await p.close();
    for (const s of servers.splice(0)) {
      // Held answers would keep their connections, and the close, waiting.
      s.release();
      await s.close();
    }
  });
  afterAll(async () => {
    await browser?.close();
    browser = undefined;
    await closeAppSite();
  });

  const suite: BrowserSuite = {
    get browser() {
      return running();
    },
    async server(opts) {
      const s = await startPlanningServer(opts);
      servers.push(s);
      return s;
    },
    async open(server, opts) {
      const app = await openApp(running(), server, opts);
      pages.push(app);
      return app;
    },
    async context() {
      const context = await running().newContext();
      pages.push(context);
      return context;
    },
    async live(from, opts) {
      const s = "server" in from ? from.server : await suite.server({ seed: from.seed });
      const app = await suite.open(s, opts);
      await app.page.waitForFunction(() => document.querySelector(".status")?.textContent === "live");
      await app.page.waitForSelector(".agenda li");
      return { s, app, page: app.page };
    },
  };
  return suite;
}
