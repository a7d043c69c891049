import { defineConfig } from "vitest/config";

export default defineConfig({
  define: { __RIZORI_DEFAULT_SERVER__: JSON.stringify("http://127.0.0.1:8787") },
  oxc: { jsx: { runtime: "automatic" } },
  test: {
    globals: true,
    include: ["src/**/*.test.ts", "src/**/*.test.tsx", "testing/**/*.test.ts"],
    environment: "node",
    testTimeout: 20000,
    hookTimeout: 30000,
  },
});
