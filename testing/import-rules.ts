// The layering of src/, as rules over every module: what each folder may import, which modules
// may take values from the data layer, what a view may reach, what pure logic may touch. Modules
// are read with the TypeScript parser, so every form of import counts (static, type-only,
// side-effect, re-export, `import()`, `require`) and words in comments and strings do not.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import ts from "typescript";

export interface Import {
  /** A module path relative to the root without extension, or a package name. */
  from: string;
  /** Whether `from` is a path (the specifier was relative) rather than a package. */
  local: boolean;
  typeOnly: boolean;
}

export interface Module {
  name: string;
  tsx: boolean;
  imports: Import[];
  /** Browser globals the module reads, by themselves or through globalThis, window or self. */
  globals: Set<string>;
  /** Whether the host's native channel is named anywhere in the code. */
  nativeIpc: boolean;
}

/**
 * What each folder of src/ may import besides itself, lowest first. A folder missing here is a
 * finding, so a new one gets its place on purpose.
 */
export const LAYERS: Readonly<Record<string, readonly string[]>> = {
  data: [],
  time: ["data"],
  ui: ["data", "time"],
  language: ["data", "time", "ui"],
  agenda: ["data", "time", "ui"],
  accounts: ["data", "time", "ui"],
  reminders: ["data", "time", "ui"],
  app: ["data", "time", "ui", "language", "agenda", "accounts", "reminders"],
};

/** The folders whose React components are views: each component module (.tsx) there is one. */
const VIEW_FOLDERS = ["agenda", "accounts", "reminders", "language"];
/** The views among the frame's own modules in app/; a new view belongs in a view folder. */
const APP_VIEWS = ["src/app/connect-screen", "src/app/getting-started"];
/** Pure logic: every plain module (.ts) of these folders, and the frame's rules and the guards. */
const PURE_FOLDERS = ["data", "time", "language"];
const PURE_MODULES = [
  "src/app/frame-model",
  "src/ui/record-guards",
  "src/ui/failure-text",
  "src/ui/date-text",
  "src/ui/time-inputs",
];

const DOM_GLOBALS = new Set([
  "document",
  "window",
  "self",
  "localStorage",
  "sessionStorage",
  "navigator",
  "location",
  "history",
  "matchMedia",
  "getComputedStyle",
  "requestAnimationFrame",
  "HTMLElement",
  "Element",
  "Node",
]);
const NETWORK_GLOBALS = new Set(["fetch", "EventSource", "XMLHttpRequest", "WebSocket"]);
const WATCHED = new Set([...DOM_GLOBALS, ...NETWORK_GLOBALS]);
const GLOBAL_OBJECTS = new Set(["globalThis", "window", "self"]);

const folderOf = (name: string) => (name.startsWith("src/") ? (name.split("/")[1] ?? "") : "");
const isView = (m: Module) => (m.tsx && VIEW_FOLDERS.includes(folderOf(m.name))) || APP_VIEWS.includes(m.name);
const isPure = (m: Module) => PURE_MODULES.includes(m.name) || (!m.tsx && PURE_FOLDERS.includes(folderOf(m.name)));
const isTestCode = (name: string) => !name.startsWith("src/") || /\.test$|-test-helpers$/.test(name);
const packageOf = (specifier: string) =>
  specifier.startsWith("@") ? specifier.split("/").slice(0, 2).join("/") : specifier.split("/")[0];

/** Every product module under `dir`: test files and the helpers beside them are test code. */
export function productFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return productFiles(path);
    const test = /\.test\.tsx?$|-test-helpers\.tsx?$/.test(entry.name);
    return /\.tsx?$/.test(entry.name) && !test && !entry.name.endsWith(".d.ts") ? [path] : [];
  });
}

export const moduleName = (root: string, path: string) => relative(root, path).replace(/\.tsx?$/, "");

function declaredNames(file: ts.SourceFile): Set<string> {
  const names = new Set<string>();
  const visit = (node: ts.Node) => {
    if (
      (ts.isVariableDeclaration(node) ||
        ts.isParameter(node) ||
        ts.isBindingElement(node) ||
        ts.isFunctionDeclaration(node) ||
        ts.isClassDeclaration(node) ||
        ts.isInterfaceDeclaration(node) ||
        ts.isTypeAliasDeclaration(node) ||
        ts.isEnumDeclaration(node) ||
        ts.isImportSpecifier(node) ||
        ts.isNamespaceImport(node) ||
        ts.isImportClause(node)) &&
      node.name !== undefined &&
      ts.isIdentifier(node.name)
    )
      names.add(node.name.text);
    ts.forEachChild(node, visit);
  };
  visit(file);
  return names;
}

