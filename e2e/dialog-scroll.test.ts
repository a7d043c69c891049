// The search and quick-add boxes never reach past the window: what is under the field scrolls
// inside the box, so the last hit or slot can be seen, clicked and opened by wheel and by Tab.
import { describe, expect, test } from "vitest";
import { DateTime } from "luxon";
import type { Page } from "playwright-core";
import { WINDOW_SIZES, browserSuite } from "../testing/browser-suite";
import { demoSeed } from "../testing/planning-demo";
import type { SeedData } from "../testing/planning-server";

const suite = browserSuite();
const ZONE = "Europe/Berlin";
const SIZES = WINDOW_SIZES;

/**
 * The demo data with 30 events titled "Budget …" over the next hours (20 come back, the search's
 * limit) and 40 more on the day after tomorrow.
 */
function seed(): SeedData {
  const demo = demoSeed(new Date(), ZONE);
  const start = Date.now() + 3_600_000;
  const budget = Array.from({ length: 30 }, (_, i) => ({
    id: `budget-${i}`,
    title: `Budget ${i + 1}`,
    start_at: new Date(start + i * 5_400_000).toISOString(),
    end_at: new Date(start + i * 5_400_000 + 1_800_000).toISOString(),
    all_day: false,
    calendar_id: "demo-cal-work",
  }));
  const inTwoDays = DateTime.now().setZone(ZONE).startOf("day").plus({ days: 2, hours: 6 });
  const busy = Array.from({ length: 40 }, (_, i) => ({
    id: `busy-${i}`,
    title: `Busy ${i + 1}`,
    start_at: inTwoDays
      .plus({ minutes: 20 * i })
      .toUTC()
      .toISO()!,
    end_at: inTwoDays
      .plus({ minutes: 20 * i + 15 })
      .toUTC()
      .toISO()!,
    all_day: false,
    calendar_id: "demo-cal-work",
  }));
  return { ...demo, events: [...demo.events!, ...budget, ...busy] };
}

const start = async (viewport: { width: number; height: number }) =>
  (await suite.live({ seed: seed() }, { timezoneId: ZONE, viewport })).page;

/** The box inside the window with 15 % free above; the element's rectangle against the window. */
const geometry = (page: Page, row: string) =>
  page.evaluate((sel) => {
    const box = document.querySelector(".qa")!.getBoundingClientRect();
    const r = document.querySelector(sel)!.getBoundingClientRect();
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    const hit = document.elementFromPoint(x, y);
    return {
      boxTop: box.top / innerHeight,
      boxInside: box.bottom <= innerHeight,
      rowInView: r.top >= box.top && r.bottom <= box.bottom && r.bottom <= innerHeight,
      rowHit: hit !== null && document.querySelector(sel)!.contains(hit),
    };
  }, row);

/** Turns the wheel over `area` until `row` is in view (or ten turns have gone by). */
async function wheelUntilShown(page: Page, area: string, row: string) {
  const box = await page.locator(area).boundingBox();
  await page.mouse.move(box!.x + box!.width / 2, box!.y + box!.height / 2);
  for (let i = 0; i < 10 && !(await geometry(page, row)).rowInView; i++) {
    await page.mouse.wheel(0, 400);
    await page.waitForTimeout(50);
  }
}

