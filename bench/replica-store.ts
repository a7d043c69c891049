// applyChanges throughput with one subscriber, against a bare Map.set loop over the same records.
// Both are measured in this run, interleaved, so machine load affects them alike.
// Run: npx tsx bench/replica-store.ts [records] [rounds]
import { SyncStore } from "../src/data/replica-store";
import type { EntityChange } from "../src/data/types";

const RECORDS = Number(process.argv[2] ?? 100_000);
const ROUNDS = Number(process.argv[3] ?? 15);
const PAGE = 500;
const GOAL = 1.5;

const types = ["task", "event", "calendar", "dependency", "trigger_rule"];
const changes: EntityChange[] = Array.from({ length: RECORDS }, (_, i) => ({
  entity_type: types[i % types.length],
  id: `${i.toString(16).padStart(8, "0")}-0000-7000-8000-000000000000`,
  op: "upsert",
  data: { id: i, title: `record ${i}`, status: "open", version: 1 },
}));
const pages: EntityChange[][] = [];
for (let i = 0; i < changes.length; i += PAGE) pages.push(changes.slice(i, i + PAGE));

function bareLoop(): number {
  const maps = new Map<string, Map<string, unknown>>(types.map((t) => [t, new Map()]));
  const start = performance.now();
  for (const page of pages) {
    for (const c of page) maps.get(c.entity_type)!.set(c.id, c.data);
  }
  return performance.now() - start;
}

/** The plainest loop: one map, type ignored; shown for reference only. */
function singleMapLoop(): number {
  const map = new Map<string, unknown>();
  const start = performance.now();
  for (const page of pages) {
    for (const c of page) map.set(c.id, c.data);
  }
  return performance.now() - start;
}

function storeApply(): number {
  const store = new SyncStore();
  let publications = 0;
  store.subscribe(() => {
    publications++;
  });
  const start = performance.now();
  for (const page of pages) store.applyChanges(page);
  const ms = performance.now() - start;
  if (publications !== pages.length) throw new Error(`expected ${pages.length} publications, saw ${publications}`);
  return ms;
}

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

for (let i = 0; i < 3; i++) {
  bareLoop();
  singleMapLoop();
  storeApply();
}
const bare: number[] = [];
const single: number[] = [];
const store: number[] = [];
for (let i = 0; i < ROUNDS; i++) {
  bare.push(bareLoop());
  single.push(singleMapLoop());
  store.push(storeApply());
}

const bareMs = median(bare);
const storeMs = median(store);
const ratio = storeMs / bareMs;
const perSec = (ms: number) => Math.round(RECORDS / (ms / 1000)).toLocaleString("en-US");
console.log(`records: ${RECORDS} in pages of ${PAGE}, ${ROUNDS} rounds (median)`);
const singleMs = median(single);
console.log(`bare Map.set loop, map by type: ${bareMs.toFixed(2)} ms  (${perSec(bareMs)} records/s)`);
console.log(
  `bare Map.set loop, one map:     ${singleMs.toFixed(2)} ms  (${perSec(singleMs)} records/s; reference, ratio ${(storeMs / singleMs).toFixed(2)}x)`,
);
console.log(`applyChanges, 1 subscriber:     ${storeMs.toFixed(2)} ms  (${perSec(storeMs)} records/s)`);
console.log(
  `ratio against the map-by-type loop: ${ratio.toFixed(2)}x (goal: within ${GOAL}x) ${ratio <= GOAL ? "MET" : "NOT MET"}`,
);
console.log(
  "BENCH-RESULT " +
    JSON.stringify({
      bench: "replica-store",
      rows: [
        {
          figure: "replica applyChanges throughput",
          value: `${perSec(storeMs)} records/s (${RECORDS.toLocaleString("en-US")} records; ${ratio.toFixed(2)}x the bare Map.set loop)`,
          goal: `within ${GOAL}x the bare loop`,
          met: ratio <= GOAL,
        },
      ],
    }),
);
