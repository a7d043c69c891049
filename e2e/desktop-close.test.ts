// Closing the desktop window while typed work would be lost: the window system's close request
// asks "Discard changes?" first; Escape and "Keep editing" keep the window and the text,
// "Discard" closes it with exit code 0; with nothing typed it closes at once. Driven by real keys
// in a window under no automation (an automated page never asks before it unloads); the keys to
// press are counted first in the same page under automation.
import { describe, expect, test } from "vitest";
import { desktopSuite } from "../testing/desktop-suite";
import { appBinary, mainWindow, sleep, waitFor, x11Helper, type Session } from "../testing/desktop-harness";
import { demoSeed } from "../testing/planning-demo";
import { signIn, startAutomatedApp, type AutomatedApp } from "../testing/desktop-road-app";
import type { WebDriverSession } from "../testing/webdriver";

const desktop = desktopSuite();
let automated: AutomatedApp | undefined;
desktop.afterTest(async () => {
  await automated?.stop();
  automated = undefined;
});

const TAB = "\uE004";
const ENTER = "\uE007";

/** Tabs from where the focus is until `is` holds for the focused element; answers how many. */
async function tabsUntil(wd: WebDriverSession, is: string): Promise<number> {
  for (let n = 1; n <= 80; n++) {
    await wd.press(TAB);
    if (await wd.execute<boolean>(`const e = document.activeElement; return !!e && (${is});`)) return n;
  }
  throw new Error(`no element with ${is} within 80 tabs`);
}
const button = (text: string) => `e.tagName === "BUTTON" && e.textContent.trim().startsWith(${JSON.stringify(text)})`;
const field = (label: string) => `e.getAttribute("aria-label") === ${JSON.stringify(label)}`;

async function live(wd: WebDriverSession) {
  await wd.waitFor("the frame, live", "return document.querySelector('.status')?.textContent === 'live';", 30_000);
}

describe("closing the window", () => {
  test("with a rule half typed asks first; Escape and Keep editing keep it, Discard closes with 0", async () => {
    const server = await desktop.planningServer({ seed: demoSeed(new Date()) });
    const session: Session = await desktop.session();
    automated = await startAutomatedApp(session);
    await signIn(automated.wd, server);
    automated.run.signal("SIGTERM");
    await automated.run.exited;
    await automated.stop();

    // The road by keys, counted in the signed-in page as a start shows it.
    automated = await startAutomatedApp(session);
    const { wd } = automated;
    await live(wd);
    const toRules = await tabsUntil(wd, button("Rules"));
    await wd.press(ENTER);
    await wd.waitFor("the rules form", `return !!document.querySelector("[aria-label='Keywords']");`);
    const toKeywords = await tabsUntil(wd, field("Keywords"));
    await wd.type("[aria-label='Keywords']", "a");
    const toTitle = await tabsUntil(wd, field("Task title"));
    await wd.type("[aria-label='Task title']", "b");
    // "Create rule" takes the focus once both are filled.
    const toCreate = await tabsUntil(wd, button("Create rule"));
    await automated.stop();
    automated = undefined;
    await waitFor("the counting run's stream to end", () => server.streams() === 0);

    const app = session.spawn(appBinary);
    const window = await mainWindow(session, app.pid);
    await waitFor("the signed-in frame's stream", () => server.streams() > 0, 30_000);
    await sleep(1000);
    const keys = (...k: string[]) => {
      session.exec("xdotool", ["windowfocus", "--sync", window]);
      if (k.length > 0) session.exec("xdotool", ["key", "--delay", "40", ...k]);
    };
    const type = (text: string) => session.exec("xdotool", ["type", "--delay", "20", text]);
    const questions = () => session.exec("xdotool", ["search", "--name", "^Discard changes\\?$"]).stdout.trim();
    const question = () => waitFor("the question", () => questions().split("\n")[0] || undefined);
    const answer = async (...k: string[]) => {
      const asked = (await question())!;
      session.exec("xdotool", ["windowfocus", "--sync", asked]);
      session.exec("xdotool", ["key", "--delay", "40", ...k]);
      await waitFor("the question to go", () => questions() === "");
    };
    const close = () => expect(session.exec(x11Helper, ["close", window]).status).toBe(0);

    keys(...Array(toRules).fill("Tab"), "Return");
    await sleep(500);
    keys(...Array(toKeywords).fill("Tab"));
    type("dentist");

    close();
    await answer("Escape");
    // A second close while asked brings the same question back, not another one.
    close();
    await question();
    close();
    await sleep(300);
    expect(questions().split("\n")).toHaveLength(1);
    await answer("Return"); // the default: Keep editing
    expect(app.running()).toBe(true);

    // The kept text goes out with the rule; the emptied form then closes without a question.
    keys(...Array(toTitle).fill("Tab"));
    type("Request PTO");
    keys(...Array(toCreate).fill("Tab"), "Return");
    const created = () =>
      server.requests.find((r) => r.method === "POST" && r.path === "/v1/trigger-rules") as
        { body: { match: { keywords: string[] } } } | undefined;
    await waitFor("the rule stored", created);
    expect(created()!.body.match.keywords).toEqual(["dentist"]);
    await sleep(500);

    // Typed again (a stored rule hands the focus to the keywords): Discard closes.
    keys();
    type("x");
    close();
    await answer("alt+d");
    expect(await app.exited).toMatchObject({ code: 0, signal: null });

    // Nothing typed: the next start closes at once.
    const again = session.spawn(appBinary);
    const next = await mainWindow(session, again.pid);
    await waitFor("the signed-in frame's stream", () => server.streams() > 0, 30_000);
    await sleep(1000);
    expect(session.exec(x11Helper, ["close", next]).status).toBe(0);
    expect(await again.exited).toMatchObject({ code: 0, signal: null });
    expect(questions()).toBe("");
  }, 120_000);

  test("a page too busy to answer does not hold the window: it closes with 0 all the same", async () => {
    const session = await desktop.session();
    const { app, window, probe } = await desktop.startProbe(session);
    await probe.run(`setTimeout(() => { for (;;); }, 50); return 1;`);
    await sleep(300);
    expect(session.exec(x11Helper, ["close", window]).status).toBe(0);
    expect(await app.exited).toMatchObject({ code: 0, signal: null });
  });
});
