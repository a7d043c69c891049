// After every keyboard action whose control goes away, the focus lands on the control acted on
// next, visible and with its ring, never on the page: in Chromium at the usual and the smallest size.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { WINDOW_SIZES, browserSuite } from "../testing/browser-suite";
import { demoSeed } from "../testing/planning-demo";
import type { SeedData } from "../testing/planning-server";

const suite = browserSuite();
const ZONE = "Europe/Berlin";
const SIZES = WINDOW_SIZES;

/** The demo data with a second rule, a second undelivered change and a second open task beside the first. */
function seed(): SeedData {
  const demo = demoSeed(new Date(), ZONE);
  const rule = demo.trigger_rules![0] as any;
  const write = demo.writes![0] as any;
  return {
    ...demo,
    trigger_rules: [
      ...demo.trigger_rules!,
      { ...rule, id: "rule-2", name: "Haircut", match: { ...rule.match, keywords: ["haircut"] } },
    ],
    writes: [...demo.writes!, { ...write, id: "write-2", event_id: "demo-dentist" }],
  };
}

const start = (viewport: { width: number; height: number }) =>
  suite.live({ seed: seed() }, { timezoneId: ZONE, viewport });

interface Focus {
  /** The focused element's label or text; "body" when the focus is on the page. */
  what: string;
  tag: string;
  /** Inside the window, and its middle shows the element itself. */
  visible: boolean;
  /** The keyboard ring is drawn. */
  ring: boolean;
}

const focus = (page: Page): Promise<Focus> =>
  page.evaluate(() => {
    const e = document.activeElement as HTMLElement | null;
    if (!e || e === document.body) return { what: "body", tag: "body", visible: false, ring: false };
    const r = e.getBoundingClientRect();
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    const hit = document.elementFromPoint(x, y);
    const inside = x >= 0 && y >= 0 && x <= innerWidth && y <= innerHeight;
    return {
      what: (e.getAttribute("aria-label") ?? e.textContent ?? "").trim().slice(0, 40),
      tag: e.tagName.toLowerCase(),
      visible: r.width > 4 && r.height > 4 && inside && hit !== null && (hit === e || e.contains(hit)),
      ring: e.matches(":focus-visible") && getComputedStyle(e).outlineStyle !== "none",
    };
  });

/** Presses `key` on the control, then waits until the focus has left it (or the page) for good. */
async function press(page: Page, control: ReturnType<Page["locator"]>, key: string) {
  await control.focus();
  await page.evaluate(() => {
    for (const e of document.querySelectorAll("[data-pressed]")) e.removeAttribute("data-pressed");
    document.activeElement?.setAttribute("data-pressed", "");
  });
  await page.keyboard.press(key);
  await page.waitForFunction(() => {
    const e = document.activeElement;
    return e !== null && e !== document.body && !e.hasAttribute("data-pressed");
  });
  return focus(page);
}

const shown = (what: string | RegExp, tag?: string) => ({
  what: typeof what === "string" ? what : expect.stringMatching(what),
  tag: tag ?? expect.any(String),
  visible: true,
  ring: true,
});

const STEP_VIEWS: Record<string, string> = {
  "Connect a calendar account": "Accounts",
  "Choose which calendars to read": "Calendars",
  "Choose where new items go": "Calendars",
  "Set up reminders": "Notifications",
};

const go = (page: Page, label: RegExp) => page.locator("nav > button", { hasText: label }).click();

