// The layering the code relies on, checked over every module of src/ (see import-rules.ts), and
// each rule shown to catch a break planted into the real tree.
import { resolve } from "node:path";
import { describe, expect, test } from "vitest";
import { LAYERS, checkLayering, productDependencies, productModules, scanModule } from "./import-rules";

const root = resolve(__dirname, "..");
const modules = productModules(root);
const dependencies = productDependencies(root);

/** The findings for the real tree with these modules added or put in place of the real ones. */
function planted(files: Record<string, string>): string[] {
  const tree = new Map(modules);
  for (const [file, text] of Object.entries(files)) {
    const name = file.replace(/\.tsx?$/, "");
    tree.set(name, scanModule(name, text, file.endsWith(".tsx")));
  }
  return checkLayering(tree, dependencies);
}

describe("import boundaries", () => {
  test("the product keeps to its layers", () => {
    expect(checkLayering(modules, dependencies)).toEqual([]);
  });

  test("the scan sees the real imports", () => {
    expect(modules.get("src/app/app-shell")!.imports).toEqual(
      expect.arrayContaining([
        { from: "src/agenda/event-detail", local: true, typeOnly: false },
        { from: "src/app/platform-bridge", local: true, typeOnly: true },
        { from: "react", local: false, typeOnly: false },
      ]),
    );
    expect(modules.get("src/ui/modal-focus")!.globals).toEqual(new Set(["document", "HTMLElement", "Node"]));
    expect(modules.get("src/app/platform-bridge")!.nativeIpc).toBe(true);
  });

  test("the layers stack: no folder reaches itself through the table", () => {
    const reaches = (from: string, to: string, seen: Set<string>): boolean =>
      (LAYERS[from] ?? []).some(
        (next) => next === to || (!seen.has(next) && (seen.add(next), reaches(next, to, seen))),
      );
    expect(Object.keys(LAYERS).filter((folder) => reaches(folder, folder, new Set()))).toEqual([]);
  });

  // Each break is planted into the real tree; the findings name it and nothing else.
  test.each<[string, Record<string, string>, string[]]>([
    [
      "a new view file takes a value from the data layer",
      { "src/agenda/week-view.tsx": 'import { completeTaskResult } from "../data/entity-actions";' },
      ["src/agenda/week-view ← src/data/entity-actions: only the frame takes values from the data layer"],
    ],
    [
      "a view of app takes a value from the data layer",
      { "src/app/connect-screen.tsx": 'import { uuidv7 } from "../data/id-generator";' },
      ["src/app/connect-screen ← src/data/id-generator: only the frame takes values from the data layer"],
    ],
    [
      "a value re-exported from the data layer",
      { "src/reminders/digest-view.tsx": 'export { startSync } from "../data/sync-engine";' },
      ["src/reminders/digest-view ← src/data/sync-engine: only the frame takes values from the data layer"],
    ],
    [
      "a side-effect import",
      { "src/accounts/account-row.tsx": 'import "../data/sync-engine";' },
      ["src/accounts/account-row ← src/data/sync-engine: only the frame takes values from the data layer"],
    ],
    [
      "import()",
      { "src/language/hint.tsx": 'export const load = () => import("../data/api-client");' },
      ["src/language/hint ← src/data/api-client: only the frame takes values from the data layer"],
    ],
    [
      "require()",
      { "src/ui/late.ts": 'export const api = require("../data/api-client");' },
      ["src/ui/late ← src/data/api-client: only the frame takes values from the data layer"],
    ],
    [
      "a view imports another view of its folder, even for a type",
      { "src/agenda/agenda-list.tsx": 'import type { EventDetailPanelProps } from "./event-detail";' },
      ["src/agenda/agenda-list ← src/agenda/event-detail: a view imports another view"],
    ],
    [
      "a view imports a view of another folder",
      { "src/accounts/accounts-view.tsx": 'import { TaskList } from "../agenda/task-list";' },
      [
        "src/accounts/accounts-view ← src/agenda/task-list: accounts may not import agenda",
        "src/accounts/accounts-view ← src/agenda/task-list: a view imports another view",
      ],
    ],
    [
      "a view imports the platform bridge",
      { "src/app/getting-started.tsx": 'import { createDesktopPlatform } from "./platform-bridge";' },
      ["src/app/getting-started ← src/app/platform-bridge: a view reaches the platform only through the frame"],
    ],
    [
      "a view touches window.nativeIpc",
      { "src/agenda/task-list.tsx": 'export const show = () => window.nativeIpc?.invoke("plugin:window|show");' },
      ["src/agenda/task-list: only the platform bridge speaks to the host"],
    ],
    [
      "a view reaches the native channel by a computed name",
      { "src/agenda/task-list.tsx": 'export const ipc = (globalThis as Record<string, unknown>)["nativeIpc"];' },
      ["src/agenda/task-list: only the platform bridge speaks to the host"],
    ],
    [
      "a view calls the network itself",
      {
        "src/reminders/notifications-view.tsx":
          'void fetch("/v1/me");\nexport const s = new window.EventSource("/v1/stream");',
      },
      [
        "src/reminders/notifications-view: a view calls the network itself (fetch)",
        "src/reminders/notifications-view: a view calls the network itself (EventSource)",
      ],
    ],
    [
      "globalThis.document in the engine",
      { "src/time/zone-probe.ts": "export const d = globalThis.document;" },
      ["src/time/zone-probe: pure logic uses the page (document)"],
    ],
    [
      "local storage in a grammar",
      { "src/language/recent-lines.ts": 'export const last = () => localStorage.getItem("rizori.last");' },
      ["src/language/recent-lines: pure logic uses the page (localStorage)"],
    ],
    [
      "a window probe in the frame's rules",
      { "src/app/frame-model.ts": 'export const inPage = typeof window !== "undefined";' },
      ["src/app/frame-model: pure logic uses the page (window)"],
    ],
    [
      "React in a grammar module, even for a type",
      { "src/language/preview-text.ts": 'import type { ReactNode } from "react";\nexport type Label = ReactNode;' },
      ["src/language/preview-text ← react: pure logic uses React"],
    ],
    [
      "the page in the record guards",
      { "src/ui/record-guards.ts": "export const title = () => document.title;" },
      ["src/ui/record-guards: pure logic uses the page (document)"],
    ],
    [
      "shared view code imports the frame",
      { "src/ui/frame-link.tsx": 'import { AppShell } from "../app/app-shell";\nexport const Shell = AppShell;' },
      ["src/ui/frame-link ← src/app/app-shell: ui may not import app"],
    ],
    [
      "the engine imports a grammar",
      { "src/time/phrase-clock.ts": 'import { parseQuery } from "../language/query-parser";\nexport { parseQuery };' },
      ["src/time/phrase-clock ← src/language/query-parser: time may not import language"],
    ],
    [
      "a folder without a layer",
      { "src/widgets/clock.tsx": 'import { dateText } from "../ui/date-text";\nexport const t = dateText;' },
      ['src/widgets/clock: the folder "widgets" has no layer'],
    ],
    [
      "a cycle inside a folder",
      {
        "src/time/zone-a.ts": 'import { b } from "./zone-b";\nexport const a = () => b;',
        "src/time/zone-b.ts": 'import { a } from "./zone-a";\nexport const b = () => a;',
      },
      ["cycle: src/time/zone-a → src/time/zone-b → src/time/zone-a"],
    ],
    [
      "test code in the product",
      {
        "src/data/seeded.ts": 'import { roadSeed } from "../../testing/road-seed";\nexport { roadSeed };',
        "src/agenda/panel-demo.tsx":
          'import { panelProps } from "./event-detail-test-helpers";\nexport { panelProps };',
      },
      [
        "src/agenda/panel-demo ← src/agenda/event-detail-test-helpers: the product imports test code",
        "src/data/seeded ← testing/road-seed: the product imports test code",
      ],
    ],
    [
      "a package the product does not depend on",
      { "src/data/checked.ts": 'import { expect } from "vitest";\nimport { readFileSync } from "node:fs";' },
      [
        "src/data/checked ← vitest: not a dependency of the product",
        "src/data/checked ← node:fs: not a dependency of the product",
      ],
    ],
  ])("caught: %s", (_what, files, findings) => {
    expect(planted(files)).toEqual(findings);
  });

  // What the rules must let through.
  test.each<[string, Record<string, string>]>([
    [
      "a view takes types from the data layer",
      {
        "src/agenda/week-view.tsx":
          'import type { Task } from "../data/types";\nimport { type Event } from "../data/types";\nexport type Row = Task | Event;',
      },
    ],
    [
      "a view takes the platform's type",
      {
        "src/app/getting-started.tsx": 'import type { Platform } from "./platform-bridge";\nexport type P = Platform;',
      },
    ],
    [
      "a grammar with a variable named window, and members named like the page's globals",
      {
        "src/language/slots.ts":
          "export function widen(window: number) {\n  const o = { document: window, fetch: 1 };\n  return o.document + o.fetch;\n}",
      },
    ],
    [
      "words in comments and strings",
      {
        "src/agenda/week-view.tsx":
          '// import "../data/sync-engine"; window.nativeIpc\nexport const s = "document.title, fetch(), import(\'../app/app-shell\')";',
      },
    ],
    ["the frame's root entry of React", { "src/app/bootstrap.tsx": 'import { createRoot } from "react-dom/client";' }],
    [
      "a frame component of app takes a view's type and the shared dialog frame",
      {
        "src/app/leave-guard.tsx":
          'import type { EventDetailPanelProps } from "../agenda/event-detail";\nimport { DialogFrame } from "../ui/dialog-frame";',
      },
    ],
    [
      "shared view code works on the page",
      { "src/ui/row-focus.ts": "export const here = () => document.activeElement instanceof HTMLElement;" },
    ],
  ])("allowed: %s", (_what, files) => {
    expect(planted(files)).toEqual([]);
  });
});
