// The window at its usual and its smallest size, in both schemes, with the demo data and with long
// names: nothing reaches past the right edge, nothing scrolls sideways, and the agenda's time column
// holds one line in every locale. Screenshots go to RIZORI_SHOTS (a folder outside the tree) when set.
import { describe, expect, test } from "vitest";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import type { AppPage } from "../testing/app-page";
import { browserSuite } from "../testing/browser-suite";
import { demoSeed } from "../testing/planning-demo";
import type { SeedData } from "../testing/planning-server";

const suite = browserSuite();
const ZONE = "Europe/Berlin";
const SIZES = [
  { width: 1100, height: 760 },
  { width: 720, height: 480 },
];
const shots = process.env.RIZORI_SHOTS;

const LONG = "Quarterly-planning-review-with-the-extended-leadership-team-and-external-advisors";

/** The demo data with names far longer than any column. */
function longSeed(): SeedData {
  const seed = demoSeed(new Date(), ZONE);
  return {
    ...seed,
    accounts: seed.accounts!.map((a: any) => ({ ...a, display_name: `${a.display_name} ${LONG}@example.com` })),
    calendars: seed.calendars!.map((c: any) => ({ ...c, name: `${c.name} ${LONG}` })),
    events: seed.events!.map((e: any) => ({
      ...e,
      title: `${e.title} ${LONG}`,
      location: e.location ? `${e.location} ${LONG}` : e.location,
    })),
    tasks: seed.tasks!.map((t: any) => ({ ...t, title: `${t.title} ${LONG}` })),
    trigger_rules: seed.trigger_rules!.map((r: any) => ({
      ...r,
      match: { ...r.match, keywords: [...r.match.keywords, LONG] },
      tasks: r.tasks.map((t: any) => ({ ...t, title: `${t.title} ${LONG}` })),
    })),
  };
}

/** One endless word, and a right-to-left text with one: what a hostile or broken server may send. */
const WORD = "W".repeat(10_000);
const RTL = "פגישה עם הצוות " + "ש".repeat(3_000);

/** The demo data with raw values no column can hold: ids, kinds, states and messages as well as names. */
function hostileSeed(): SeedData {
  const seed = demoSeed(new Date(), ZONE);
  const [first, ...accounts] = seed.accounts!;
  return {
    ...seed,
    me: { ...seed.me!, user: { ...seed.me!.user, display_name: WORD } },
    accounts: [
      { ...first, display_name: WORD, provider: `caldav-${WORD}` as any, status: `paused-${WORD}` as any },
      ...accounts.map((a) => ({ ...a, display_name: RTL, last_synced_at: `not a date ${WORD}` })),
    ],
    // No default calendar: one step stays open, so Getting started keeps its place in the navigation.
    calendars: seed.calendars!.map((c, i) => ({
      ...c,
      name: i % 2 ? RTL : `${c.name} ${WORD}`,
      is_default_write_target: false,
    })),
    writes: seed.writes!.map((w) => ({ ...w, kind: `${w.kind}-${WORD}`, error: { message: WORD } })),
    trigger_rules: seed.trigger_rules!.map((r) => ({
      ...r,
      name: WORD,
      match: { ...r.match, keywords: [...r.match.keywords, WORD, RTL] },
      calendar_ids: [...r.calendar_ids, `gone-${WORD}`],
      tasks: r.tasks.map((t) => ({ ...t, title: `${RTL} ${WORD}`, lead_time: `P1D${WORD}` })),
    })),
    notification_settings: {
      ntfy: { base_url: `https://${WORD}`, topic: RTL, token_set: true },
      digest: { enabled: true, time: "07:30", send_when_empty: false },
    },
  };
}

async function start(
  seed: SeedData,
  opts: { viewport?: { width: number; height: number }; colorScheme?: "light" | "dark"; locale?: string } = {},
) {
  const s = await suite.server({ seed });
  const app = await suite.open(s, { timezoneId: ZONE, ...opts });
  await app.page.waitForFunction(() => document.querySelector(".status")?.textContent === "live");
  await app.page.waitForSelector(".agenda li");
  return app;
}

