// axe-core on every screen a user meets: the connect screen, every view (filled and empty), the
// event panel (read and edit) and both dialogs, in both colour schemes and at the usual and the
// smallest window size. Any violation fails, except the few listed below, each for one rule on one
// element.
import { describe, expect, test } from "vitest";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import type { Page } from "playwright-core";
import { browserSuite } from "../testing/browser-suite";
import { demoSeed } from "../testing/planning-demo";
import type { PlanningServer, SeedData } from "../testing/planning-server";

const suite = browserSuite();
const ZONE = "Europe/Berlin";

// axe's own build from node_modules, put into the page as a script: nothing is fetched.
const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

interface Exception {
  rule: string;
  /** A CSS selector that the offending element matches. */
  element: string;
}

/** Where the product fixes a text or a heading level that a rule questions; nothing else. */
const EXCEPTIONS: Exception[] = [
  // A step not yet done shows "Go" and is named "Do: " and the step's title, both fixed texts: the
  // name says what the button does, which the short visible word alone would not.
  { rule: "label-content-name-mismatch", element: '.steps button[aria-label^="Do: "]' },
  // The agenda's day headings are level 3 by design, under the view's level-1 heading and with
  // no level 2 between them.
  { rule: "heading-order", element: ".agenda h3" },
];

/** Every violation on the page as one line each (rule, element, what axe says), less the exceptions. */
async function axeViolations(page: Page): Promise<string[]> {
  if (!(await page.evaluate(() => "axe" in window))) await page.addScriptTag({ content: AXE_SOURCE });
  return page.evaluate(async (exceptions: Exception[]) => {
    const result = await (window as any).axe.run(document, { resultTypes: ["violations"] });
    const found: string[] = [];
    for (const v of result.violations) {
      for (const node of v.nodes) {
        const el = document.querySelector(node.target[node.target.length - 1]);
        if (exceptions.some((x) => x.rule === v.id && el?.matches(x.element))) continue;
        found.push(`${v.id} at ${node.target.join(" ")}: ${node.failureSummary.replace(/\s+/g, " ")}`);
      }
    }
    return found;
  }, EXCEPTIONS);
}

/** The demo data with what it lacks: an orphaned task and an account that needs signing in again. */
function fullSeed(): SeedData {
  const seed = demoSeed(new Date(), ZONE);
  return {
    ...seed,
    accounts: [...seed.accounts!, { ...seed.accounts![0], id: "acc-stale", status: "reauth_required" }],
    tasks: seed.tasks!.map((t) => (t.id === "demo-task-milk" ? { ...t, has_orphaned_dependency: true } : t)),
    dependencies: [
      ...seed.dependencies!,
      {
        id: "dep-orphan",
        dependent_task_id: "demo-task-milk",
        anchor: null,
        lead_time: "P1D",
        nag_policy: { preset: "default" },
        state: "orphaned",
        deadline: null,
      } as any,
    ],
  };
}

const SIZES = [
  { width: 1100, height: 760 },
  { width: 720, height: 480 },
];
const SCHEMES = ["dark", "light"] as const;