describe("the search box", () => {
  for (const size of SIZES) {
    const at = `${size.width}×${size.height}`;

    test(`${at}: the 20th hit comes into view by the wheel, is clicked and opens`, async () => {
      const page = await start(size);
      await page.keyboard.press("/");
      await page.keyboard.type("Budget");
      const last = ".results li:nth-child(20) [role=button]";
      await page.waitForSelector(last);
      expect(await page.locator(".results [role=button]").count()).toBe(20);
      const before = await geometry(page, last);
      expect(before.boxTop).toBeCloseTo(0.15, 2);
      expect(before.boxInside).toBe(true);
      expect(before.rowInView).toBe(false);
      // The page behind does not scroll sideways or down: the wheel moves the list.
      await wheelUntilShown(page, ".results", last);
      const after = await geometry(page, last);
      expect(after).toEqual({ ...before, rowInView: true, rowHit: true });
      const title = await page.locator(last).locator(".title").textContent();
      const box = await page.locator(last).boundingBox();
      await page.mouse.click(box!.x + box!.width / 2, box!.y + box!.height / 2);
      await page.waitForFunction((t) => document.querySelector("aside.detail h2")?.textContent === t, title);
    });

    test(`${at}: the 20th hit and the last agenda row come into view by Tab`, async () => {
      const page = await start(size);
      await page.keyboard.press("/");
      await page.keyboard.type("Budget");
      const last = ".results li:nth-child(20) [role=button]";
      await page.waitForSelector(last);
      for (let i = 0; i < 20; i++) await page.keyboard.press("Tab");
      expect(await page.evaluate((sel) => document.activeElement === document.querySelector(sel), last)).toBe(true);
      expect(await geometry(page, last)).toMatchObject({ boxInside: true, rowInView: true, rowHit: true });
      await page.keyboard.press("Enter");
      await page.waitForSelector("aside.detail");

      // An agenda of the next days, with slot rows of its own, in the same box.
      await page.keyboard.press("/");
      await page.keyboard.type("what's on in 2 days");
      await page.waitForFunction(() => document.querySelectorAll(".results [role=button]").length >= 40);
      const rows = await page.locator(".results [role=button]").count();
      for (let i = 0; i < rows; i++) await page.keyboard.press("Tab");
      const lastRow = `.results li:nth-child(${rows + 1}) [role=button]`;
      expect(await page.evaluate((sel) => document.activeElement === document.querySelector(sel), lastRow)).toBe(true);
      expect(await geometry(page, lastRow)).toMatchObject({ boxInside: true, rowInView: true, rowHit: true });
    });
  }
});

/** Opens quick add and types a line with 30 warnings; answers the selector of the last one. */
async function typeManyWarnings(page: Page): Promise<string> {
  await page.keyboard.press("q");
  // Every unknown calendar name of the target group is one warning line.
  const names = Array.from({ length: 30 }, (_, i) => `Nowhere${i}`).join("+");
  await page.keyboard.type(`lunch @${names}`);
  const last = ".qa-preview dd.warn:last-child";
  await page.waitForSelector(last);
  return last;
}

describe("the quick-add box", () => {
  for (const size of SIZES) {
    test(`${size.width}×${size.height}: a preview with many warnings scrolls inside the box`, async () => {
      const page = await start(size);
      const last = await typeManyWarnings(page);
      expect(await page.locator(".qa-preview dd.warn").count()).toBeGreaterThanOrEqual(30);
      const before = await geometry(page, last);
      expect(before.boxInside).toBe(true);
      expect(before.rowInView).toBe(false);
      await wheelUntilShown(page, ".qa-preview", last);
      expect(await geometry(page, last)).toMatchObject({ boxInside: true, rowInView: true, rowHit: true });
      // The field stays where it was, ready for more typing.
      expect(await page.evaluate(() => document.activeElement?.tagName)).toBe("TEXTAREA");
      const field = await page.locator(".qa textarea").boundingBox();
      expect(field!.y).toBeGreaterThanOrEqual(size.height * 0.15);
    });

    test(`${size.width}×${size.height}: a preview taller than the box scrolls by keyboard alone`, async () => {
      const page = await start(size);
      const last = await typeManyWarnings(page);
      // Tab leaves the field for the preview (and comes round to the field again); End scrolls it.
      await page.keyboard.press("Tab");
      expect(await page.evaluate(() => document.activeElement?.className)).toBe("qa-preview");
      await page.keyboard.press("End");
      await page.waitForFunction((sel) => {
        const box = document.querySelector(".qa-preview")!.getBoundingClientRect();
        return document.querySelector(sel)!.getBoundingClientRect().bottom <= box.bottom + 1;
      }, last);
      expect(await geometry(page, last)).toMatchObject({ boxInside: true, rowInView: true, rowHit: true });
      await page.keyboard.press("Tab");
      expect(await page.evaluate(() => document.activeElement?.tagName)).toBe("TEXTAREA");
      // A short preview is no stop of its own: Tab stays on the field.
      await page.keyboard.press("Control+A");
      await page.keyboard.type("lunch");
      await page.keyboard.press("Tab");
      expect(await page.evaluate(() => document.activeElement?.tagName)).toBe("TEXTAREA");
    });
  }
});