/** Every visible control that ends past the window's right edge, and every area that scrolls sideways. */
function overflows(page: Page) {
  return page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const visible = (e: Element) => {
      const r = e.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== "hidden";
    };
    const controls = [...document.querySelectorAll("button, input, select, textarea, [role=button], [tabindex]")]
      .filter((e) => visible(e) && !e.closest(".sr-only"))
      .filter((e) => e.getBoundingClientRect().right > width + 0.5)
      .map(
        (e) =>
          `${e.tagName} ${(e.textContent || e.getAttribute("aria-label") || "").slice(0, 40)} ends at ${Math.round(e.getBoundingClientRect().right)}`,
      );
    const sideways = ["html", "body", ".app", "nav", "main", ".detail", ".qa"]
      .flatMap((sel) => [...document.querySelectorAll(sel)])
      .filter((e) => e.scrollWidth > e.clientWidth + 1)
      .map((e) => `${e.tagName}.${e.className} scrolls ${e.scrollWidth} > ${e.clientWidth}`);
    return [...controls, ...sideways];
  });
}

async function go(page: Page, label: RegExp) {
  await page.locator("nav > button", { hasText: label }).click();
}

const VIEWS: Array<[string, RegExp, string]> = [
  ["start", /^Getting started/, "section.start"],
  ["tasks", /^Tasks/, "ul.tasks"],
  ["calendars", /^Calendars/, "table.cals"],
  ["rules", /^Rules/, "h2"],
  ["accounts", /^Accounts/, "ul.rules"],
  ["notifications", /^Notifications/, ".rule-form"],
];

function shot(page: Page, name: string) {
  if (!shots) return Promise.resolve();
  mkdirSync(shots, { recursive: true });
  return page.screenshot({ path: join(shots, `${name}.png`) });
}

describe("the window at its usual and its smallest size", () => {
  for (const size of SIZES) {
    for (const [data, seed] of [
      ["demo data", () => demoSeed(new Date(), ZONE)],
      ["long names", longSeed],
      ["hostile values", hostileSeed],
    ] as const) {
      test(`${size.width}×${size.height}, ${data}: no control past the right edge, nothing scrolls sideways`, async () => {
        const { page } = await start(seed(), { viewport: size });
        const found: string[] = [];
        const check = async (where: string) => found.push(...(await overflows(page)).map((f) => `${where}: ${f}`));
        await check("agenda");

        // A series event's delete confirmation in the open panel.
        await page.locator(".agenda li", { hasText: "Team standup" }).first().click();
        await page.getByRole("button", { name: "Delete", exact: true }).click();
        await page.waitForSelector("[aria-label='Delete scope']");
        await check("delete confirmation");
        const cancel = await page.getByRole("button", { name: "Cancel" }).boundingBox();
        expect(cancel!.x + cancel!.width).toBeLessThanOrEqual(size.width);

        // The colour dots keep their size beside the panel.
        const dots = await page.$$eval(".agenda li .dot", (els) =>
          els.map((e) => [e.getBoundingClientRect().width, e.getBoundingClientRect().height]),
        );
        expect(new Set(dots.map((d) => d.join("×")))).toEqual(new Set(["8×8"]));

        // The agenda keeps room for its titles while the panel is open.
        const mainWidth = await page.$eval("main", (e) => e.clientWidth);
        expect(mainWidth).toBeGreaterThanOrEqual(size.width - 200 - 340 - 1);
        expect(mainWidth).toBeGreaterThanOrEqual(400);

        // The panel's last control scrolls clear of the status line.
        await page.$eval(".detail", (e) => (e.scrollTop = e.scrollHeight));
        const attach = await page.getByRole("button", { name: "Attach" }).boundingBox();
        const status = await page.locator(".status").boundingBox();
        expect(attach!.y + attach!.height).toBeLessThanOrEqual(status!.y);
        await page.getByRole("button", { name: "Cancel" }).click();

        for (const [name, label, ready] of VIEWS) {
          await go(page, label);
          await page.waitForSelector(ready);
          if (name === "notifications") await page.getByLabel("Quiet hours", { exact: false }).first().waitFor();
          await check(name);
          // Each view opens at its top, whatever the previous one was scrolled to.
          expect(await page.$eval("main", (e) => e.scrollTop)).toBe(0);
          await page.$eval("main", (e) => (e.scrollTop = e.scrollHeight));
        }
        await go(page, /^Accounts/);
        await page.getByRole("button", { name: "Disconnect" }).first().click();
        await check("accounts, confirming a disconnect");
        await page.locator("nav > button", { hasText: "Search" }).click();
        await page.keyboard.type("free 1h next 3 days");
        await page.waitForSelector(".results li + li");
        await check("search");
        expect(found).toEqual([]);
      });
    }
  }
});

