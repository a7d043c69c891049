// The event panel keeps what is typed in it, in Chromium at the usual and the smallest window size:
// its close button covers no field, every way of closing an edited form asks first, a click beside
// a field keeps the focus off the page, a refused action keeps the values and the focus in view,
// and an event deleted on another screen closes its panel with a line that holds the typed values.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { WINDOW_SIZES, browserSuite } from "../testing/browser-suite";
import { demoSeed } from "../testing/planning-demo";
import type { PlanningServer } from "../testing/planning-server";

const suite = browserSuite();
const ZONE = "Europe/Berlin";
const SIZES = WINDOW_SIZES;
const panel = "aside.detail";
const question = "[role=alertdialog]";

const start = (viewport = SIZES[0], server?: PlanningServer) =>
  suite.live(server ? { server } : { seed: demoSeed(new Date(), ZONE) }, { timezoneId: ZONE, viewport });

/** Opens the first row titled `title` by the keyboard and its edit form by Enter on "Edit". */
async function openForm(page: Page, title: string) {
  await page.locator(".agenda [data-event-id]", { hasText: title }).first().focus();
  await page.keyboard.press("Enter");
  await page.waitForSelector(panel);
  await page.getByRole("button", { name: "Edit", exact: true }).focus();
  await page.keyboard.press("Enter");
  await page.getByLabel("Event title").waitFor();
}

const activeLabel = (page: Page) =>
  page.evaluate(() => {
    const e = document.activeElement as HTMLElement | null;
    return !e || e === document.body ? "body" : (e.getAttribute("aria-label") ?? e.textContent ?? "").trim();
  });

describe("the panel's close button", () => {
  for (const size of SIZES) {
    test(`${size.width}×${size.height}: covers no field of the form or the head, and is itself clickable`, async () => {
      const { page } = await start(size);
      await page.locator(".agenda li", { hasText: "Team standup" }).first().click();
      await page.waitForSelector(panel);
      // Read from the page: every corner of each control (2 px in, past the rounded corners) is the control.
      const covered = () =>
        page.evaluate((sel) => {
          const box = document.querySelector(sel)!;
          const out: string[] = [];
          const controls = box.querySelectorAll<HTMLElement>("h2, input, select, textarea, button");
          for (const el of controls) {
            const r = el.getBoundingClientRect();
            if (r.width === 0 || r.bottom > window.innerHeight - 30) continue; // below the fold or the status line
            const corners: Array<[number, number]> = [
              [r.left + 2, r.top + 2],
              [r.right - 2, r.top + 2],
              [r.left + 2, r.bottom - 2],
              [r.right - 2, r.bottom - 2],
            ];
            for (const [x, y] of corners) {
              const hit = document.elementFromPoint(x, y);
              if (hit !== el && !el.contains(hit))
                out.push(`${el.getAttribute("aria-label") ?? el.textContent} at ${x},${y}: ${hit?.className}`);
            }
          }
          return { out, count: controls.length };
        }, panel);
      const read = await covered();
      expect(read.out).toEqual([]);
      await page.getByRole("button", { name: "Edit", exact: true }).click();
      await page.getByLabel("Event title").waitFor();
      const form = await covered();
      expect(form.out).toEqual([]);
      // title, location, starts, ends, apply to, save, cancel, close, notes, …
      expect(form.count).toBeGreaterThan(8);
      const close = await page.getByRole("button", { name: "Close" }).boundingBox();
      const title = await page.getByLabel("Event title").boundingBox();
      expect(close!.y + close!.height).toBeLessThanOrEqual(title!.y);
      // The button keeps its corner: 8 px from the panel's top right (left of a scroll bar).
      const corner = await page.$eval(panel, (e) => {
        const r = e.getBoundingClientRect();
        return { right: r.left + e.clientLeft + e.clientWidth, top: r.top };
      });
      expect(Math.round(corner.right - (close!.x + close!.width))).toBe(8);
      expect(Math.round(close!.y - corner.top)).toBe(8);
      // A click at the title field's right end edits the title; it does not close the panel.
      await page.getByLabel("Location").focus();
      await page.mouse.click(title!.x + title!.width - 4, title!.y + 4);
      expect(await activeLabel(page)).toBe("Event title");
      await page.keyboard.press("End");
      await page.keyboard.type(" (moved)");
      expect(await page.getByLabel("Event title").inputValue()).toBe("Team standup (moved)");
    });
  }
});

