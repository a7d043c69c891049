// A pasted megabyte in the quick-add field, in Chromium: the field keeps taking keystrokes and
// holds the whole text, the preview reads its start and says so, and Enter sends all of it.
import { expect, test } from "vitest";
import { browserSuite } from "../testing/browser-suite";

const suite = browserSuite();
const dialog = "[role=dialog][aria-label='Quick add']";

test("a 1 MB paste, then typing: the field holds it all and Enter sends it whole", async () => {
  const s = await suite.server();
  const { page } = await suite.open(s);
  await page.waitForFunction(() => document.querySelector(".status")?.textContent === "live");
  await page.keyboard.press("q");
  await page.waitForSelector(dialog);

  const pasted = "call mum tomorrow " + "and bring the notes ".repeat(52_428);
  expect(pasted.length).toBeGreaterThan(1_000_000);
  // What a paste delivers: one input of the whole text, without key events.
  await page.keyboard.insertText(pasted);
  await page.keyboard.type(" today!");

  const field = page.locator(`${dialog} input`);
  expect(await field.evaluate((input: HTMLInputElement) => input.value.length)).toBe(pasted.length + 7);
  expect(await field.evaluate((input: HTMLInputElement) => input.value.endsWith("notes  today!"))).toBe(true);
  const warnings = await page.locator(`${dialog} dl.qa-preview dd.warn`).allTextContents();
  expect(warnings).toContain("Only the first 2,000 characters are previewed; Enter adds the whole line.");
  const title = await page.locator(`${dialog} dl.qa-preview dd`).first().textContent();
  expect(title?.startsWith("call mum and bring the notes")).toBe(true);
  expect(title!.length).toBeLessThan(2000);

  await page.keyboard.press("Enter");
  const post = await s.waitForRequest("POST", "/v1/quick-add");
  expect((post.body as { text: string }).text).toBe(pasted + " today!");
  expect(await page.locator(dialog).count()).toBe(0);
});
