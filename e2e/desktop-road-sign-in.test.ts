// The road of a calendar sign-in in the real desktop executable under Xvfb: connect Google in the
// accounts view, the opener hands the server's authorization address to a recording default
// browser, and a second start of the executable with the return link as its only argument brings
// the running window forward on the accounts view with its notice, and has the replica read
// again. The same road in Chromium is e2e/road-sign-in.test.ts.
import { describe, expect, test } from "vitest";
import { desktopSuite } from "../testing/desktop-suite";
import { Session, appBinary, focusedWindow, waitFor } from "../testing/desktop-harness";
import type { PlanningServer } from "../testing/planning-server";
import { signInRoadAccount, signInRoadSeed } from "../testing/road-seed";
import {
  clickText,
  currentView,
  focusAnotherWindow,
  installRecordingBrowser,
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

const account = signInRoadAccount;
const seed = signInRoadSeed;

/** A second start with `link` as its only argument, while another program has the focus. */
async function returnWith(link: string, notice: string, style: "mut" | "warn") {
  const s = server!;
  const { wd } = app!;
  await clickText(wd, "nav button", "Tasks");
  await wd.waitFor(
    "the task list",
    "return document.querySelector('nav button[aria-current=page]')?.textContent.startsWith('Tasks');",
  );
  await focusAnotherWindow(session!);
  const from = s.requests.length - 1;
  const after = (method: string, path: string, i = from) =>
    s.requests.findIndex((r, k) => k > i && r.method === method && r.path === path);

  const second = await session!.spawn(appBinary, [link]).exited;
  expect(second.code).toBe(0);

  await waitFor("the running window to come forward", () => focusedWindow(session!) === app!.window);
  await wd.waitFor(
    "the accounts view",
    "return document.querySelector('nav button[aria-current=page]')?.textContent.startsWith('Accounts');",
  );
  expect(await currentView(wd)).toMatch(/^Accounts/);
  const shown = await wd.waitFor<Array<{ text: string; cls: string }>>(
    "the notice",
    "const n = [...document.querySelectorAll('[role=status]')].filter((e) => e.textContent === arguments[0]); return n.length ? n.map((e) => ({ text: e.textContent, cls: e.className })) : null;",
    15_000,
    notice,
  );
  expect(shown).toHaveLength(1);
  expect(shown[0].cls.split(/\s+/)).toContain(style);

  // /v1/accounts first; once it has answered, the agenda window and the undelivered changes again.
  const accounts = await waitFor("GET /v1/accounts", () =>
    after("GET", "/v1/accounts") >= 0 ? after("GET", "/v1/accounts") : undefined,
  );
  await waitFor("the agenda window again", () => after("GET", "/v1/events", accounts) >= 0);
  await waitFor("the undelivered changes again", () => after("GET", "/v1/writes", accounts) >= 0);
  expect(s.requests.slice(from + 1).filter((r) => r.method === "GET" && r.path === "/v1/accounts")).toHaveLength(1);
}

describe("the road of a calendar sign-in in the desktop app", () => {
  test("Continue → 202 → recording browser → second start with the link → notice, /v1/accounts, refetch; then the error link", async () => {
    server = await desktop.planningServer({ seed });
    session = await desktop.session();
    const opened = installRecordingBrowser(session);
    app = await startAutomatedApp(session);
    const { wd } = app;
    await signIn(wd, server);

    await clickText(wd, "nav button", "Accounts");
    await clickText(wd, "button", "Continue");
    const connect = await server.waitForRequest("POST", "/v1/accounts/connect");
    expect(connect.body).toEqual({ provider: "google", return_to: "rizori://oauth-done" });

    const expected = new URL(`${server.url}/__oauth/google`);
    expected.searchParams.set("return_to", "rizori://oauth-done");
    await waitFor("the recording browser", () => opened().length > 0);
    expect(opened()).toEqual([expected.toString()]);
    await wd.waitFor(
      "the message after the redirect",
      "return document.body.textContent.includes('Finish signing in in your browser; this window updates when you return.');",
    );

    // The provider's return starts the program a second time.
    server.seed({ accounts: [{ ...account, id: "acc-2", provider: "google", display_name: "Work Google" }] });
    await returnWith(
      "rizori://oauth-done?account_connected=1",
      "Account connected. Choose which calendars to read in Calendars.",
      "mut",
    );

    // The next stream event pulls the change feed from its beginning.
    const before = server.requests.length - 1;
    server.emit("change");
    const pull = await waitFor("a pull", () =>
      server!.requests.find((r, i) => i > before && r.method === "GET" && r.path === "/v1/sync"),
    );
    expect(pull!.query.has("since")).toBe(false);
    await wd.waitFor("the new account", "return document.body.textContent.includes('Work Google');");

    await returnWith("rizori://oauth-done?error=access_denied", "Couldn't link the account (access denied).", "warn");
    expect(app.run.running()).toBe(true);
    expect(opened()).toHaveLength(1);
  });
});
