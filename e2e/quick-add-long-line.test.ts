// A pasted megabyte in the quick-add field, in Chromium: the field keeps taking keystrokes and
// holds the whole text (its line breaks read as blanks), the preview reads its start and says so,
// and Enter sends all of it. The same in the desktop window: e2e/desktop-road-quick-add.test.ts.
import { expect, test } from "vitest";
import type { Page } from "playwright-core";
import { WINDOW_SIZES, browserSuite } from "../testing/browser-suite";

const suite = browserSuite();
const dialog = "[role=dialog][aria-label='Quick add']";

test("a 1 MB paste, then typing: the field holds it all and Enter sends it whole", async () => {
  const s = await suite.server();
  const { page } = await suite.open(s);
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
  await page.waitForFunction(() => document.querySelector(".status")?.textContent === "live");
  await page.keyboard.press("q");
  await page.waitForSelector(dialog);

  const pasted = "call mum tomorrow\n" + "and bring the notes\n".repeat(52_428);
  expect(pasted.length).toBeGreaterThan(1_000_000);
  const line = pasted.replaceAll("\n", " ");
  // A real paste from the clipboard: the browser's own insertion of many lines.
  await page.evaluate((text) => navigator.clipboard.writeText(text), pasted);
  await page.keyboard.press("Control+V");
  await page.keyboard.type(" today!");

  const field = page.locator(`${dialog} textarea`);
  expect(await field.evaluate((el: HTMLTextAreaElement, whole) => el.value === whole, line + " today!")).toBe(true);
  const warnings = await page.locator(`${dialog} dl.qa-preview dd.warn`).allTextContents();
  expect(warnings).toContain("Only the first 2,000 characters are previewed; Enter adds the whole line.");
  const title = await page.locator(`${dialog} dl.qa-preview dd`).first().textContent();
  expect(title?.startsWith("call mum and bring the notes")).toBe(true);
  expect(title!.length).toBeLessThan(2000);

  await page.keyboard.press("Enter");
  const post = await s.waitForRequest("POST", "/v1/quick-add");
  expect((post.body as { text: string }).text).toBe(line + " today!");
  expect(await page.locator(dialog).count()).toBe(0);
});

/** The field's caret, its height and whether its caret's row (first or last) is the one shown. */
const fieldState = (page: Page) =>
  page.locator(`${dialog} textarea`).evaluate((el: HTMLTextAreaElement) => ({
    value: el.value,
    caret: el.selectionStart,
    height: el.getBoundingClientRect().height,
    wraps: el.scrollHeight > el.clientHeight * 3,
    showsFirstRow: el.scrollTop <= 2,
    showsLastRow: el.scrollTop + el.clientHeight >= el.scrollHeight - 2,
  }));

test.each(WINDOW_SIZES)("$width×$height: a long wrapped line by keyboard alone", async (size) => {
  const s = await suite.server();
  const { page } = await suite.open(s, { viewport: size });
  await page.waitForFunction(() => document.querySelector(".status")?.textContent === "live");
  await page.keyboard.press("q");
  await page.waitForSelector(dialog);
  const empty = await fieldState(page);
  const line = Array.from({ length: 90 }, (_, i) => `word${i}`).join(" ");
  await page.keyboard.type(line);
  // Shift+Enter breaks no line in it: it commits like Enter. Here on a blank line, which does nothing.
  await page.keyboard.press("Control+A");
  await page.keyboard.press("Backspace");
  await page.keyboard.press("Shift+Enter");
  expect((await fieldState(page)).value).toBe("");
  await page.keyboard.type(line);
  let now = await fieldState(page);
  expect(now).toMatchObject({ value: line, caret: line.length, height: empty.height, wraps: true, showsLastRow: true });
  await page.keyboard.press("Control+Home");
  expect(await fieldState(page)).toMatchObject({ caret: 0, showsFirstRow: true, height: empty.height });
  await page.keyboard.press("ArrowDown");
  now = await fieldState(page);
  expect(now.caret).toBeGreaterThan(0);
  expect(now.caret).toBeLessThan(line.length);

  // Escape keeps the line; opened again, the caret is at its end and that row is the one shown.
  await page.keyboard.press("Escape");
  await page.waitForSelector(dialog, { state: "detached" });
  await page.keyboard.press("q");
  await page.waitForSelector(dialog);
  expect(await fieldState(page)).toMatchObject({ value: line, caret: line.length, showsLastRow: true });
  await page.keyboard.type(" done");
  expect(await fieldState(page)).toMatchObject({ value: line + " done", showsLastRow: true, height: empty.height });

  await page.keyboard.press("Shift+Enter");
  const post = await s.waitForRequest("POST", "/v1/quick-add");
  expect((post.body as { text: string }).text).toBe(line + " done");
  expect(await page.locator(dialog).count()).toBe(0);
});