describe("the agenda's time column", () => {
  test.each(["en-US", "de-DE", "en-GB", "fr-FR"])(
    "%s: every time on one line, every title in one column",
    async (locale) => {
      const { page } = await start(demoSeed(new Date(), ZONE), { locale });
      const rows = await page.$$eval(".agenda li", (els) =>
        els.map((li) => ({
          time: li.querySelector("time")!.textContent,
          timeHeight: li.querySelector("time")!.getBoundingClientRect().height,
          titleLeft: li.querySelector(".title")!.getBoundingClientRect().left,
          height: li.getBoundingClientRect().height,
        })),
      );
      expect(rows.length).toBeGreaterThan(5);
      if (locale === "en-US") expect(rows.some((r) => /AM|PM/.test(r.time!))).toBe(true);
      for (const r of rows) {
        // one line of 14 px text at line height 1.4
        expect(r.timeHeight).toBeLessThan(25);
        expect(r.height).toBeLessThan(35);
      }
      expect(new Set(rows.map((r) => Math.round(r.titleLeft))).size).toBe(1);
    },
  );
});

describe("controls drawn by the stylesheet", () => {
  test.each(["dark", "light"] as const)(
    "%s: the page's scheme, flat controls, and a selected radio that looks selected",
    async (colorScheme) => {
      const { page } = await start(demoSeed(new Date(), ZONE), { colorScheme });
      await go(page, /^Calendars/);
      await page.waitForSelector("table.cals");
      const look = await page.evaluate(() => {
        const style = (e: Element) => getComputedStyle(e);
        const radios = [...document.querySelectorAll<HTMLInputElement>("input[type=radio]")];
        return {
          scheme: style(document.documentElement).colorScheme,
          appearances: [
            ...new Set([...document.querySelectorAll("input, button, select")].map((e) => style(e).appearance)),
          ],
          on: radios.filter((r) => r.checked).map((r) => style(r).backgroundColor),
          off: radios.filter((r) => !r.checked && !r.disabled).map((r) => style(r).backgroundColor),
          acc: style(document.documentElement).getPropertyValue("--acc").trim(),
        };
      });
      expect(look.scheme).toBe(colorScheme);
      expect(look.appearances).toEqual(["none"]);
      const hex = (rgb: string) =>
        "#" +
        rgb
          .match(/\d+/g)!
          .slice(0, 3)
          .map((n) => Number(n).toString(16).padStart(2, "0"))
          .join("");
      expect(look.on.map(hex)).toEqual([look.acc]);
      // an unselected disc is only outlined
      for (const bg of look.off) expect(bg).toBe("rgba(0, 0, 0, 0)");
    },
  );
});

describe("one screenshot per view in both schemes", () => {
  test.each(["dark", "light"] as const)("%s", async (colorScheme) => {
    const app: AppPage = await start(demoSeed(new Date(), ZONE), { colorScheme });
    const { page } = app;
    await shot(page, `${colorScheme}-agenda`);
    if (shots) {
      await page.setViewportSize({ width: 720, height: 480 });
      await shot(page, `${colorScheme}-agenda-720x480`);
      await page.setViewportSize({ width: 1100, height: 760 });
    }
    await page.locator(".agenda li", { hasText: "Team standup" }).first().click();
    await page.getByRole("button", { name: "Delete", exact: true }).click();
    await shot(page, `${colorScheme}-agenda-panel`);
    for (const [name, label, ready] of VIEWS) {
      await go(page, label);
      await page.waitForSelector(ready);
      await page.waitForTimeout(150);
      await shot(page, `${colorScheme}-${name}`);
      // one first-level heading per view
      expect(await page.$$eval("h1", (els) => els.length)).toBe(1);
    }
    await page.locator("nav > button", { hasText: "Search" }).click();
    await page.keyboard.type("tomorrow");
    await page.waitForSelector(".results li + li");
    await shot(page, `${colorScheme}-search`);
    await page.keyboard.press("Escape");
    await page.locator("nav > button", { hasText: "Quick add" }).click();
    await page.keyboard.type("lunch with sam every other friday at 1pm @Work");
    await page.waitForSelector(".qa-preview");
    await shot(page, `${colorScheme}-quick-add`);
    await page.keyboard.press("Escape");
    await app.page.context().clearCookies();
  });
});