/** Each way of closing the panel, and what it does once it has gone through. */
const CLOSE_PATHS: Array<[string, (page: Page) => Promise<void>, (page: Page) => Promise<void>]> = [
  [
    "Escape in the form",
    (page) => page.getByLabel("Event title").press("Escape"),
    async (page) => {
      await page.waitForSelector(panel, { state: "detached" });
    },
  ],
  [
    "the close button",
    (page) => page.getByRole("button", { name: "Close" }).click(),
    async (page) => {
      await page.waitForSelector(panel, { state: "detached" });
    },
  ],
  [
    "a click on another agenda row",
    (page) => page.locator(".agenda li", { hasText: "Dentist" }).click({ position: { x: 20, y: 8 } }),
    async (page) => {
      await page.waitForFunction((sel) => document.querySelector(`${sel} h2`)?.textContent === "Dentist", panel);
    },
  ],
  [
    "a view switch",
    (page) => page.locator("nav > button", { hasText: /^Tasks/ }).click(),
    async (page) => {
      await page.waitForSelector("ul.tasks");
      expect(await page.locator(panel).count()).toBe(0);
    },
  ],
  [
    "opening a search result",
    async (page) => {
      await page.locator("nav > button", { hasText: "Search" }).click();
      await page.keyboard.type("Dentist");
      await page.locator(".results [role=button]", { hasText: "Dentist" }).click();
    },
    async (page) => {
      await page.waitForFunction((sel) => document.querySelector(`${sel} h2`)?.textContent === "Dentist", panel);
    },
  ],
  [
    "signing out",
    (page) => page.getByRole("button", { name: "Change server / sign out" }).click(),
    async (page) => {
      await page.waitForSelector("form.login");
    },
  ],
];

describe("no typed edit is thrown away silently", () => {
  for (const size of SIZES) {
    test.each(CLOSE_PATHS)(
      `${size.width}×${size.height}: %s asks first; Keep editing keeps the text and the focus`,
      async (_path, close, closed) => {
        const { page } = await start(size);
        await openForm(page, "Team standup");
        expect(await activeLabel(page)).toBe("Event title");
        await page.getByLabel("Location").fill("Room 12");
        await page.getByLabel("Event title").fill("Standup, moved");
        await close(page);
        await page.waitForSelector(question);
        expect(await page.textContent(question)).toBe("Discard changes?DiscardKeep editing");
        expect(await activeLabel(page)).toBe("Keep editing");

        await page.getByRole("button", { name: "Keep editing" }).click();
        await page.waitForSelector(question, { state: "detached" });
        expect(await page.getByLabel("Event title").inputValue()).toBe("Standup, moved");
        expect(await page.getByLabel("Location").inputValue()).toBe("Room 12");
        expect(await activeLabel(page)).toBe("Event title");
        expect(await page.locator("form.login").count()).toBe(0);

        await close(page);
        await page.getByRole("button", { name: "Discard" }).click();
        await closed(page);
        expect(await page.locator(question).count()).toBe(0);
      },
    );
  }

  test.each(CLOSE_PATHS)("with nothing changed, %s closes at once", async (_path, close, closed) => {
    const { page } = await start();
    await openForm(page, "Team standup");
    // Typed and typed back: the form holds the event's own values again.
    await page.getByLabel("Event title").fill("Something else");
    await page.getByLabel("Event title").fill("Team standup");
    await close(page);
    await closed(page);
    expect(await page.locator(question).count()).toBe(0);
  });

  test("Escape in the question keeps editing; the quick-add line survives its own close", async () => {
    const { page } = await start();
    await openForm(page, "Dentist");
    await page.getByLabel("Location").fill("Clinic B");
    await page.keyboard.press("Escape");
    await page.waitForSelector(question);
    // The in-window keys do not open a dialog over the question.
    await page.keyboard.press("q");
    expect(await page.locator("[role=dialog]").count()).toBe(0);
    await page.keyboard.press("Escape");
    await page.waitForSelector(question, { state: "detached" });
    expect(await activeLabel(page)).toBe("Location");
    expect(await page.getByLabel("Location").inputValue()).toBe("Clinic B");
    // Cancel closes the form on purpose; closing the panel then asks nothing.
    await page.getByRole("button", { name: "Cancel" }).click();
    await page.keyboard.press("Escape");
    await page.waitForSelector(panel, { state: "detached" });
    expect(await page.locator(question).count()).toBe(0);
  });

  test.each(SIZES)("$width×$height: the global hotkey opens quick add above the question", async (size) => {
    const { app, page } = await start(size);
    await openForm(page, "Dentist");
    await page.getByLabel("Event title").fill("Dentist, moved");
    await page.keyboard.press("Escape");
    await page.waitForSelector(question);
    expect(await app.pressHotkey()).toBe(1);
    const field = page.getByRole("dialog", { name: "Quick add" }).locator("textarea");
    await field.waitFor();
    await page.keyboard.type("call the clinic");
    // Every corner of the field shows the field itself, not the question's box or scrim.
    const hidden = await field.evaluate((el) => {
      const r = el.getBoundingClientRect();
      const corners: Array<[number, number]> = [
        [r.left + 2, r.top + 2],
        [r.right - 2, r.top + 2],
        [r.left + 2, r.bottom - 2],
        [r.right - 2, r.bottom - 2],
      ];
      return corners.filter(([x, y]) => document.elementFromPoint(x, y) !== el);
    });
    expect(hidden).toEqual([]);
    expect(await field.inputValue()).toBe("call the clinic");
    await page.keyboard.press("Escape");
    await page.waitForSelector("[role=dialog]", { state: "detached" });
    expect(await activeLabel(page)).toBe("Keep editing");
    await page.keyboard.press("Enter");
    expect(await page.getByLabel("Event title").inputValue()).toBe("Dentist, moved");
  });

  test("notes typed in a panel closed by Escape are sent once", async () => {
    const { s, page } = await start();
    await page.locator(".agenda li", { hasText: "Dentist" }).click();
    await page.getByLabel("Notes").fill("ask about the bill");
    await page.getByLabel("Notes").press("Escape");
    await page.waitForSelector(panel, { state: "detached" });
    const patch = await s.waitForRequest("PATCH", "/v1/events/demo-dentist/overlay");
    expect(patch.body).toEqual({ notes: "ask about the bill" });
    await page.waitForTimeout(300);
    expect(s.requests.filter((r) => r.method === "PATCH")).toHaveLength(1);
  });
});

