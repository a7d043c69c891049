// A pasted megabyte in the quick-add field, in Chromium: the field keeps taking keystrokes and
// holds the whole text (its line breaks read as blanks), the preview reads its start and says so,
// and Enter sends all of it. The same in the desktop window: e2e/desktop-road-quick-add.test.ts.
import { expect, test } from "vitest";
import { browserSuite } from "../testing/browser-suite";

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