describe("the panel's form, the discard question and long search results", () => {
  for (const size of SIZES) {
    test.each(["dark", "light"] as const)(
      `${size.width}×${size.height}, %s: inside the window`,
      async (colorScheme) => {
        const { page } = await start(demoSeed(new Date(), ZONE), { viewport: size, colorScheme });
        const name = (what: string) => `${colorScheme}-${size.width}-${what}`;
        const found: string[] = [];
        const check = async (where: string) => found.push(...(await overflows(page)).map((f) => `${where}: ${f}`));
        await page.locator(".agenda li", { hasText: "Team standup" }).first().click();
        await page.getByRole("button", { name: "Edit", exact: true }).click();
        await page.getByLabel("Event title").fill("Team standup, moved to the big room");
        await check("edit form");
        await shot(page, name("panel-edit"));
        await page.keyboard.press("Escape");
        await page.waitForSelector("[role=alertdialog]");
        await check("discard question");
        await shot(page, name("discard-question"));
        await page.getByRole("button", { name: "Discard" }).click();
        await page.waitForSelector("aside.detail", { state: "detached" });

        // Keyboard focus on the view's heading shows it.
        await go(page, /^Getting started/);
        await page.locator("ol.steps li button").first().focus();
        await page.keyboard.press("Enter");
        await page.waitForSelector("main > h1:focus-visible");
        await check("focused heading");
        await shot(page, name("focused-heading"));

        await page.locator("nav > button", { hasText: "Search" }).click();
        await page.keyboard.type("what's on this week");
        await page.waitForSelector(".results li + li");
        await check("search");
        expect(await page.$eval(".qa", (e) => e.getBoundingClientRect().bottom <= innerHeight)).toBe(true);
        await shot(page, name("search-week"));
        expect(found).toEqual([]);
      },
    );
  }
});

/** The demo data with long names, an orphaned task and right-to-left titles that end in "!". */
function displaySeed(): SeedData {
  const seed = longSeed();
  // Two days ahead, as the dentist is: today's first event has passed late in the evening in the page's zone.
  const later = seed.events!.find((e) => e.id === "demo-dentist")!;
  return {
    ...seed,
    events: [...seed.events!, { ...later, id: "rtl-event", title: "פגישה חשובה!", series_id: null, recurrence: null }],
    tasks: [
      ...seed.tasks!.map((t: any, i) => (i === 0 ? { ...t, has_orphaned_dependency: true } : t)),
      { ...seed.tasks![1], id: "rtl-task", title: "לקנות חלב!" },
    ],
  };
}

