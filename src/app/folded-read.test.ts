import { describe, expect, test } from "vitest";
import { SyncStore } from "../data/replica-store";
import { foldedRead, followCursor } from "./folded-read";
import { deferred } from "../../testing/dom-render";

/** A read whose every request waits for the test to answer it. */
function heldRead(overtakeMs?: number) {
  const sent: Array<ReturnType<typeof deferred<string>>> = [];
  const landed: string[] = [];
  const read = foldedRead(
    () => {
      const d = deferred<string>();
      sent.push(d);
      return d.promise;
    },
    (answer) => landed.push(answer),
    overtakeMs,
  );
  return { read, sent, landed };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

describe("foldedRead", () => {
  test("one request at a time: asks made meanwhile fold into one more, and each ask resolves after a later request", async () => {
    const { read, sent, landed } = heldRead();
    const done: string[] = [];
    void read.ask().then(() => done.push("first"));
    void read.ask().then(() => done.push("second"));
    void read.ask().then(() => done.push("third"));
    expect(sent).toHaveLength(1);
    sent[0].resolve("a");
    await tick();
    expect(landed).toEqual(["a"]);
    expect(done).toEqual(["first"]); // the others were asked after the first request went out
    expect(sent).toHaveLength(2);
    sent[1].resolve("b");
    await tick();
    expect(landed).toEqual(["a", "b"]);
    expect(done).toEqual(["first", "second", "third"]);
    expect(sent).toHaveLength(2);
    read.dispose();
  });

  test("a failed or throwing request lands nothing and lets the next one go", async () => {
    let calls = 0;
    const landed: string[] = [];
    const read = foldedRead(
      () => {
        calls += 1;
        if (calls === 1) throw new TypeError("no fetch");
        if (calls === 2) return Promise.reject(new TypeError("Failed to fetch"));
        return Promise.resolve("ok");
      },
      (a) => landed.push(a),
    );
    await read.ask();
    await read.ask();
    expect(landed).toEqual([]);
    await read.ask();
    expect(landed).toEqual(["ok"]);
    expect(calls).toBe(3);
    read.dispose();
  });

  test("outdate drops the answer of the request out; the ask after it lands", async () => {
    const { read, sent, landed } = heldRead();
    void read.ask();
    read.outdate();
    const after = read.ask();
    sent[0].resolve("holds the removed one");
    await tick();
    expect(landed).toEqual([]);
    sent[1].resolve("fresh");
    await after;
    expect(landed).toEqual(["fresh"]);
    read.dispose();
  });

  test("a request that never answers is overtaken after the wait, and its late answer is dropped", async () => {
    const { read, sent, landed } = heldRead(20);
    void read.ask();
    const second = read.ask();
    expect(sent).toHaveLength(1);
    await new Promise((r) => setTimeout(r, 40));
    expect(sent).toHaveLength(2);
    sent[1].resolve("new");
    await second;
    sent[0].resolve("old");
    await tick();
    expect(landed).toEqual(["new"]);
    // Overdue with nothing waiting: the next ask is sent at once rather than queued behind it.
    const { read: idle, sent: idleSent } = heldRead(10);
    void idle.ask();
    await new Promise((r) => setTimeout(r, 30));
    void idle.ask();
    expect(idleSent).toHaveLength(2);
    read.dispose();
    idle.dispose();
  });
});

describe("followCursor", () => {
  function watched() {
    const store = new SyncStore();
    let asks = 0;
    const stop = followCursor(store, { ask: async () => void (asks += 1), outdate() {}, dispose() {} });
    return { store, asks: () => asks, stop };
  }

  test("the pages of a pull fold into one ask at its end, live or failed; outside a pull every change asks", () => {
    const { store, asks, stop } = watched();
    store.setStatus("syncing");
    for (let i = 0; i < 100; i++) store.setCursor(`c${i}`);
    expect(asks()).toBe(0);
    store.setStatus("live");
    expect(asks()).toBe(1);
    store.setCursor(null); // a deep link's reset
    expect(asks()).toBe(2);
    store.setStatus("syncing");
    store.setCursor("d1");
    store.setStatus("offline", "sync failed: 500");
    expect(asks()).toBe(3);
    // A pull that moved nothing owes nothing.
    store.setStatus("syncing");
    store.setStatus("live");
    expect(asks()).toBe(3);
    stop();
    store.setCursor("e1");
    expect(asks()).toBe(3);
  });

  test("a pull already running when the watch begins still folds", () => {
    const store = new SyncStore();
    store.setStatus("syncing");
    let asks = 0;
    followCursor(store, { ask: async () => void (asks += 1), outdate() {}, dispose() {} });
    store.setCursor("c1");
    store.setCursor("c2");
    expect(asks).toBe(0);
    store.setStatus("live");
    expect(asks).toBe(1);
  });
});
