// A full first pull of 100,000 records (200 pages of 500) from the in-memory planning server.
// Run: npx tsx bench/sync-pull.ts [records]   (node --expose-gc gives a settled heap figure)
import { startPlanningServer } from "../testing/planning-server";
import { createApiClient } from "../src/data/api-client";
import { SyncStore } from "../src/data/replica-store";
import { pullChanges } from "../src/data/sync-engine";
import type { Task } from "../src/data/types";

const RECORDS = Number(process.argv[2] ?? 100_000);
const mib = (bytes: number) => `${(bytes / 1024 / 1024).toFixed(1)} MiB`;
const gc = (globalThis as { gc?: () => void }).gc;

const tasks: Task[] = Array.from({ length: RECORDS }, (_, i) => ({
  id: `task-${i}`,
  title: `Task number ${i}`,
  notes: "",
  status: "open",
  priority: 1 + (i % 4),
  due_at: null,
  version: 1,
  created_at: "2030-01-01T00:00:00.000Z",
  updated_at: "2030-01-01T00:00:00.000Z",
}));

const server = await startPlanningServer({ seed: { tasks } });
try {
  const api = createApiClient({ baseUrl: server.url, token: server.token });
  const store = new SyncStore();
  let publications = 0;
  store.subscribe(() => publications++);
  gc?.();
  const heapBefore = process.memoryUsage().heapUsed;

  const start = performance.now();
  await pullChanges({ api, store, baseUrl: server.url, token: server.token });
  const seconds = (performance.now() - start) / 1000;

  const pages = server.requests.filter((r) => r.path === "/v1/sync").length;
  const held = store.getState().entities.task.size;
  if (held !== RECORDS) throw new Error(`the replica holds ${held} tasks, expected ${RECORDS}`);
  gc?.();
  const heapAfter = process.memoryUsage().heapUsed;

  console.log(`records: ${held} in ${pages} pages, status ${store.getState().status}, ${publications} publications`);
  console.log(`time: ${seconds.toFixed(2)} s`);
  console.log(`pages/s: ${(pages / seconds).toFixed(1)}`);
  console.log(`records/s: ${Math.round(held / seconds).toLocaleString("en-US")}`);
  console.log(
    `heap used after the pull: ${mib(heapAfter)} (${mib(heapAfter - heapBefore)} more than before; server and client share this process)${gc ? "" : " [no --expose-gc: figures include garbage]"}`,
  );
  console.log(
    "BENCH-RESULT " +
      JSON.stringify({
        bench: "sync-pull",
        rows: [
          {
            figure: "sync: full first pull from the planning server",
            value: `${Math.round(held / seconds).toLocaleString("en-US")} records/s (${held.toLocaleString("en-US")} records in ${pages} pages, ${seconds.toFixed(2)} s)`,
          },
        ],
      }),
  );
} finally {
  await server.close();
}
