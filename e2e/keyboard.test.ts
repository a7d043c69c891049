// The app by keyboard alone in Chromium: the dialogs keep and return the focus, search results
// open on Enter and Space, and the event panel is one Tab away from a long agenda.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { browserSuite } from "../testing/browser-suite";
import { demoSeed, demoSeedWithSlots } from "../testing/planning-demo";
import type { SeedData } from "../testing/planning-server";

const suite = browserSuite();
const ZONE = "Europe/Berlin";

async function start(seed: SeedData = demoSeed(new Date(), ZONE)) {
  const s = await suite.server({ seed });
  const app = await suite.open(s, { timezoneId: ZONE });
  await app.page.waitForFunction(() => document.querySelector(".status")?.textContent === "live");
  await app.page.waitForSelector(".agenda li");
  return { s, page: app.page };
}

/** A short description of the focused element. */
const focused = (page: Page) =>
  page.evaluate(() => {
    const e = document.activeElement as HTMLElement | null;
    if (!e || e === document.body) return "body";
    const where = e.closest(".qa")
      ? "dialog"
      : e.closest(".detail")
        ? "panel"
        : e.closest(".agenda")
          ? "agenda"
          : e.closest("nav")
            ? "nav"
            : "page";
    return `${where}:${e.tagName.toLowerCase()}:${(e.getAttribute("aria-label") ?? e.textContent ?? "").trim().slice(0, 30)}`;
  });

describe("dialogs", () => {
  test.each([
    ["Search", "Search /", "tomorrow", "input"],
    ["Quick add", "Quick add q", "lunch tomorrow at 1pm", "textarea"],
  ])(
    "%s: modal, Tab stays inside, Escape from anywhere inside closes, the opener gets the focus back",
    async (label, button, line, field) => {
      const { page } = await start();
      const opener = page.locator("nav > button", { hasText: label });
      await opener.focus();
      await page.keyboard.press("Enter");
      const dialog = page.locator(`[role=dialog][aria-label='${label}']`);
      await dialog.waitFor();
      expect(await dialog.getAttribute("aria-modal")).toBe("true");
      expect(await focused(page)).toMatch(new RegExp(`^dialog:${field}:`));
      await page.keyboard.type(line);
      if (label === "Search") await page.waitForSelector(".results [tabindex]");
      // Round and round, forwards and backwards: never outside the box.
      for (let i = 0; i < 5; i++) {
        await page.keyboard.press("Tab");
        expect(await focused(page)).toMatch(/^dialog:/);
      }
      for (let i = 0; i < 5; i++) {
        await page.keyboard.press("Shift+Tab");
        expect(await focused(page)).toMatch(/^dialog:/);
      }
      if (label === "Search") {
        // Escape on a result row, not only in the field.
        await page.locator(".results [tabindex]").first().focus();
      }
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
      expect(await focused(page)).toBe(`nav:button:${button}`);
    },
  );

  test("Enter commits a quick add opened from its button, and the button does not open it again", async () => {
    const { s, page } = await start();
    await page.locator("nav > button", { hasText: "Quick add" }).focus();
    await page.keyboard.press("Enter");
    await page.keyboard.type("buy milk");
    await page.keyboard.press("Enter");
    await s.waitForRequest("POST", "/v1/quick-add");
    await page.waitForTimeout(200);
    expect(await page.locator("[role=dialog]").count()).toBe(0);
    expect(await focused(page)).toBe("nav:button:Quick add q");
  });

  test("a dialog opened by its key from the agenda hands the focus back to the agenda row", async () => {
    const { page } = await start();
    await page.locator(".agenda [role=button]").first().focus();
    await page.keyboard.press("q");
    await page.waitForSelector("[role=dialog][aria-label='Quick add']");
    await page.keyboard.press("Escape");
    expect(await focused(page)).toMatch(/^agenda:div:/);
  });
});

describe("search results", () => {
  test.each([
    ["Enter", "Enter"],
    ["Space", " "],
  ])("%s on a focused event row opens it in the panel; free slots take no focus", async (_name, key) => {
    const { page } = await start();
    await page.keyboard.press("/");
    await page.keyboard.type("tomorrow");
    const row = page.locator(".results [role=button]", { hasText: "Team standup" });
    await row.waitFor();
    await page.keyboard.press("Tab");
    expect(await focused(page)).toMatch(/^dialog:div:Team standup/);
    await page.keyboard.press(key);
    await page.waitForSelector("aside.detail");
    expect(await page.locator("[role=dialog]").count()).toBe(0);
    expect(await page.textContent("aside.detail h2")).toBe("Team standup");

    await page.keyboard.press("/");
    await page.keyboard.type("free tomorrow");
    await page.waitForSelector(".results li + li");
    expect(await page.locator(".results [tabindex], .results [role=button]").count()).toBe(0);
  });
});

