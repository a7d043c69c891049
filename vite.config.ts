import { defineConfig, type Plugin } from "vite";
import { dropCssComments } from "./src/app/css-comments.ts";

// The default server address is a build setting: RIZORI_DEFAULT_SERVER at build time.
const defaultServer = process.env.RIZORI_DEFAULT_SERVER ?? "http://127.0.0.1:8787";

// rrule's English rule texts (toText, fromText, parseText), which nothing here calls: the app
// words rules with its own phrases. The class reaches them only through its own methods, so the
// bundle carries this stand-in instead of the 13 kB module.
const RRULE_TEXTS = "\0rrule-texts";
const rruleTexts: Plugin = {
  name: "rizori-rrule-texts",
  enforce: "pre",
  resolveId(source, importer) {
    if (source === "./nlp/index" && importer?.includes("/node_modules/rrule/dist/esm/")) return RRULE_TEXTS;
    return null;
  },
  load(id) {
    if (id !== RRULE_TEXTS) return null;
    return [
      'const absent = () => { throw new Error("rrule\'s rule texts are not in this build"); };',
      "export { absent as fromText, absent as parseText, absent as toText, absent as isFullyConvertible };",
    ].join("\n");
  },
};

// The stylesheet's comments stay in its source; the embedded script carries its rules alone.
const stylesheetComments: Plugin = {
  name: "rizori-stylesheet-comments",
  enforce: "pre",
  transform(code, id) {
    return id.endsWith("/src/app/stylesheet.ts") ? { code: dropCssComments(code), map: null } : null;
  },
};

export default defineConfig({
  base: "/",
  plugins: [rruleTexts, stylesheetComments],
  define: { __RIZORI_DEFAULT_SERVER__: JSON.stringify(defaultServer) },
  oxc: { jsx: { runtime: "automatic" } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    modulePreload: false,
    cssCodeSplit: false,
    // One script by design (the shell embeds the entry page and exactly one script), so its size
    // (about 525 kB) is expected; the warning is kept for real growth.
    chunkSizeWarningLimit: 800,
    rollupOptions: {
      // ASCII only: the web view keeps a script holding any character above U+00FF as 16-bit text.
      output: { codeSplitting: false, charset: "ascii" },
      // rrule's modules only define things (its package does not say so), so what the app does
      // not reach of it (RRuleSet, rrulestr, ...) stays out.
      treeshake: { moduleSideEffects: (id) => !id.includes("/node_modules/rrule/") },
      // rrule's ES build has no default export; src/time/rule-options.ts reads `default` only
      // when the namespace lacks RRule (the CommonJS shape other tools hand it), so here that
      // import is undefined on purpose. Every other log passes.
      onLog(level, log, handler) {
        if (log.code === "IMPORT_IS_UNDEFINED" && log.id?.endsWith("/src/time/rule-options.ts")) return;
        handler(level, log);
      },
    },
  },
});