// An identifier that names a property, a member or a declaration rather than reading a variable.
function isNameOnly(node: ts.Identifier): boolean {
  const p = node.parent;
  if (ts.isPropertyAccessExpression(p)) return p.name === node;
  if (ts.isQualifiedName(p)) return p.right === node;
  if (ts.isBindingElement(p)) return p.propertyName === node || p.name === node;
  if (ts.isJsxAttribute(p) || ts.isImportSpecifier(p) || ts.isExportSpecifier(p) || ts.isLabeledStatement(p))
    return true;
  const named =
    ts.isVariableDeclaration(p) ||
    ts.isParameter(p) ||
    ts.isFunctionDeclaration(p) ||
    ts.isClassDeclaration(p) ||
    ts.isInterfaceDeclaration(p) ||
    ts.isTypeAliasDeclaration(p) ||
    ts.isEnumDeclaration(p) ||
    ts.isEnumMember(p) ||
    ts.isTypeParameterDeclaration(p) ||
    ts.isPropertyAssignment(p) ||
    ts.isPropertySignature(p) ||
    ts.isPropertyDeclaration(p) ||
    ts.isMethodDeclaration(p) ||
    ts.isMethodSignature(p) ||
    ts.isGetAccessorDeclaration(p) ||
    ts.isSetAccessorDeclaration(p);
  return named && p.name === node;
}

/** Reads one module's imports and the globals it touches. */
export function scanModule(name: string, text: string, tsx = false): Module {
  const file = ts.createSourceFile(
    name + (tsx ? ".tsx" : ".ts"),
    text,
    ts.ScriptTarget.Latest,
    true,
    tsx ? ts.ScriptKind.TSX : ts.ScriptKind.TS,
  );
  const local = declaredNames(file);
  const imports: Import[] = [];
  const globals = new Set<string>();
  let nativeIpc = false;
  const add = (specifier: string, typeOnly: boolean) => {
    const local = specifier.startsWith(".");
    const from = local ? join(dirname(name), specifier).replace(/\.(tsx?|jsx?)$/, "") : packageOf(specifier);
    imports.push({ from, local, typeOnly });
  };
  const visit = (node: ts.Node) => {
    if (ts.isImportDeclaration(node) && ts.isStringLiteral(node.moduleSpecifier)) {
      const clause = node.importClause;
      // `import { type A, type B }` erases as a whole; `import A, { type B }` keeps A.
      const bindings = clause?.namedBindings;
      const allNamedTypes =
        clause !== undefined &&
        clause.name === undefined &&
        bindings !== undefined &&
        ts.isNamedImports(bindings) &&
        bindings.elements.length > 0 &&
        bindings.elements.every((e) => e.isTypeOnly);
      add(node.moduleSpecifier.text, clause !== undefined && (clause.isTypeOnly || allNamedTypes));
    } else if (ts.isExportDeclaration(node) && node.moduleSpecifier && ts.isStringLiteral(node.moduleSpecifier)) {
      const clause = node.exportClause;
      const allNamedTypes =
        clause !== undefined &&
        ts.isNamedExports(clause) &&
        clause.elements.length > 0 &&
        clause.elements.every((e) => e.isTypeOnly);
      add(node.moduleSpecifier.text, node.isTypeOnly || allNamedTypes);
    } else if (
      ts.isImportTypeNode(node) &&
      ts.isLiteralTypeNode(node.argument) &&
      ts.isStringLiteral(node.argument.literal)
    ) {
      add(node.argument.literal.text, true);
    } else if (ts.isCallExpression(node) && node.arguments.length > 0 && ts.isStringLiteralLike(node.arguments[0])) {
      const callee = node.expression;
      if (callee.kind === ts.SyntaxKind.ImportKeyword || (ts.isIdentifier(callee) && callee.text === "require"))
        add(node.arguments[0].text, false);
    } else if (ts.isImportEqualsDeclaration(node) && ts.isExternalModuleReference(node.moduleReference)) {
      const ref = node.moduleReference.expression;
      if (ts.isStringLiteral(ref)) add(ref.text, node.isTypeOnly);
    }
    if (ts.isIdentifier(node) || ts.isStringLiteralLike(node) || ts.isPrivateIdentifier(node)) {
      if (node.text === "nativeIpc") nativeIpc = true;
    }
    if (ts.isIdentifier(node) && WATCHED.has(node.text) && !local.has(node.text) && !isNameOnly(node))
      globals.add(node.text);
    // globalThis.document, window["fetch"], self.localStorage
    if (
      (ts.isPropertyAccessExpression(node) || ts.isElementAccessExpression(node)) &&
      ts.isIdentifier(node.expression) &&
      GLOBAL_OBJECTS.has(node.expression.text) &&
      !local.has(node.expression.text)
    ) {
      const member = ts.isPropertyAccessExpression(node)
        ? node.name.text
        : ts.isStringLiteralLike(node.argumentExpression)
          ? node.argumentExpression.text
          : "";
      if (WATCHED.has(member)) globals.add(member);
    }
    ts.forEachChild(node, visit);
  };
  visit(file);
  return { name, tsx, imports, globals, nativeIpc };
}