/** Blank spots beside the form's fields: the panel's head left of its close button, its foot, the agenda's foot. */
const BLANK_SPOTS: Array<[string, (page: Page) => Promise<{ x: number; y: number }>, boolean]> = [
  [
    "the panel's head",
    async (page) => {
      // In the small window the head has scrolled away with the focused field.
      await page.locator(panel).evaluate((e) => e.scrollTo(0, 0));
      const b = (await page.locator(`${panel} .head`).boundingBox())!;
      return { x: b.x + 5, y: b.y + 4 };
    },
    true,
  ],
  [
    "the panel's foot",
    async (page) => {
      const b = (await page.locator(panel).boundingBox())!;
      return { x: b.x + b.width - 24, y: b.y + b.height - 8 };
    },
    true,
  ],
  [
    "the agenda beside the panel",
    async (page) => {
      const b = (await page.locator("main").boundingBox())!;
      return { x: b.x + 8, y: b.y + b.height - 8 };
    },
    false,
  ],
];

describe("a click beside a field", () => {
  const cases = SIZES.flatMap((size) => (["dark", "light"] as const).map((scheme) => ({ ...size, scheme })));
  test.each(cases)("$width×$height, $scheme: keeps every typed value and the focus off the page", async (c) => {
    const { page } = await suite.live(
      { seed: demoSeed(new Date(), ZONE) },
      { timezoneId: ZONE, viewport: { width: c.width, height: c.height }, colorScheme: c.scheme },
    );
    await openForm(page, "Team standup");
    await page.getByLabel("Event title").fill("Standup, moved");
    await page.getByLabel("Task title").fill("Book the room");
    for (const [where, spot, inPanel] of BLANK_SPOTS) {
      await page.getByLabel("Location").focus();
      const { x, y } = await spot(page);
      await page.mouse.click(x, y);
      const focus = await page.evaluate(() => {
        const e = document.activeElement;
        return e === null || e === document.body
          ? "body"
          : e.closest(".detail")
            ? "panel"
            : e.closest("main")
              ? "main"
              : "?";
      });
      expect(focus, where).toBe(inPanel ? "panel" : "main");
      expect(await page.getByLabel("Event title").inputValue(), where).toBe("Standup, moved");
      expect(await page.getByLabel("Task title").inputValue(), where).toBe("Book the room");
      if (!inPanel) continue;
      // Still inside the panel: Escape asks, and Keep editing goes back to the field last used.
      await page.keyboard.press("Escape");
      await page.waitForSelector(question);
      await page.getByRole("button", { name: "Keep editing" }).click();
      await page.waitForSelector(question, { state: "detached" });
      expect(await activeLabel(page), where).toBe("Location");
    }
  });
});

