// The layering the code relies on, checked over every module of src/: no cycles, views that reach
// the data layer only for its types, views that don't reach each other, pure logic free of React
// and the DOM, and no test code in the product.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { describe, expect, test } from "vitest";

const root = resolve(__dirname, "..");
const src = join(root, "src");

interface Import {
  from: string; // module path relative to the root, without extension, or the package name
  typeOnly: boolean;
  names: string[];
}

// Test files and the fixtures and oracles beside them (name-test-helpers.ts) are test code, not the product.
const isTestModule = (path: string) => /\.test(\.tsx?)?$|-test-helpers(\.tsx?)?$/.test(path);

function modulesUnder(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return modulesUnder(path);
    return /\.tsx?$/.test(entry.name) && !isTestModule(entry.name) && !entry.name.endsWith(".d.ts") ? [path] : [];
  });
}

const key = (path: string) => relative(root, path).replace(/\.tsx?$/, "");

const IMPORT = /^\s*(import|export)\s+(type\s+)?([^;]*?)\s+from\s+"([^"]+)"/gm;

/** Strips comments and string contents, so words in them are not read as code. */
function codeOf(text: string): string {
  return text
    .replace(/\/\*[\s\S]*?\*\//g, "")
    .replace(/(^|[^:\\])\/\/.*$/gm, "$1")
    .replace(/`(?:\\.|[^`\\])*`|"(?:\\.|[^"\\])*"|'(?:\\.|[^'\\])*'/g, '""');
}

function importsOf(path: string): Import[] {
  const text = readFileSync(path, "utf8");
  const found: Import[] = [];
  for (const m of text.matchAll(IMPORT)) {
    const specifier = m[4];
    const clause = m[3];
    const braced = /\{([^}]*)\}/.exec(clause)?.[1] ?? "";
    const names = braced
      .split(",")
      .map((n) => n.trim())
      .filter(Boolean);
    const typeOnly =
      m[2] !== undefined ||
      (names.length > 0 && !/^[\w$]+\s*,/.test(clause) && names.every((n) => n.startsWith("type ")));
    const from = specifier.startsWith(".") ? key(resolve(dirname(path), specifier)) : specifier;
    found.push({ from, typeOnly, names: names.map((n) => n.replace(/^type\s+/, "").split(/\s+as\s+/)[0]) });
  }
  return found;
}

const modules = new Map(modulesUnder(src).map((path) => [key(path), { path, imports: importsOf(path) }]));

// The views: what the frame renders and hands its lists and operations.
const VIEWS = [
  "src/agenda/agenda-list",
  "src/agenda/task-list",
  "src/agenda/event-detail",
  "src/accounts/accounts-view",
  "src/accounts/calendars-table",
  "src/reminders/trigger-rules-editor",
  "src/reminders/notifications-view",
  "src/language/search-dialog",
  "src/language/quick-add-dialog",
  "src/app/getting-started",
  "src/app/connect-screen",
];

const isPure = (name: string) =>
  name.startsWith("src/time/") ||
  (name.startsWith("src/language/") && !modules.get(name)!.path.endsWith(".tsx")) ||
  name === "src/data/replica-store" ||
  name === "src/app/frame-model" ||
  name === "src/ui/record-guards" ||
  name === "src/ui/failure-text" ||
  name === "src/ui/date-text" ||
  name === "src/ui/time-inputs";

describe("import boundaries", () => {
  test("every view of the list exists", () => {
    expect(VIEWS.filter((v) => !modules.has(v))).toEqual([]);
  });

  test("no import cycle", () => {
    const cycles: string[] = [];
    const state = new Map<string, "open" | "done">();
    const walk = (name: string, trail: string[]) => {
      if (state.get(name) === "done") return;
      if (state.get(name) === "open") {
        cycles.push([...trail.slice(trail.indexOf(name)), name].join(" → "));
        return;
      }
      state.set(name, "open");
      for (const { from } of modules.get(name)?.imports ?? []) if (modules.has(from)) walk(from, [...trail, name]);
      state.set(name, "done");
    };
    for (const name of modules.keys()) walk(name, []);
    expect(cycles).toEqual([]);
  });

  test("a view takes only types from the data layer", () => {
    const found = VIEWS.flatMap((view) =>
      modules
        .get(view)!
        .imports.filter((i) => i.from.startsWith("src/data/") && !i.typeOnly)
        .map((i) => `${view} ← ${i.from}`),
    );
    expect(found).toEqual([]);
  });

  test("no import cycle between folders", () => {
    const folder = (name: string) => name.split("/").slice(0, 2).join("/");
    const edges = new Map<string, Set<string>>();
    for (const [name, { imports }] of modules) {
      for (const { from } of imports) {
        if (!modules.has(from) || folder(from) === folder(name)) continue;
        if (!edges.has(folder(name))) edges.set(folder(name), new Set());
        edges.get(folder(name))!.add(folder(from));
      }
    }
    const reaches = (from: string, to: string, seen = new Set<string>()): boolean => {
      if (seen.has(from)) return false;
      seen.add(from);
      return [...(edges.get(from) ?? [])].some((next) => next === to || reaches(next, to, seen));
    };
    const cycles = [...edges].flatMap(([a, next]) => [...next].filter((b) => reaches(b, a)).map((b) => `${a} → ${b}`));
    expect(cycles).toEqual([]);
  });

  test("no view imports another view", () => {
    const found = VIEWS.flatMap((view) =>
      modules
        .get(view)!
        .imports.filter((i) => VIEWS.includes(i.from) && i.from !== view)
        .map((i) => `${view} ← ${i.from} (${i.names.join(", ")})`),
    );
    expect(found).toEqual([]);
  });

  test("the engine, the grammars, the store and the frame's rules use neither React nor the DOM", () => {
    const DOM = /(?<![.\w$])(document|window|localStorage|sessionStorage|navigator)\s*\./;
    const found: string[] = [];
    for (const [name, { path, imports }] of modules) {
      if (!isPure(name)) continue;
      for (const i of imports) if (/^react(-dom)?(\/|$)/.test(i.from)) found.push(`${name} imports ${i.from}`);
      const code = codeOf(readFileSync(path, "utf8"));
      const dom = DOM.exec(code);
      if (dom) found.push(`${name} uses ${dom[1]}`);
    }
    expect(found).toEqual([]);
  });

  test("the product never imports test code", () => {
    const found = [...modules].flatMap(([name, { imports }]) =>
      imports
        .filter((i) => i.from.startsWith("testing/") || i.from.startsWith("e2e/") || isTestModule(i.from))
        .map((i) => `${name} ← ${i.from}`),
    );
    expect(found).toEqual([]);
  });
});
