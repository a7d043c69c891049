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
    rollupOptions: { output: { codeSplitting: false } },
  },
});
