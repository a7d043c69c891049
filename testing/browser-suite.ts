// One Chromium per test file, with the built page served once; every planning server, app page and
// plain context a test opens is closed after that test, pages before servers.
import { afterAll, afterEach, beforeAll } from "vitest";
import type { Browser, BrowserContext } from "playwright-core";
import { launchBrowser } from "./browser";
import { closeAppSite, openApp, type AppPage, type OpenAppOptions } from "./app-page";
import { startPlanningServer, type PlanningServer, type PlanningServerOptions } from "./planning-server";

export interface BrowserSuite {
  /** The file's browser; there from the first test on. */
  readonly browser: Browser;
  /** A planning server that is released and closed after the test. */
  server(opts?: PlanningServerOptions): Promise<PlanningServer>;
  /** The app page (see openApp), closed after the test. */
  open(server: PlanningServer | null, opts?: OpenAppOptions): Promise<AppPage>;
  /** A plain context without the fake host bridge, closed after the test. */
  context(): Promise<BrowserContext>;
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

  return {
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
  };
}