describe("the focus after an action whose control goes away", () => {
  for (const size of SIZES) {
    const at = `${size.width}×${size.height}`;

    test(`${at}: the panel's Edit, Save, Cancel, Delete and Confirm delete`, async () => {
      const { s, page } = await start(size);
      await page.locator(".agenda [data-event-id]", { hasText: "Quarterly review" }).focus();
      await page.keyboard.press("Enter");
      await page.waitForSelector("aside.detail");
      const edit = page.getByRole("button", { name: "Edit", exact: true });

      expect(await press(page, edit, "Enter")).toEqual(shown("Event title", "input"));
      await page.keyboard.type(" (Q1)");
      expect(await press(page, page.getByRole("button", { name: "Save" }), "Enter")).toEqual(shown("Edit", "button"));
      expect((await s.waitForRequest("PATCH", "/v1/events/demo-review")).body).toMatchObject({
        title: "Quarterly review (Q1)",
      });
      await press(page, edit, "Enter");
      expect(await press(page, page.getByRole("button", { name: "Cancel" }), "Enter")).toEqual(shown("Edit", "button"));

      const del = page.getByRole("button", { name: "Delete", exact: true });
      expect(await press(page, del, "Enter")).toEqual(shown("Confirm delete", "button"));
      expect(await press(page, page.getByRole("button", { name: "Cancel" }), "Enter")).toEqual(
        shown("Delete", "button"),
      );
      await press(page, del, "Enter");
      // The deleted event's row goes: the row after it takes the focus, not a hidden heading.
      const rows = await page.$$eval(".agenda [data-event-id]", (els) => els.map((e) => e.dataset.eventId));
      const next = rows[rows.indexOf("demo-review") + 1];
      const after = await press(page, page.getByRole("button", { name: "Confirm delete" }), "Enter");
      expect(after).toEqual(shown(/.+/, "div"));
      expect(await page.evaluate(() => (document.activeElement as HTMLElement).dataset.eventId)).toBe(next);
    });

    test(`${at}: Space on a task's box, Delete on a rule, Retry on a change: the next row, then the heading`, async () => {
      const { s, page } = await start(size);
      await go(page, /^Tasks/);
      const boxes = page.locator("ul.tasks input[type=checkbox]");
      await boxes.first().waitFor();
      const labels = await boxes.evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")));
      expect(labels.length).toBeGreaterThan(1);
      expect(await press(page, boxes.first(), " ")).toEqual(shown(labels[1]!, "input"));

      await go(page, /^Rules/);
      await page
        .getByRole("button", { name: /^Delete / })
        .first()
        .waitFor();
      const deletes = await page
        .getByRole("button", { name: /^Delete / })
        .evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")));
      expect(deletes).toHaveLength(2);
      expect(await press(page, page.getByLabel(deletes[0]!), "Enter")).toEqual(shown(deletes[1]!, "button"));
      // The last rule goes: the view's heading shows, with its ring.
      expect(await press(page, page.getByLabel(deletes[1]!), "Enter")).toEqual(shown("Rules", "h1"));
      // "Create rule" is disabled while its request is out: a refusal gives the focus back to
      // it, a stored rule (which empties the form) to the keywords field.
      await page.getByLabel("Keywords").fill("haircut");
      await page.getByLabel("Task title").fill("Book the barber");
      s.script("POST", "/v1/trigger-rules", { status: 500, delayMs: 300 });
      const create = page.getByRole("button", { name: "Create rule" });
      await create.focus();
      await page.keyboard.press("Enter");
      await page.getByText("The server could not save this rule.").waitFor();
      await expect.poll(() => focus(page)).toEqual(shown("Create rule", "button"));
      expect(await press(page, create, "Enter")).toEqual(shown("Keywords", "input"));
      await page.getByRole("button", { name: "Delete Book the barber" }).waitFor();

      await go(page, /^Accounts/);
      const retry = page.getByRole("button", { name: "Retry" });
      await expect.poll(() => retry.count()).toBe(2);
      const second = await press(page, retry.first(), "Enter");
      expect(second).toEqual(shown("Retry", "button"));
      expect(await retry.count()).toBe(1);
      expect(await press(page, retry.first(), "Enter")).toEqual(shown("Accounts", "h1"));
    });

    test(`${at}: Go and Review in Getting started, sign-out and sign-in`, async () => {
      const { s, page } = await start(size);
      const steps = page.locator("ol.steps li button");
      for (let i = 0; i < 4; i++) {
        await go(page, /^Getting started/);
        await steps.nth(i).waitFor();
        const step = (await steps.nth(i).getAttribute("aria-label"))!.replace(/^(Do|Review): /, "");
        expect(await press(page, steps.nth(i), "Enter")).toEqual(shown(STEP_VIEWS[step], "h1"));
        if (i === 0) {
          // The next Tab goes on into the view, not back to the top of the page.
          await page.keyboard.press("Tab");
          expect(await page.evaluate(() => document.activeElement?.closest("main") !== null)).toBe(true);
        }
      }

      const signOut = page.getByRole("button", { name: "Change server / sign out" });
      expect(await press(page, signOut, "Enter")).toEqual(shown("API token", "input"));
      // "Connect" is disabled while it checks: a refused token gives the focus back to it.
      await page.getByLabel("API token").fill("rizori_wrong");
      s.script("GET", "/v1/me", { applied: true, delayMs: 300 });
      await page.locator("form.login button").focus();
      await page.keyboard.press("Enter");
      await page.getByText("The server didn't accept that token. It may be revoked or mistyped.").waitFor();
      await expect.poll(() => focus(page)).toEqual(shown("Connect", "button"));
      // Signed in again: the frame's heading has the focus the connect form had.
      await page.getByLabel("API token").fill(s.token);
      expect(await press(page, page.getByLabel("API token"), "Enter")).toEqual(shown("Agenda", "h1"));
    });
  }
});