describe("typed below the form", () => {
  test.each(SIZES)("$width×$height: a task title not attached yet is asked about on Escape", async (size) => {
    const { page } = await start(size);
    await page.locator(".agenda li", { hasText: "Dentist" }).click();
    await page.waitForSelector(panel);
    await page.getByLabel("Task title").fill("Request PTO");
    await page.keyboard.press("Escape");
    await page.waitForSelector(question);
    await page.getByRole("button", { name: "Keep editing" }).click();
    await page.waitForSelector(question, { state: "detached" });
    expect(await activeLabel(page)).toBe("Task title");
    expect(await page.getByLabel("Task title").inputValue()).toBe("Request PTO");
    await page.keyboard.press("Escape");
    await page.getByRole("button", { name: "Discard" }).click();
    await page.waitForSelector(panel, { state: "detached" });
  });

  test("notes the server refused are sent again on closing; refused again, the frame's line keeps them", async () => {
    const { s, page } = await start();
    const refusal = { status: 500, body: { error: { code: "internal", message: "disk full" } } };
    s.script("PATCH", "/v1/events/demo-dentist/overlay", refusal, refusal);
    await page.locator(".agenda li", { hasText: "Dentist" }).click();
    await page.getByLabel("Notes").fill("ask about the bill");
    await page.getByLabel("Task title").focus();
    await page.locator(`${panel} [role=alert]`).waitFor();
    await page.keyboard.press("Escape");
    await page.waitForSelector(panel, { state: "detached" });
    const line = page.locator("main p.write-error[role=alert]");
    await line.waitFor();
    expect(await line.textContent()).toContain("“ask about the bill”");
    expect(s.requests.filter((r) => r.method === "PATCH").map((r) => r.body)).toEqual([
      { notes: "ask about the bill" },
      { notes: "ask about the bill" },
    ]);
  });
});

/** An action the server refuses: what it scripts, how the user acts, and where the focus stays. */
const REFUSED: Array<[string, string, string | RegExp, (page: Page) => Promise<void>, string]> = [
  [
    "a save",
    "PATCH",
    /^\/v1\/events\/demo-standup-\d+$/,
    async (page) => {
      await page.getByRole("button", { name: "Save" }).focus();
      await page.keyboard.press("Enter");
    },
    "Save",
  ],
  [
    "a delete",
    "DELETE",
    /^\/v1\/events\/demo-standup-\d+/,
    async (page) => {
      await page.getByRole("button", { name: "Cancel" }).click();
      await page.getByRole("button", { name: "Delete", exact: true }).click();
      await page.getByRole("button", { name: "Confirm delete" }).focus();
      await page.keyboard.press("Enter");
    },
    "Confirm delete",
  ],
  [
    "the notes",
    "PATCH",
    /^\/v1\/events\/demo-standup-\d+\/overlay$/,
    async (page) => {
      await page.getByLabel("Notes").fill("bring the numbers");
      await page.keyboard.press("Tab");
    },
    "Task title",
  ],
  [
    "an attach",
    "POST",
    "/v1/dependencies",
    async (page) => {
      await page.getByLabel("Task title").fill("Request PTO");
      await page.keyboard.press("Enter");
    },
    "Task title",
  ],
];

/** Whether the element is inside the window and its middle shows the element itself. */
const inView = (page: Page, sel: string) =>
  page.evaluate((s) => {
    const e = s === ":focus" ? document.activeElement : document.querySelector(s);
    if (!e) return false;
    const r = e.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return r.top >= 0 && r.bottom <= innerHeight && hit !== null && e.contains(hit);
  }, sel);

