// The desktop executable under Xvfb, driven through its own web view by WebKitWebDriver: started
// with the shell's automation variable and WebKit's inspector address in its environment (never
// with an argument), and signed in on its connect screen like a user would.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { appBinary, focusedWindow, mainWindow, waitFor, type Run, type Session } from "./desktop-harness";
import type { PlanningServer } from "./planning-server";
import { WebDriver, freePort, type WebDriverSession } from "./webdriver";

export interface AutomatedApp {
  run: Run;
  /** X id of window `main`. */
  window: string;
  driver: WebDriver;
  wd: WebDriverSession;
  stop(): Promise<void>;
}

export async function startAutomatedApp(session: Session, env: NodeJS.ProcessEnv = {}): Promise<AutomatedApp> {
  if (!existsSync(appBinary)) throw new Error(`no desktop executable at ${appBinary}: build the native code first`);
  const port = await freePort();
  const target = `127.0.0.1:${port}`;
  const run = session.spawn(appBinary, [], { RIZORI_AUTOMATION: "1", WEBKIT_INSPECTOR_SERVER: target, ...env });
  const window = await mainWindow(session, run.pid);
  const driver = await WebDriver.start(target, session.env);
  let wd: WebDriverSession;
  try {
    wd = await driver.connect();
  } catch (error) {
    await driver.stop();
    throw new Error(`${String(error)}\napp stderr: ${run.stderr}\ndriver: ${driver.log()}`);
  }
  return {
    run,
    window,
    driver,
    wd,
    async stop() {
      await driver.stop();
      await run.stop();
    },
  };
}

/** Clicks the first element of `css` whose text begins with `text`. */
export async function clickText(wd: WebDriverSession, css: string, text: string): Promise<void> {
  const el = await wd.waitFor<any>(
    `${css} reading "${text}"`,
    "return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim().startsWith(arguments[1])) || null;",
    15_000,
    css,
    text,
  );
  await wd.click(el);
}

export const statusText = (wd: WebDriverSession) =>
  wd.execute<string | null>("return document.querySelector('.status')?.textContent ?? null;");

export async function waitLive(wd: WebDriverSession): Promise<void> {
  await wd.waitFor(
    "the status line to read live",
    "return document.querySelector('.status')?.textContent === 'live';",
    30_000,
  );
}

/** The connect screen: the server address, then the token, then Connect; then the status reads live. */
export async function signIn(wd: WebDriverSession, server: PlanningServer): Promise<void> {
  await wd.waitFor("the connect screen", "return !!document.querySelector('form.login');", 30_000);
  await wd.clear("input[aria-label='Server URL']");
  await wd.type("input[aria-label='Server URL']", server.url);
  await wd.type("input[aria-label='API token']", server.token);
  await wd.click("form.login button[type=submit]");
  await waitLive(wd);
}

/** The current view, by the navigation button that carries aria-current. */
export const currentView = (wd: WebDriverSession) =>
  wd.execute<string | null>("return document.querySelector('nav button[aria-current=page]')?.textContent ?? null;");

/** Another program's window, with the keyboard focus. */
export async function focusAnotherWindow(session: Session): Promise<string> {
  const other = session.spawn("xmessage", ["-geometry", "320x80+900+800", "another program"]);
  const id = await waitFor("the other window", () => {
    if (!other.running()) throw new Error(`xmessage ended: ${other.stderr}`);
    return session
      .exec("xdotool", ["search", "--onlyvisible", "--classname", "xmessage"])
      .stdout.split("\n")
      .filter(Boolean)[0];
  });
  session.exec("xdotool", ["windowfocus", "--sync", id]);
  await waitFor("the other window to have the focus", () => focusedWindow(session) === id);
  return id;
}

/** A default program for web addresses that only writes down what it was asked to open. */
export function installRecordingBrowser(session: Session): () => string[] {
  const opened = join(session.dir, "opened.txt");
  const script = join(session.dir, "record-browser.sh");
  writeFileSync(script, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> '${opened}'; done\n`);
  chmodSync(script, 0o755);
  const apps = join(session.env.XDG_DATA_HOME!, "applications");
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    join(apps, "record-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Recording browser\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
  );
  writeFileSync(
    join(session.env.XDG_CONFIG_HOME!, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=record-browser.desktop\nx-scheme-handler/https=record-browser.desktop\n",
  );
  return () => (existsSync(opened) ? readFileSync(opened, "utf8").split("\n").filter(Boolean) : []);
}