/** The product's modules as they are on disk. */
export function productModules(root: string): Map<string, Module> {
  const modules = new Map<string, Module>();
  for (const path of productFiles(join(root, "src"))) {
    const name = moduleName(root, path);
    modules.set(name, scanModule(name, readFileSync(path, "utf8"), path.endsWith(".tsx")));
  }
  return modules;
}

function cycles(modules: ReadonlyMap<string, Module>): string[] {
  const found: string[] = [];
  const state = new Map<string, "open" | "done">();
  const walk = (name: string, trail: string[]) => {
    if (state.get(name) === "done") return;
    if (state.get(name) === "open") {
      found.push(`cycle: ${[...trail.slice(trail.indexOf(name)), name].join(" → ")}`);
      return;
    }
    state.set(name, "open");
    for (const { from } of modules.get(name)?.imports ?? []) if (modules.has(from)) walk(from, [...trail, name]);
    state.set(name, "done");
  };
  for (const name of [...modules.keys()].sort()) walk(name, []);
  return found;
}

/** Every break of the layering, one line each; none for a sound tree. */
export function checkLayering(modules: ReadonlyMap<string, Module>, dependencies: readonly string[]): string[] {
  const found: string[] = [];
  const views = new Set([...modules.values()].filter(isView).map((m) => m.name));
  for (const m of [...modules.values()].sort((a, b) => a.name.localeCompare(b.name))) {
    const folder = folderOf(m.name);
    const layer = LAYERS[folder];
    if (layer === undefined) found.push(`${m.name}: the folder "${folder}" has no layer`);
    for (const i of m.imports) {
      const into = `${m.name} ← ${i.from}`;
      if (!i.local) {
        if (!dependencies.includes(i.from)) found.push(`${into}: not a dependency of the product`);
      } else if (isTestCode(i.from)) {
        const test = /^(testing|e2e|bench)\//.test(i.from) || i.from.startsWith("src/");
        found.push(`${into}: ${test ? "the product imports test code" : "the product imports from outside src"}`);
        continue;
      } else {
        const target = folderOf(i.from);
        if (layer !== undefined && target !== folder && !layer.includes(target))
          found.push(`${into}: ${folder} may not import ${target}`);
      }
      // Writes go through the operations the frame hands out; below the frame, data is types only.
      if (folderOf(i.from) === "data" && folder !== "data" && !i.typeOnly && (folder !== "app" || views.has(m.name)))
        found.push(`${into}: only the frame takes values from the data layer`);
      if (views.has(m.name) && views.has(i.from) && i.from !== m.name)
        found.push(`${into}: a view imports another view`);
      if (views.has(m.name) && i.from === "src/app/platform-bridge" && !i.typeOnly)
        found.push(`${into}: a view reaches the platform only through the frame`);
      if (isPure(m) && /^react(-dom)?$/.test(i.from)) found.push(`${into}: pure logic uses React`);
    }
    if (m.nativeIpc && m.name !== "src/app/platform-bridge")
      found.push(`${m.name}: only the platform bridge speaks to the host`);
    if (views.has(m.name))
      for (const g of m.globals)
        if (NETWORK_GLOBALS.has(g)) found.push(`${m.name}: a view calls the network itself (${g})`);
    if (isPure(m))
      for (const g of m.globals) if (DOM_GLOBALS.has(g)) found.push(`${m.name}: pure logic uses the page (${g})`);
  }
  return [...found, ...cycles(modules)];
}

export function productDependencies(root: string): string[] {
  const manifest = JSON.parse(readFileSync(resolve(root, "package.json"), "utf8")) as { dependencies?: object };
  return Object.keys(manifest.dependencies ?? {});
}
