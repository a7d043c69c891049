// The road of one quick add in the real desktop executable under Xvfb: sign in on the connect
// screen, press the global hotkey while another program has the focus, type a line with a date
// and a calendar, see the preview, press Enter, and find the task in the task list after the
// server's stream event started a pull. The same road in Chromium is e2e/road-quick-add.test.ts.
import { connect } from "node:net";
import { describe, expect, test } from "vitest";
import { desktopSuite } from "../testing/desktop-suite";
import { Session, appBinary, focusedWindow, mainWindow, waitFor } from "../testing/desktop-harness";
import type { PlanningServer } from "../testing/planning-server";
import { WebDriver, freePort } from "../testing/webdriver";
import { quickAddRoadSeed } from "../testing/road-seed";
import {
  clickText,
  focusAnotherWindow,
  signIn,
  startAutomatedApp,
  type AutomatedApp,
} from "../testing/desktop-road-app";

const desktop = desktopSuite();
let session: Session | undefined;
let server: PlanningServer | undefined;
let app: AutomatedApp | undefined;
desktop.afterTest(async () => {
  await app?.stop();
  app = session = server = undefined;
});

const seed = quickAddRoadSeed;

const UUID_V7 = /^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const dialogOpen = "return !!document.querySelector(\"[role=dialog][aria-label='Quick add']\");";

/** The preview's description list as term → description; warning rows under "warn". */
const readPreview = `
  const dl = document.querySelector("dl.qa-preview");
  if (!dl) return null;
  const out = {}; const warn = []; let term = null;
  for (const el of dl.children) {
    const text = el.textContent.trim();
    if (el.tagName === "DT") term = text;
    else if (el.tagName === "DD") { if (el.classList.contains("warn")) warn.push(text); else if (term !== null) out[term] = text; term = null; }
  }
  if (warn.length) out.warn = warn;
  return out;`;

describe("the road of one quick add in the desktop app", () => {
  test("hotkey from another program → window and dialog → preview → Enter → one POST → stream event → pull → task", async () => {
    server = await desktop.planningServer({ seed });
    session = await desktop.session();
    // The machine's zone is the user's, so the preview's due time reads as typed.
    app = await startAutomatedApp(session, { TZ: "America/New_York" });
    const { wd } = app;
    await signIn(wd, server);
    await server.waitForRequest("GET", "/v1/me");

    const other = await focusAnotherWindow(session);
    expect(focusedWindow(session)).toBe(other);
    session.exec("xdotool", ["key", "ctrl+shift+space"]);

    // The window comes forward with the keyboard focus, and the dialog is open.
    await waitFor("the Rizori window to have the focus", () => focusedWindow(session!) === app!.window);
    await wd.waitFor("the quick-add dialog", dialogOpen);

    // Typed as keystrokes into whatever window has the focus: that must be the dialog's field.
    session.exec("xdotool", ["type", "--delay", "15", "  dentist next Tue 3pm @Family  "]);
    const preview = await wd.waitFor<Record<string, any>>(
      "the preview of the whole line",
      readPreview.replace("return out;", "return out.Calendar ? out : null;"),
    );
    expect(preview.Title).toBe("dentist");
    expect(preview.Calendar).toBe("Family");
    expect(preview.Due).toMatch(/\bTue\b/);
    expect(preview.Due).toMatch(/\b(3:00\sPM|15:00)\b/);
    expect(preview.warn).toBeUndefined();
    expect(server.requests.filter((r) => r.path === "/v1/quick-add")).toHaveLength(0);

    session.exec("xdotool", ["key", "Return"]);
    await wd.waitFor("the dialog to close", dialogOpen.replace("return !!", "return !"));

    const post = await server.waitForRequest("POST", "/v1/quick-add");
    expect(post.body).toEqual({ text: "dentist next Tue 3pm @Family", commit: true, timezone: "America/New_York" });
    expect(post.headers["idempotency-key"]).toMatch(UUID_V7);
    const at = server.requests.indexOf(post);
    await waitFor("a pull after the post", () =>
      server!.requests.some((r, i) => i > at && r.method === "GET" && r.path === "/v1/sync"),
    );

    await clickText(wd, "nav button", "Tasks");
    await wd.waitFor(
      "the new task in the task list",
      "return [...document.querySelectorAll('ul.tasks li')].some((li) => li.textContent.includes(arguments[0]));",
      15_000,
      "dentist next Tue 3pm @Family",
    );
    expect(server.requests.filter((r) => r.method === "POST" && r.path === "/v1/quick-add")).toHaveLength(1);
  });
});

/** Whether something accepts connections on the loopback port. */
function accepts(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const socket = connect(port, "127.0.0.1");
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

describe("automation of the desktop app", () => {
  // Without the shell's variable, no WebDriver session can reach the program, whatever its
  // environment or arguments say; the program runs normally all the same.
  test.each([
    ["the inspector address alone", {}, []],
    ["an automation argument", {}, ["--automation"]],
    ["a variable value other than 1", { RIZORI_AUTOMATION: "true" }, []],
  ] as const)("is refused with %s", async (_what, env, args) => {
    session = await desktop.session();
    const port = await freePort();
    const run = session.spawn(appBinary, [...args], { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${port}`, ...env });
    await mainWindow(session, run.pid);
    const driver = await WebDriver.start(`127.0.0.1:${port}`, session.env);
    try {
      await expect(driver.newSession({}, 5000)).rejects.toThrow();
      // Nothing listens where the inspector would.
      expect(await accepts(port)).toBe(false);
      expect(run.running()).toBe(true);
    } finally {
      await driver.stop();
    }
  });
});
