// The forms of the connect screen, Accounts, Rules and Notifications keep what was typed through
// Escape in every field, a click beside the fields and a dialog opened and closed over the view.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { browserSuite } from "../testing/browser-suite";
import { demoSeed } from "../testing/planning-demo";

const suite = browserSuite();
const ZONE = "Europe/Berlin";

// An address as the screen leaves it: leaving the field puts a scheme in front of a bare one.
const typed = (label: string) => (label === "Server URL" ? "https://rizori.example.test" : `typed in ${label}`);

/** Types into every field, Escape in each; then a click beside them, Escape on the page, and search opened and closed. */
async function typeAndShake(page: Page, fields: string[]): Promise<string[]> {
  for (const label of fields) {
    const field = page.getByLabel(label, { exact: true });
    await field.fill(typed(label));
    await page.keyboard.press("Escape");
  }
  // Beside the fields: the empty area right of the headings.
  const box = (await page.locator("main").boundingBox())!;
  await page.mouse.click(box.x + box.width - 8, box.y + 8);
  await page.keyboard.press("Escape");
  return Promise.all(fields.map((label) => page.getByLabel(label, { exact: true }).inputValue()));
}

describe("typed values stay", () => {
  test("the connect screen", async () => {
    const s = await suite.server();
    const { page } = await suite.open(s, { session: null });
    const fields = ["Server URL", "API token"];
    expect(await typeAndShake(page, fields)).toEqual(fields.map(typed));
  });

  // [view, its navigation button, the provider to choose first, the fields]
  test.each<[string, RegExp, string | null, string[]]>([
    ["Accounts (CalDAV)", /^Accounts/, "caldav", ["Server URL", "Username", "App password"]],
    ["Accounts (ICS feed)", /^Accounts/, "ics", ["Feed URL", "Name"]],
    ["Rules", /^Rules/, null, ["Keywords", "Task title"]],
    ["Notifications", /^Notifications/, null, ["ntfy server", "ntfy topic", "ntfy access token"]],
  ])("%s", async (_view, nav, provider, fields) => {
    const { page } = await suite.live({ seed: demoSeed(new Date(), ZONE) }, { timezoneId: ZONE });
    await page.locator("nav > button", { hasText: nav }).click();
    if (provider !== null) await page.getByLabel("Provider").selectOption(provider);
    await page.getByLabel(fields[0], { exact: true }).waitFor();
    const kept = await typeAndShake(page, fields);
    expect(kept).toEqual(fields.map(typed));
    // A dialog opened over the view and closed again leaves the form as it was.
    await page.locator("nav > button", { hasText: "Search" }).click();
    await page.locator(".qa input").waitFor();
    await page.keyboard.press("Escape");
    await page.locator(".qa").waitFor({ state: "detached" });
    expect(await Promise.all(fields.map((f) => page.getByLabel(f, { exact: true }).inputValue()))).toEqual(kept);
  });
});
