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

describe("leaving a view with typed text asks first", () => {
  const question = (page: Page) => page.getByRole("alertdialog", { name: "Discard changes?" });

  // [view, its navigation button, the provider to choose first, the field typed in]
  test.each<[string, RegExp, string | null, string]>([
    ["Accounts (CalDAV)", /^Accounts/, "caldav", "Username"],
    ["Accounts (ICS feed)", /^Accounts/, "ics", "Name"],
    ["Rules", /^Rules/, null, "Task title"],
    ["Notifications", /^Notifications/, null, "ntfy topic"],
  ])("%s: by mouse and by keyboard; Keep editing keeps text and focus", async (_view, nav, provider, label) => {
    const { page } = await suite.live({ seed: demoSeed(new Date(), ZONE) }, { timezoneId: ZONE });
    const navTo = (name: RegExp) => page.locator("nav > button", { hasText: name });
    await navTo(nav).click();
    if (provider !== null) await page.getByLabel("Provider").selectOption(provider);
    const field = page.getByLabel(label, { exact: true });
    // A choice alone is no typed text: leaving goes at once.
    await navTo(/^Tasks/).click();
    await expect.poll(() => navTo(/^Tasks/).getAttribute("aria-current")).toBe("page");
    await navTo(nav).click();
    if (provider !== null) await page.getByLabel("Provider").selectOption(provider);
    await field.fill("half typed");

    await navTo(/^Tasks/).click();
    await question(page).waitFor();
    await page.keyboard.press("Escape"); // Escape keeps editing
    await question(page).waitFor({ state: "detached" });
    expect(await field.inputValue()).toBe("half typed");
    expect(await field.evaluate((el) => el === document.activeElement)).toBe(true);

    await navTo(/^Tasks/).focus();
    await page.keyboard.press("Enter");
    await question(page).waitFor();
    await page.getByRole("button", { name: "Keep editing" }).click();
    expect(await field.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await navTo(nav).getAttribute("aria-current")).toBe("page");

    await navTo(/^Tasks/).click();
    await page.getByRole("button", { name: "Discard", exact: true }).click();
    await expect.poll(() => navTo(/^Tasks/).getAttribute("aria-current")).toBe("page");
    await navTo(nav).click();
    if (provider !== null) await page.getByLabel("Provider").selectOption(provider);
    expect(await field.inputValue()).toBe("");
  });

  test("saved notification settings leave at once", async () => {
    const { page } = await suite.live({ seed: demoSeed(new Date(), ZONE) }, { timezoneId: ZONE });
    await page.locator("nav > button", { hasText: /^Notifications/ }).click();
    await page.getByLabel("ntfy topic", { exact: true }).fill("my-topic");
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByText("Saved.").waitFor();
    await page.locator("nav > button", { hasText: /^Agenda/ }).click();
    expect(await question(page).count()).toBe(0);
    await expect
      .poll(() => page.locator("nav > button", { hasText: /^Agenda/ }).getAttribute("aria-current"))
      .toBe("page");
  });
});

describe("closing the tab with typed text asks the browser first", () => {
  test.each<[string, RegExp, string | null]>([
    ["a rule half typed", /^Rules/, "Keywords"],
    ["notification settings not saved", /^Notifications/, "ntfy topic"],
    ["nothing typed", /^Rules/, null],
  ])("%s", async (_what, nav, label) => {
    const { page } = await suite.live({ seed: demoSeed(new Date(), ZONE) }, { timezoneId: ZONE });
    await page.locator("nav > button", { hasText: nav }).click();
    if (label !== null) await page.getByLabel(label, { exact: true }).fill("half typed");
    const asked: string[] = [];
    let answer: "dismiss" | "accept" = "dismiss";
    page.on("dialog", (dialog) => {
      asked.push(dialog.type());
      void dialog[answer]();
    });
    const closed = new Promise<void>((resolve) => page.once("close", () => resolve()));
    await page.close({ runBeforeUnload: true });
    if (label === null) {
      await closed;
      expect(asked).toEqual([]);
      return;
    }
    await expect.poll(() => asked).toEqual(["beforeunload"]);
    // Staying keeps the page and the text; leaving then closes it.
    expect(page.isClosed()).toBe(false);
    expect(await page.getByLabel(label, { exact: true }).inputValue()).toBe("half typed");
    answer = "accept";
    await page.close({ runBeforeUnload: true });
    await closed;
    expect(asked).toEqual(["beforeunload", "beforeunload"]);
  });
});

describe("typing on while a request is out, at 720 × 480 by keyboard", () => {
  // [view, its navigation button, the provider, fields filled before sending, the request held,
  //  its answer, the field typed in while it is out, the field the answer empties]
  test.each<[string, RegExp, string | null, Array<[string, string]>, string, object, string, string]>([
    [
      "Rules",
      /^Rules/,
      null,
      [
        ["Keywords", "dentist"],
        ["Task title", "Request PTO"],
      ],
      "/v1/trigger-rules",
      {
        status: 201,
        body: {
          id: "rule-new",
          name: "Request PTO",
          active: true,
          match: { keywords: ["dentist"], mode: "word", fields: ["title"], case_sensitive: false },
          calendar_ids: [],
          tasks: [{ title: "Request PTO", lead_time: "P14D", nag_policy: { preset: "default" } }],
        },
      },
      "Keywords",
      "Task title",
    ],
    [
      "Accounts (CalDAV)",
      /^Accounts/,
      "caldav",
      [
        ["Username", "me@example.test"],
        ["App password", "app-secret"],
      ],
      "/v1/accounts/connect",
      { status: 201, body: { id: "acc-new", provider: "caldav", display_name: "me (caldav)", status: "active" } },
      "Username",
      "App password",
    ],
  ])("%s: the text typed meanwhile stays, with the focus; leaving then asks", async (...c) => {
    const [, nav, provider, filled, path, answer, typedIn, emptied] = c;
    const { page, s } = await suite.live(
      { seed: demoSeed(new Date(), ZONE) },
      { timezoneId: ZONE, viewport: { width: 720, height: 480 } },
    );
    const navTo = (name: RegExp) => page.locator("nav > button", { hasText: name });
    await navTo(nav).click();
    if (provider !== null) await page.getByLabel("Provider").selectOption(provider);
    for (const [label, value] of filled) await page.getByLabel(label, { exact: true }).fill(value);
    s.script("POST", path, { ...answer, hold: "out" });
    // Sent by keyboard: Enter on the button, then back into a field to type on.
    const send = page.getByRole("button", { name: /^(Create rule|Connect)$/ });
    await send.focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => s.held()).toEqual(["out"]);
    const field = page.getByLabel(typedIn, { exact: true });
    await field.focus();
    await page.keyboard.press("End");
    await page.keyboard.type(" and more");
    s.release("out");
    await expect.poll(() => page.getByLabel(emptied, { exact: true }).inputValue()).toBe("");
    expect(await field.inputValue()).toBe(`${filled.find(([l]) => l === typedIn)![1]} and more`);
    expect(await field.evaluate((el) => el === document.activeElement)).toBe(true);
    const box = (await field.boundingBox())!;
    expect(box.y + box.height).toBeLessThanOrEqual(480 + (await page.evaluate(() => scrollY)));
    await navTo(/^Tasks/).click();
    await page.getByRole("alertdialog", { name: "Discard changes?" }).waitFor();
  });
});
