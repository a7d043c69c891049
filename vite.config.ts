import { defineConfig } from "vite";

// The default server address is a build setting: RIZORI_DEFAULT_SERVER at build time.
const defaultServer = process.env.RIZORI_DEFAULT_SERVER ?? "http://127.0.0.1:8787";

export default defineConfig({
  base: "/",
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
      output: { codeSplitting: false, charset: "ascii" },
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