describe("the event panel", () => {
  test("opens with the focus on its heading, closes on Escape from anywhere in it, and hands the focus back to its row", async () => {
    const { page } = await start();
    const row = page.locator(".agenda [role=button]", { hasText: "Dentist" });
    await row.focus();
    await page.keyboard.press("Enter");
    await page.waitForSelector("aside.detail");
    expect(await focused(page)).toBe("panel:h2:Dentist");
    await page.getByLabel("Notes").focus();
    await page.keyboard.press("Escape");
    await page.waitForSelector("aside.detail", { state: "detached" });
    expect(await focused(page)).toMatch(/^agenda:div:.*Dentist/);
    // the same by the close button, pressed from the keyboard
    await page.keyboard.press(" ");
    await page.waitForSelector("aside.detail");
    await page.getByRole("button", { name: "Close" }).focus();
    await page.keyboard.press("Enter");
    await page.waitForSelector("aside.detail", { state: "detached" });
    expect(await focused(page)).toMatch(/^agenda:div:.*Dentist/);
  });

  test("with a long agenda the panel is one Tab after the row, and arrows walk the rows", async () => {
    const { page } = await start(demoSeedWithSlots(400, new Date(), ZONE));
    expect(await page.locator(".agenda li").count()).toBeGreaterThan(400);
    // the whole agenda is a single tab stop
    expect(await page.locator(".agenda [tabindex='0']").count()).toBe(1);
    await page.locator(".agenda [tabindex='0']").focus();
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    const third = await focused(page);
    expect(
      await page
        .locator(".agenda [role=button]")
        .nth(2)
        .evaluate((e) => e === document.activeElement),
    ).toBe(true);
    await page.keyboard.press("Enter");
    await page.waitForSelector("aside.detail");
    await page.keyboard.press("Escape");
    expect(await focused(page)).toBe(third);
    await page.keyboard.press("Enter");
    await page.waitForSelector("aside.detail");
    // back on the row, one Tab reaches the panel
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Shift+Tab");
    expect(await focused(page)).toBe(third);
    await page.keyboard.press("Tab");
    expect(await focused(page)).toMatch(/^panel:/);
  });

  test("keys reach rows of days far out of view, and each row that takes the focus is shown", async () => {
    // Slots over ten days: most days lie far below the window.
    const { page } = await start(demoSeedWithSlots(480, new Date(), ZONE));
    const rows = page.locator(".agenda [role=button]");
    const count = await rows.count();
    /** The focused row's place among the rows, and whether all of it lies inside the view. */
    const where = () =>
      page.evaluate(() => {
        const e = document.activeElement as HTMLElement;
        const all = [...document.querySelectorAll(".agenda [role=button]")];
        const r = e.getBoundingClientRect();
        const view = document.querySelector("main")!.getBoundingClientRect();
        return { at: all.indexOf(e), shown: r.height > 0 && r.top >= view.top && r.bottom <= view.bottom };
      });
    await page.locator(".agenda [tabindex='0']").focus();
    await page.keyboard.press("End");
    expect(await where()).toEqual({ at: count - 1, shown: true });
    for (let i = 0; i < 3; i++) await page.keyboard.press("PageUp");
    expect(await where()).toEqual({ at: count - 31, shown: true });
    const far = await focused(page);
    // Out of the agenda and back: the row last focused, in view again.
    await page.keyboard.press("Shift+Tab");
    expect(await focused(page)).not.toBe(far);
    await page.evaluate(() => document.querySelector("main")!.scrollTo(0, 0));
    await page.keyboard.press("Tab");
    expect(await focused(page)).toBe(far);
    expect(await where()).toEqual({ at: count - 31, shown: true });
    await page.keyboard.press("Home");
    expect(await where()).toEqual({ at: 0, shown: true });
  });
});

describe("focus is always visible", () => {
  test.each(["dark", "light"] as const)(
    "%s: a keyboard-focused navigation button and agenda row draw a ring of at least 3:1",
    async (colorScheme) => {
      const s = await suite.server({ seed: demoSeed(new Date(), ZONE) });
      const app = await suite.open(s, { timezoneId: ZONE, colorScheme });
      const { page } = app;
      await page.waitForSelector(".agenda li");
      const ring = () =>
        page.evaluate(() => {
          const e = document.activeElement as HTMLElement;
          const cs = getComputedStyle(e);
          const lum = (rgb: string) => {
            const [r, g, b] = rgb
              .match(/\d+/g)!
              .slice(0, 3)
              .map((n) => {
                const v = Number(n) / 255;
                return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
              });
            return 0.2126 * r + 0.7152 * g + 0.0722 * b;
          };
          const bg = getComputedStyle(document.body).backgroundColor;
          const [a, b] = [lum(cs.outlineColor), lum(bg)];
          return {
            style: cs.outlineStyle,
            width: parseFloat(cs.outlineWidth),
            contrast: (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05),
          };
        });
      await page.locator("nav > button").first().focus();
      await page.keyboard.press("Tab"); // keyboard focus, so :focus-visible applies
      await page.keyboard.press("Shift+Tab");
      for (const target of ["nav", "row"]) {
        if (target === "row") {
          await page.locator(".agenda [tabindex='0']").focus();
          await page.keyboard.press("ArrowDown");
        }
        const r = await ring();
        expect(r.style).toBe("solid");
        expect(r.width).toBeGreaterThanOrEqual(2);
        expect(r.contrast).toBeGreaterThanOrEqual(3);
      }
    },
  );
});
