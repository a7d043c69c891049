// The event panel in the real desktop window under Xvfb, at its usual and its smallest size: Enter
// on Edit puts the focus in the form, the close button lies over no field, and Escape with a typed
// title asks before anything is thrown away.
import { describe, expect, test } from "vitest";
import { desktopSuite } from "../testing/desktop-suite";
import { waitFor, type Session } from "../testing/desktop-harness";
import type { PlanningServer } from "../testing/planning-server";
import { demoSeed } from "../testing/planning-demo";
import { signIn, startAutomatedApp, type AutomatedApp } from "../testing/desktop-road-app";

const desktop = desktopSuite();
let session: Session | undefined;
let server: PlanningServer | undefined;
let app: AutomatedApp | undefined;
desktop.afterTest(async () => {
  await app?.stop();
  app = session = server = undefined;
});

const ENTER = "\uE007";
const ESCAPE = "\uE00C";

/** Focuses the first element of `css` whose text or label begins with `text`, as Tab would. */
const focusOn = (css: string, text: string) =>
  app!.wd.waitFor(
    `${css} reading "${text}"`,
    `const el = [...document.querySelectorAll(arguments[0])].find((e) =>
       (e.getAttribute("aria-label") ?? e.textContent).trim().startsWith(arguments[1]));
     if (!el) return false;
     el.focus();
     return document.activeElement === el;`,
    15_000,
    css,
    text,
  );

const activeLabel = () =>
  app!.wd.execute<string>(
    `const e = document.activeElement;
     return !e || e === document.body ? "body" : (e.getAttribute("aria-label") ?? e.textContent).trim();`,
  );

/** Every control of the panel whose corners (2 px in) show something else: what lies over it. */
const covered = () =>
  app!.wd.execute<string[]>(`
    const out = [];
    for (const el of document.querySelectorAll("aside.detail h2, aside.detail input, aside.detail select, aside.detail button")) {
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.bottom > innerHeight - 30) continue;
      for (const [x, y] of [[r.left + 2, r.top + 2], [r.right - 2, r.top + 2], [r.left + 2, r.bottom - 2], [r.right - 2, r.bottom - 2]]) {
        const hit = document.elementFromPoint(x, y);
        if (hit !== el && !el.contains(hit)) out.push((el.getAttribute("aria-label") ?? el.textContent) + " under " + (hit && hit.className));
      }
    }
    return out;`);

describe("the event panel in the desktop window", () => {
  test("at 1100 × 760 and 720 × 480: Edit by keyboard focuses the form, nothing lies under the close button", async () => {
    server = await desktop.planningServer({ seed: demoSeed(new Date()) });
    session = await desktop.session();
    app = await startAutomatedApp(session);
    const { wd } = app;
    await signIn(wd, server);
    await wd.waitFor("the agenda", "return document.querySelectorAll('.agenda li').length > 3;");

    for (const [width, height] of [
      [1100, 760],
      [720, 480],
    ]) {
      session.exec("xdotool", ["windowsize", app.window, String(width), String(height)]);
      await waitFor(`the page at ${width} px`, async () => (await wd.execute<number>("return innerWidth;")) === width);

      await wd.execute(
        "[...document.querySelectorAll('.agenda [data-event-id]')].find((row) => row.textContent.includes('Team standup')).focus();",
      );
      await wd.press(ENTER);
      await wd.waitFor("the panel", "return !!document.querySelector('aside.detail h2');");
      expect(await covered()).toEqual([]);

      await focusOn("aside.detail button", "Edit");
      await wd.press(ENTER);
      await wd.waitFor("the form", "return !!document.querySelector(\"[aria-label='Event title']\");");
      expect(await activeLabel()).toBe("Event title");
      expect(await covered()).toEqual([]);

      // Typed, then Escape: the question, and Escape there keeps the text and the focus.
      await wd.type("[aria-label='Event title']", " (moved)");
      await wd.press(ESCAPE);
      await wd.waitFor("the question", "return !!document.querySelector('[role=alertdialog]');");
      expect(await activeLabel()).toBe("Keep editing");
      await wd.press(ESCAPE);
      await wd.waitFor("the question to go", "return !document.querySelector('[role=alertdialog]');");
      expect(await activeLabel()).toBe("Event title");
      expect(await wd.execute("return document.querySelector(\"[aria-label='Event title']\").value;")).toBe(
        "Team standup (moved)",
      );

      // Cancel keeps the text for later; the panel then closes without a question.
      await focusOn("aside.detail button", "Cancel");
      await wd.press(ENTER);
      await wd.waitFor("the form to close", "return !document.querySelector(\"[aria-label='Event title']\");");
      expect(await activeLabel()).toBe("Edit");
      await wd.press(ESCAPE);
      await wd.waitFor("the panel to close", "return !document.querySelector('aside.detail');");
    }
  });
});
