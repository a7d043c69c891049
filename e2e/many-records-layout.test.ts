// Every view with hundreds of records at the smallest window: the last row can be reached with the
// mouse wheel and with Tab (nothing is cut off by a clipping box), and titles of one unbroken word
// far longer than the window wrap inside it instead of pushing past its edge.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { browserSuite } from "../testing/browser-suite";
import { demoSeed } from "../testing/planning-demo";
import type { SeedData } from "../testing/planning-server";

const suite = browserSuite();
const ZONE = "Europe/Berlin";
const SIZE = { width: 720, height: 480 };
/** One word, no blank and no hyphen to break at. */
const word = (i: number) => `Unbroken${i}` + "x".repeat(180);

function manySeed(): SeedData {
  const demo = demoSeed(new Date(), ZONE);
  const start = Date.now() + 3_600_000;
  const calendars = Array.from({ length: 200 }, (_, i) => ({
    id: `cal-${i}`,
    name: word(i),
    color: "#10b981",
    read_enabled: i % 2 === 0,
    writable: i % 3 !== 0,
    access_role: "owner",
    is_default_write_target: i === 1,
  }));
  const events = Array.from({ length: 300 }, (_, i) => ({
    id: `ev-${i}`,
    title: word(i),
    start_at: new Date(start + i * 3_600_000).toISOString(),
    end_at: new Date(start + i * 3_600_000 + 1_800_000).toISOString(),
    all_day: false,
    calendar_id: `cal-${i % 200}`,
  }));
  const tasks = Array.from({ length: 400 }, (_, i) => ({
    ...demo.tasks![0],
    id: `task-${i}`,
    title: word(i),
    due_at: new Date(start + i * 600_000).toISOString(),
    due_date: null,
  }));
  return {
    ...demo,
    calendars: [...demo.calendars!, ...calendars],
    events: [...demo.events!, ...events],
    tasks: [...demo.tasks!, ...tasks],
    dependencies: [
      ...demo.dependencies!,
      ...Array.from({ length: 60 }, (_, i) => ({
        ...demo.dependencies![0],
        id: `dep-${i}`,
        dependent_task_id: `task-${i}`,
        anchor: { type: "event" as const, event_id: `gone-${i}`, title: word(i) },
        state: "orphaned" as const,
      })),
    ],
    accounts: [
      ...demo.accounts!,
      ...Array.from({ length: 150 }, (_, i) => ({
        ...demo.accounts![0],
        id: `acc-${i}`,
        display_name: word(i) + "@example.com",
        status: i % 4 === 0 ? "reauth_required" : "active",
      })),
    ],
    trigger_rules: [
      ...demo.trigger_rules!,
      ...Array.from({ length: 200 }, (_, i) => ({
        ...demo.trigger_rules![0],
        id: `rule-${i}`,
        name: word(i),
        match: { ...demo.trigger_rules![0].match, keywords: [word(i)] },
        tasks: [{ title: word(i), lead_time: "P1D", nag_policy: { preset: "default" as const } }],
        calendar_ids: [`cal-${i % 200}`],
      })),
    ],
    writes: Array.from({ length: 200 }, (_, i) => ({
      id: `write-${i}`,
      kind: "update",
      event_id: `ev-${i}`,
      state: i % 2 ? "conflict" : "rejected",
      error: { message: word(i) },
    })),
    notification_settings: {
      ntfy: { base_url: "https://" + word(1) + ".example.com", topic: word(2), token_set: true },
      digest: { enabled: true, time: "07:30", send_when_empty: false },
    },
    rule_matches: Array.from({ length: 300 }, (_, i) => ({
      event: { id: `ev-${i}`, title: word(i) },
      would_create: [{ title: word(i), already_exists: i % 2 === 0 }],
    })),
  };
}

/** What lies past the right edge of the window, or scrolls sideways. */
function outside(page: Page) {
  return page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const shown = (e: Element) => {
      const r = e.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== "hidden" && !e.closest(".sr-only");
    };
    const past = [...document.querySelectorAll("main *, nav *")]
      .filter((e) => shown(e) && e.getBoundingClientRect().right > width + 0.5)
      .map((e) => `${e.tagName}.${e.className} ends at ${Math.round(e.getBoundingClientRect().right)}`);
    const sideways = ["html", "body", ".app", "nav", "main"]
      .flatMap((sel) => [...document.querySelectorAll(sel)])
      .filter((e) => e.scrollWidth > e.clientWidth + 1)
      .map((e) => `${e.tagName}.${e.className} scrolls ${e.scrollWidth} > ${e.clientWidth}`);
    return [...new Set([...past.slice(0, 5), ...sideways])];
  });
}

