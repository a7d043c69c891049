// The agenda's keys in the real desktop window, over days far below the window (which the web view
// neither lays out nor paints until they come near): each row that takes the focus is shown.
import { expect, test } from "vitest";
import { desktopSuite } from "../testing/desktop-suite";
import { demoSeedWithSlots } from "../testing/planning-demo";
import { signIn, startAutomatedApp, type AutomatedApp } from "../testing/desktop-road-app";

const desktop = desktopSuite();
let app: AutomatedApp | undefined;
desktop.afterTest(async () => {
  await app?.stop();
  app = undefined;
});

const KEYS = { End: "\uE010", Home: "\uE011", PageUp: "\uE00E", PageDown: "\uE00F" };

test("End, PageUp, PageDown and Home reach rows of far days, each shown whole", async () => {
  // Slots over ten days: most days lie far below the window.
  const server = await desktop.planningServer({ seed: demoSeedWithSlots(480) });
  const session = await desktop.session();
  app = await startAutomatedApp(session);
  const { wd } = app;
  await signIn(wd, server);
  await wd.waitFor("the agenda", "return document.querySelectorAll('.agenda [role=button]').length > 480;");
  /** The focused row's place among the rows, and whether all of it lies inside the view. */
  const where = () =>
    wd.execute<{ at: number; shown: boolean }>(`
      const e = document.activeElement;
      const all = [...document.querySelectorAll(".agenda [role=button]")];
      const r = e.getBoundingClientRect();
      const view = document.querySelector("main").getBoundingClientRect();
      return { at: all.indexOf(e), shown: r.height > 0 && r.top >= view.top && r.bottom <= view.bottom };`);
  const count = await wd.execute<number>("return document.querySelectorAll('.agenda [role=button]').length;");
  await wd.execute("document.querySelector(\".agenda [tabindex='0']\").focus();");
  await wd.press(KEYS.End);
  expect(await where()).toEqual({ at: count - 1, shown: true });
  await wd.press(KEYS.PageUp);
  await wd.press(KEYS.PageUp);
  const up = await where();
  expect(up.shown).toBe(true);
  await wd.press(KEYS.PageDown);
  expect((await where()).shown).toBe(true);
  await wd.press(KEYS.Home);
  expect(await where()).toEqual({ at: 0, shown: true });
});