describe("small display faults", () => {
  for (const size of SIZES) {
    test(`${size.width}×${size.height}: badges and column heads keep one line beside long names`, async () => {
      const { page } = await start(displaySeed(), { viewport: size });
      const heights = (selector: string) =>
        page.$$eval(selector, (els) => els.map((e) => [e.textContent, Math.round(e.getBoundingClientRect().height)]));
      const tooTall = async (selector: string, max: number) =>
        (await heights(selector)).filter(([, h]) => (h as number) > max);
      await go(page, /^Tasks/);
      expect(await heights("ul.tasks .tag")).toHaveLength(1);
      expect(await tooTall("ul.tasks .tag", 20)).toEqual([]);
      await go(page, /^Accounts/);
      expect(await tooTall("ul.rules .tag", 20)).toEqual([]);
      await go(page, /^Calendars/);
      // one line of text and the cell's padding
      expect(await tooTall("table.cals th", 34)).toEqual([]);
      await page.keyboard.press("/");
      await page.keyboard.type("quarterly");
      await page.waitForSelector(".results .tag");
      expect(await tooTall(".results .tag", 20)).toEqual([]);
    });

    test(`${size.width}×${size.height}: the status line lies under the dialogs and beside the panel`, async () => {
      const { page } = await start(displaySeed(), { viewport: size });
      await page.locator(".agenda [role=button]", { hasText: "Dentist" }).click();
      await page.waitForSelector("aside.detail");
      const panel = (await page.locator("aside.detail").boundingBox())!;
      const status = (await page.locator(".status").boundingBox())!;
      expect(status.x + status.width).toBeLessThanOrEqual(panel.x);
      for (const key of ["/", "q"]) {
        await page.keyboard.press(key);
        await page.waitForSelector("[role=dialog]");
        const onTop = await page.evaluate(() => {
          const r = document.querySelector(".status")!.getBoundingClientRect();
          const e = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
          return e?.closest("[role=dialog]") ? "dialog" : (e?.className ?? "nothing");
        });
        expect(onTop).toBe("dialog");
        await page.keyboard.press("Escape");
      }
    });
  }

  test("720×480: a line above the agenda keeps clear of the open panel, its × clickable", async () => {
    const s = await suite.server({ seed: displaySeed() });
    // A refused quick add: its line, with the sent text, goes above the views.
    s.script("POST", "/v1/quick-add", { status: 422, body: { detail: "That line could not be read" } });
    const { page } = await suite.live({ server: s }, { timezoneId: ZONE, viewport: SIZES[1] });
    await page.locator(".agenda [role=button]", { hasText: "Dentist" }).click();
    await page.waitForSelector("aside.detail");
    await page.keyboard.press("q");
    await page.keyboard.type("Buy bread at the bakery on the corner");
    await page.keyboard.press("Enter");
    await page.waitForSelector(".write-error");
    const clear = await page.evaluate(() => {
      const panel = document.querySelector("aside.detail")!.getBoundingClientRect();
      const line = document.querySelector(".write-error")!;
      const close = line.querySelector("button")!;
      const r = close.getBoundingClientRect();
      return {
        leftOfPanel: line.getBoundingClientRect().right <= panel.left,
        closeShows: document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === close,
      };
    });
    expect(clear).toEqual({ leftOfPanel: true, closeShows: true });
    await page.getByRole("button", { name: "Close the message" }).click();
    await page.waitForSelector(".write-error", { state: "detached" });
  });

  test("a right-to-left title keeps its closing mark at its own end", async () => {
    const { page } = await start(displaySeed());
    /** Whether the text's last character is drawn left of its first, as right-to-left text reads. */
    const readsRightToLeft = (selector: string) =>
      page.$eval(selector, (el) => {
        const node = document.createTreeWalker(el, NodeFilter.SHOW_TEXT).nextNode() as Text;
        const at = (i: number) => {
          const range = document.createRange();
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          return range.getBoundingClientRect();
        };
        const text = node.data;
        const whole = document.createRange();
        whole.selectNodeContents(node);
        // ... and still starts where the column starts, as every other title does
        const lined = Math.abs(whole.getBoundingClientRect().left - el.getBoundingClientRect().left) < 1;
        return text.endsWith("!") && at(text.length - 1).right <= at(0).left && lined;
      });
    expect(await readsRightToLeft(".agenda [data-event-id=rtl-event] .title")).toBe(true);
    await page.locator(".agenda [data-event-id=rtl-event]").click();
    expect(await readsRightToLeft("aside.detail h2")).toBe(true);
    await page.keyboard.press("Escape");
    await go(page, /^Tasks/);
    expect(await readsRightToLeft("ul.tasks li:has-text('לקנות') .title")).toBe(true);
  });

  test.each(["dark", "light"] as const)(
    "%s: boxes and discs of a calendar row sit on one line",
    async (colorScheme) => {
      const { page } = await start(demoSeed(new Date(), ZONE), { colorScheme });
      await go(page, /^Calendars/);
      await page.waitForSelector("table.cals");
      const rows = await page.$$eval("table.cals tbody tr", (trs) =>
        trs.map((tr) =>
          [...tr.querySelectorAll("input")].map((i) => {
            const r = i.getBoundingClientRect();
            return Math.round(r.top + r.height / 2);
          }),
        ),
      );
      // the demo's rows mix ticked and unticked boxes with selected and unselected discs
      expect(rows).toHaveLength(3);
      for (const centres of rows) expect(new Set(centres).size).toBe(1);
    },
  );
});
