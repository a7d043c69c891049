import { defineConfig } from "vitest/config";

// Browser and desktop tests: real Chromium (and later the real app) against the planning server.
export default defineConfig({
  test: {
    globals: true,
    include: ["e2e/**/*.test.ts"],
    environment: "node",
    testTimeout: 60000,
    hookTimeout: 120000,
    fileParallelism: true,
    maxWorkers: 4,
  },
});
