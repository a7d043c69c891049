// A page that holds only the data layer (store, sync run, API client) as `window.syncHarness`, built
// and served on loopback, so that browser tests of the sync run don't depend on the app's build.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { build } from "vite";
import { serveDist } from "./static-server";

const HARNESS = "\0sync-harness";
const dataDir = resolve(__dirname, "../src/data");

export interface SyncHarnessPage {
  url: string;
  close(): Promise<void>;
}

export async function serveSyncHarness(): Promise<SyncHarnessPage> {
  const dir = mkdtempSync(join(tmpdir(), "rizori-sync-harness-"));
  await build({
    configFile: false,
    logLevel: "silent",
    build: {
      outDir: dir,
      emptyOutDir: true,
      minify: false,
      lib: { entry: "sync-harness", formats: ["es"], fileName: () => "harness.js" },
    },
    plugins: [
      {
        name: "sync-harness",
        enforce: "pre",
        resolveId: (id) => (id === "sync-harness" || id.endsWith("/sync-harness") ? HARNESS : undefined),
        load: (id) =>
          id === HARNESS
            ? `import { SyncStore } from ${JSON.stringify(join(dataDir, "replica-store.ts"))};
               import { startSync } from ${JSON.stringify(join(dataDir, "sync-engine.ts"))};
               import { createApiClient } from ${JSON.stringify(join(dataDir, "api-client.ts"))};
               window.syncHarness = { SyncStore, startSync, createApiClient };`
            : undefined,
      },
    ],
  });
  writeFileSync(
    join(dir, "index.html"),
    `<!doctype html><html><head><title>sync</title><script type="module" src="/harness.js"></script></head><body></body></html>`,
  );
  const site = await serveDist(dir);
  return {
    url: site.url,
    close: async () => {
      await site.close();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}