/** Whether the element is drawn inside the scrolled main area and is what a click there would hit. */
function reachable(page: Page, selector: string) {
  return page.$eval(
    selector,
    (el, selector) => {
      const main = document.querySelector("main")!.getBoundingClientRect();
      const r = el.getBoundingClientRect();
      const inside = r.top >= main.top - 0.5 && r.bottom <= main.bottom + 0.5 && r.height > 0;
      const hit = document.elementFromPoint(r.left + Math.min(r.width / 2, 20), r.top + r.height / 2);
      const ok = inside && hit !== null && (el === hit || el.contains(hit));
      return ok
        ? true
        : `${selector}: ${Math.round(r.top)}..${Math.round(r.bottom)} in main ${Math.round(main.top)}..${Math.round(main.bottom)}, hit ${hit?.tagName}.${hit?.className}`;
    },
    selector,
  );
}

/** Wheels the main area down until the element shows whole, or the area stops moving. */
async function wheelTo(page: Page, selector: string): Promise<true | string> {
  const box = (await page.locator("main").boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  let last = -1;
  let still = 0;
  let seen: true | string = "never looked";
  for (let i = 0; i < 200 && still < 4; i++) {
    seen = await reachable(page, selector);
    if (seen === true) return true;
    // Wheel by the distance that is left (the wheel, not the script, moves the area).
    const delta = await page.$eval(selector, (el) => {
      const main = document.querySelector("main")!.getBoundingClientRect();
      const r = el.getBoundingClientRect();
      return r.bottom > main.bottom ? r.bottom - main.bottom + 4 : r.top - main.top - 4;
    });
    await page.mouse.wheel(0, delta);
    await page.waitForTimeout(20);
    const now = await page.$eval("main", (e) => e.scrollTop);
    still = now === last ? still + 1 : 0;
    last = now;
  }
  return reachable(page, selector);
}

const VIEWS: Array<[string, RegExp, string, string]> = [
  // name, navigation label, last row, last control
  ["tasks", /^Tasks/, "ul.tasks > li:last-child", "ul.tasks > li:last-child input"],
  ["calendars", /^Calendars/, "table.cals tbody tr:last-child", "table.cals tbody tr:last-child input[type=checkbox]"],
  ["rules", /^Rules/, "ul.rules > li:last-child", "ul.rules > li:last-child button"],
  ["accounts", /^Accounts/, "ul.rules > li:last-child", "ul.rules > li:last-child button:last-child"],
];

describe("hundreds of records at 720×480", () => {
  test("every view: the last row by wheel and by Tab, long words wrapped inside the window", async () => {
    const s = await suite.server({ seed: manySeed() });
    const { page } = await suite.live({ server: s }, { timezoneId: ZONE, viewport: SIZE });
    const found: string[] = [];
    const check = async (where: string) => found.push(...(await outside(page)).map((f) => `${where}: ${f}`));
    await check("agenda");
    expect(await wheelTo(page, ".agenda section:last-of-type li:last-child")).toBe(true);

    for (const [name, label, lastRow, lastControl] of VIEWS) {
      await page.locator("nav > button", { hasText: label }).click();
      await page.waitForSelector(lastRow);
      await check(name);
      expect(await wheelTo(page, lastRow), `${name}: last row by wheel`).toBe(true);
      // From the control before the last one, with the area back at its top, Tab reaches the last.
      await page.$eval(lastControl, (el) => {
        const all = [
          ...document.querySelectorAll<HTMLElement>("main input:not([disabled]), main button:not([disabled])"),
        ];
        all[Math.max(0, all.indexOf(el as HTMLElement) - 1)].focus();
      });
      await page.$eval("main", (e) => (e.scrollTop = 0));
      await page.keyboard.press("Tab");
      expect(await page.$eval(lastControl, (el) => el === document.activeElement), `${name}: Tab`).toBe(true);
      expect(await reachable(page, lastControl), `${name}: last control by Tab`).toBe(true);
    }

    // The rules preview and the undelivered changes, both long.
    await page.locator("nav > button", { hasText: /^Rules/ }).click();
    await page.getByLabel("Keywords", { exact: true }).fill("dentist");
    await page.getByLabel("Task title", { exact: true }).fill("Bring the card");
    await page.getByRole("button", { name: "Preview matches" }).click();
    await page.waitForSelector('ul.results[aria-label="Preview"] li:nth-child(300)');
    await check("rules preview");
    expect(await wheelTo(page, 'ul.results[aria-label="Preview"] li:last-child')).toBe(true);
    await page.locator("nav > button", { hasText: /^Accounts/ }).click();
    await page.getByRole("button", { name: "Discard", exact: true }).click(); // the typed rule
    await page.waitForSelector(".orphans li:nth-child(200)");
    await check("undelivered changes");
    await page.locator("nav > button", { hasText: /^Tasks/ }).click();
    await page.waitForSelector(".orphans li:nth-child(60)");
    await check("orphans");
    await page.locator("nav > button", { hasText: /^Notifications/ }).click();
    await page.getByLabel("ntfy topic").waitFor();
    expect(await page.getByLabel("ntfy topic").inputValue()).toBe(word(2));
    await check("notifications");
    expect(found).toEqual([]);
  });
});