describe("a refused action", () => {
  const cases = SIZES.flatMap((size) =>
    REFUSED.map(([what, method, path, act, focus]) => ({ ...size, what, method, path, act, focus })),
  );
  test.each(cases)("$width×$height: $what keeps the typed values, shows why, the focus in view", async (c) => {
    const { width, height, method, path, act, focus } = c;
    const size = { width, height };
    const { s, page } = await start(size);
    s.script(method, path, { status: 500, body: { error: { code: "internal", message: "disk full" } } });
    await openForm(page, "Team standup");
    await page.getByLabel("Event title").fill("Standup, moved");
    await act(page);
    const line = `${panel} p.warn[role=alert]`;
    await page.waitForSelector(line);
    expect(await page.textContent(line)).toMatch(/^(Task not attached: )?Request failed \(500\)$|disk full/);
    expect(await activeLabel(page)).toBe(focus);
    expect(await inView(page, ":focus")).toBe(true);
    expect(await inView(page, line)).toBe(true);
    // The form closed on purpose before the delete: Edit shows its values again.
    if ((await page.getByLabel("Event title").count()) === 0)
      await page.getByRole("button", { name: "Edit", exact: true }).click();
    expect(await page.getByLabel("Event title").inputValue()).toBe("Standup, moved");
    expect(await page.getByLabel("Notes").inputValue()).toBe(c.what === "the notes" ? "bring the numbers" : "");
    expect(await page.getByLabel("Task title").inputValue()).toBe(c.what === "an attach" ? "Request PTO" : "");
  });
});

/** Another client's delete, straight to the server. */
async function deleteOnServer(s: PlanningServer, eventId: string) {
  const r = await fetch(`${s.url}/v1/events/${eventId}?scope=this`, {
    method: "DELETE",
    headers: { Authorization: `Bearer ${s.token}` },
  });
  expect(r.status).toBeLessThan(300);
}

describe("an event deleted while it is edited on another screen", () => {
  test("the panel closes with one line that holds the typed values; the line can be dismissed", async () => {
    const s = await suite.server({ seed: demoSeed(new Date(), ZONE) });
    const b = await start(SIZES[1], s);
    const a = await start(SIZES[0], s);
    await openForm(b.page, "Quarterly review");
    await b.page.getByLabel("Event title").fill("Quarterly review, with numbers");
    await b.page.getByLabel("Notes").fill("print the slides");
    await b.page.getByLabel("Event title").focus();

    await a.page.locator(".agenda li", { hasText: "Quarterly review" }).click();
    await a.page.getByRole("button", { name: "Delete", exact: true }).click();
    await a.page.getByRole("button", { name: "Confirm delete" }).click();
    // Screen A closes its own panel without the line.
    await a.page.waitForSelector(panel, { state: "detached" });

    const line = b.page.locator("main p.gone[role=alert]");
    await line.waitFor();
    expect(await b.page.locator(panel).count()).toBe(0);
    expect(await line.textContent()).toBe(
      "This event was deleted. “Quarterly review” Not saved: Title: Quarterly review, with numbers · Notes: print the slides ×",
    );
    // The focus was in the form: it goes to the line, not to the page.
    expect(await b.page.evaluate(() => document.activeElement?.classList.contains("gone"))).toBe(true);
    expect(await a.page.locator("main p.gone").count()).toBe(0);
    // B's edit was never sent.
    expect(s.requests.filter((r) => r.method === "PATCH" && r.path === "/v1/events/demo-review")).toEqual([]);

    await b.page.getByRole("button", { name: "Close the message" }).click();
    expect(await line.count()).toBe(0);
  });

  test("a question open when the event goes is dropped with the panel", async () => {
    const s = await suite.server({ seed: demoSeed(new Date(), ZONE) });
    const { page } = await start(SIZES[0], s);
    await openForm(page, "Quarterly review");
    await page.getByLabel("Event title").fill("Review");
    await page.keyboard.press("Escape");
    await page.waitForSelector(question);
    await deleteOnServer(s, "demo-review");
    await page.locator("main p.gone").waitFor();
    expect(await page.locator(question).count()).toBe(0);
    expect(await page.locator(panel).count()).toBe(0);
    expect(await page.textContent("main p.gone")).toContain("Title: Review");
  });
});