describe("axe finds nothing", () => {
  for (const colorScheme of SCHEMES) {
    for (const viewport of SIZES) {
      test(`${colorScheme}, ${viewport.width}×${viewport.height}: every screen`, async () => {
        const found: string[] = [];
        const check = async (page: Page, where: string) => {
          for (const line of await axeViolations(page)) found.push(`${where}: ${line}`);
        };
        let server: PlanningServer | undefined;
        const open = async (seed: SeedData | undefined) => {
          const s = await suite.server({ seed });
          server = s;
          const { page } = await suite.open(s, { colorScheme, viewport, timezoneId: ZONE });
          await page.waitForFunction(() => document.querySelector(".status")?.textContent === "live");
          return page;
        };
        const go = async (page: Page, label: RegExp, ready: string) => {
          await page.locator("nav > button", { hasText: label }).click();
          await page.waitForSelector(ready);
        };

        const signedOut = await suite.open(null, { session: null, colorScheme, viewport, timezoneId: ZONE });
        await signedOut.page.waitForSelector("form.login");
        await check(signedOut.page, "connect screen");
        await signedOut.page.getByRole("button", { name: "Connect" }).click();
        await signedOut.page.waitForSelector("form.login [role=alert]");
        await check(signedOut.page, "connect screen with its error");

        const page = await open(fullSeed());
        const rows = page.locator(".agenda [role=button]");
        await rows.first().waitFor();
        // One row focused and another under the pointer: both take the row's highlight.
        await rows.nth(0).focus();
        await rows.nth(1).hover();
        await check(page, "agenda");

        for (const title of ["Dentist", "Quarterly review"]) {
          await rows.filter({ hasText: title }).click();
          await page.waitForSelector(`aside.detail h2:text-is('${title}')`);
          await check(page, `event panel of ${title}`);
          // At the smaller size the panel lies over the agenda.
          if (title === "Dentist") await page.getByRole("button", { name: "Close" }).click();
        }
        await page.getByRole("button", { name: "Delete", exact: true }).click();
        await check(page, "event panel, confirming a delete");
        await page.getByRole("button", { name: "Close" }).click();
        await rows.filter({ hasText: "Team standup" }).first().click();
        await page.getByRole("button", { name: "Edit" }).click();
        await page.getByLabel("Event title").waitFor();
        await check(page, "event panel, editing a series");
        server!.script("PATCH", /^\/v1\/events\/[^/]+$/, { status: 500, rawBody: "" });
        await page.getByLabel("Event title").fill("Standup, moved");
        await page.getByRole("button", { name: "Save" }).click();
        await page.waitForSelector("aside.detail p.warn[role=alert]");
        await check(page, "event panel, a refused save");
        await page.keyboard.press("Escape");
        await page.waitForSelector("[role=alertdialog]");
        await check(page, "event panel, asking before discarding");
        await page.getByRole("button", { name: "Discard" }).click();

        await go(page, /^Getting started/, "section.start");
        await check(page, "getting started");
        await go(page, /^Tasks/, ".orphans");
        await check(page, "tasks");
        await go(page, /^Calendars/, "table.cals");
        await check(page, "calendars");
        await go(page, /^Rules/, "ul.rules");
        await page.getByLabel("Keywords").fill("dentist, review");
        await page.getByLabel("Task title").fill("Bring the notes");
        await page.getByRole("button", { name: "Preview matches" }).click();
        await page.waitForSelector("ul.results[aria-label=Preview] li");
        await check(page, "rules with a preview");
        // The typed rule would be lost: leaving asks first.
        await go(page, /^Accounts/, "[role=alertdialog]");
        await check(page, "rules, asking before leaving");
        await page.getByRole("button", { name: "Discard", exact: true }).click();
        await page.waitForSelector("ul.rules");
        await page.getByRole("button", { name: "Disconnect" }).first().click();
        await check(page, "accounts");
        for (const provider of ["caldav", "ics"]) {
          await page.getByLabel("Provider").selectOption(provider);
          await check(page, `accounts, adding ${provider}`);
        }
        await go(page, /^Notifications/, ".rule-form");
        await page.getByLabel("ntfy topic").waitFor();
        await page.getByLabel("Send a daily digest").check();
        await check(page, "notifications");

        await go(page, /^Agenda/, "[role=alertdialog]"); // the digest switched on, not saved
        await page.getByRole("button", { name: "Discard", exact: true }).click();
        await page.waitForSelector(".agenda");
        for (const [line, ready] of [
          ["dentist", ".results [role=button]"],
          ["tomorrow", ".results [role=button]"],
          ["free 1h tomorrow", ".results li + li"],
          ["nothing like this", ".results li.mut"],
        ]) {
          await page.keyboard.press("/");
          await page.keyboard.type(line);
          await page.waitForSelector(ready);
          const hit = page.locator(".results [tabindex]");
          if ((await hit.count()) > 0) await hit.first().focus();
          await check(page, `search "${line}"`);
          await page.keyboard.press("Escape");
        }
        await page.keyboard.press("q");
        await page.keyboard.type("lunch @Nope every other friday at 1pm");
        await page.waitForSelector(".qa-preview .warn");
        await check(page, "quick add");
        await page.keyboard.press("Escape");

        // A new user: nothing set up yet, every list empty.
        const empty = await open(undefined);
        await empty.waitForSelector("section.start");
        await check(empty, "getting started, nothing done");
        for (const [name, label, ready] of [
          ["agenda", /^Agenda/, "p.notice"],
          ["tasks", /^Tasks/, "ul.tasks"],
          ["calendars", /^Calendars/, "p.empty"],
          ["rules", /^Rules/, "ul.rules"],
          ["accounts", /^Accounts/, "ul.rules"],
        ] as const) {
          await go(empty, label, ready);
          await check(empty, `${name}, empty`);
        }

        expect(found).toEqual([]);
      });
    }
  }
});
