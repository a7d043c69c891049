// Opens the built app in Chromium with the fake host bridge, optionally with a stored session.
import type { Browser, BrowserContext, Page } from "playwright-core";
import type { PlanningServer } from "./planning-server";
import { serveDist, type StaticServer } from "./static-server";
import { installFakeHost, type FakeHostOptions, type FakeHostState, type FetchCall, type HostCall } from "./fake-host";

export type { FakeHostState, FetchCall, HostCall } from "./fake-host";

export interface OpenAppOptions {
  /**
   * The stored session. Default: the planning server's address and token, so the app starts signed
   * in. `null` starts signed out (nothing stored).
   */
  session?: FakeHostOptions["session"];
  refuse?: FakeHostOptions["refuse"];
  subscribeDelayMs?: number;
  autostart?: boolean;
  /** Query text for the page, such as "?install=1". */
  query?: string;
  colorScheme?: "light" | "dark";
  timezoneId?: string;
  locale?: string;
  viewport?: { width: number; height: number };
  /** Base address of the built front end; default: a loopback server of RIZORI_DIST (or dist/). */
  site?: string;
  /** Do not wait for the first render. */
  noWait?: boolean;
  /** Further scripts run in the page before its own, after the fake host is installed. */
  initScripts?: Array<() => void>;
}

export interface AppPage {
  page: Page;
  context: BrowserContext;
  site: string;
  /** Everything the fake host recorded so far. */
  host(): Promise<FakeHostState>;
  hostCalls(): Promise<HostCall[]>;
  /** The page's fetch calls in the order it made them. */
  fetches(): Promise<FetchCall[]>;
  /** Delivers one deep-link event holding these links; answers how many subscriptions received it. */
  emitDeepLink(...urls: string[]): Promise<number>;
  /** Delivers one hotkey message to every registered channel; answers how many received it. */
  pressHotkey(state?: "Pressed" | "Released"): Promise<number>;
  /** The status line's text. */
  status(): Promise<string>;
  close(): Promise<void>;
}

let siteServer: Promise<StaticServer> | undefined;

/** The shared static server of this process (started on first use). */
export function appSite(): Promise<StaticServer> {
  siteServer ??= serveDist();
  return siteServer;
}

export async function closeAppSite(): Promise<void> {
  const s = siteServer;
  siteServer = undefined;
  if (s) await (await s).close();
}

export async function openApp(
  browser: Browser,
  server: PlanningServer | null,
  opts: OpenAppOptions = {},
): Promise<AppPage> {
  const site = opts.site ?? (await appSite()).url;
  const context = await browser.newContext({
    colorScheme: opts.colorScheme ?? "dark",
    timezoneId: opts.timezoneId,
    locale: opts.locale ?? "en-US",
    viewport: opts.viewport ?? { width: 1100, height: 760 },
  });
  const session =
    opts.session === undefined ? (server ? { token: server.token, url: server.url } : null) : opts.session;
  const hostOptions: FakeHostOptions = {
    session,
    refuse: opts.refuse,
    subscribeDelayMs: opts.subscribeDelayMs,
    autostart: opts.autostart,
  };
  await context.addInitScript(installFakeHost, hostOptions);
  for (const script of opts.initScripts ?? []) await context.addInitScript(script);
  const page = await context.newPage();
  await page.goto(site + "/" + (opts.query ?? ""));
  if (!opts.noWait) await page.waitForSelector("#root > :not(style)");

  const host = () => page.evaluate(() => (window as any).__fakeHost.state() as FakeHostState);
  return {
    page,
    context,
    site,
    host,
    hostCalls: async () => (await host()).calls,
    fetches: async () => (await host()).fetches,
    emitDeepLink: (...urls) => page.evaluate((u) => (window as any).__fakeHost.emitDeepLink(u) as number, urls),
    pressHotkey: (state = "Pressed") =>
      page.evaluate((s) => (window as any).__fakeHost.pressHotkey(s) as number, state),
    status: async () => (await page.textContent(".status")) ?? "",
    close: () => context.close(),
  };
}
