import { describe, expect, test, vi } from "vitest";
import { SyncStore, emptyEntities, mapNameOf, type EntityMaps } from "./replica-store";
import type { EntityChange } from "./types";

const up = (entity_type: string, id: string, data: unknown): EntityChange => ({ entity_type, id, op: "upsert", data });
const del = (entity_type: string, id: string): EntityChange => ({ entity_type, id, op: "delete", data: null });

/** An edit that replaces one task by a copy, as the actions' edits do. */
function renameTask(id: string, title: string) {
  return (entities: EntityMaps) => {
    const map = entities.task;
    const prior = map.get(id);
    if (prior === undefined) return () => {};
    map.set(id, { ...prior, title });
    return () => {
      map.set(id, prior);
    };
  };
}

function recorder(store: SyncStore) {
  const seen: ReturnType<SyncStore["getState"]>[] = [];
  store.subscribe(() => seen.push(store.getState()));
  return seen;
}

describe("emptyEntities and the type of a change", () => {
  test("eight maps in their fixed order", () => {
    expect(Object.keys(emptyEntities())).toEqual([
      "task",
      "event",
      "calendar",
      "dependency",
      "overlay",
      "account",
      "rule",
      "other",
    ]);
  });

  test.each([
    ["task", "task"],
    ["event", "event"],
    ["calendar", "calendar"],
    ["dependency", "dependency"],
    ["overlay", "overlay"],
    ["account", "account"],
    ["trigger_rule", "rule"],
    ["widget", "other"],
    ["constructor", "other"],
    ["__proto__", "other"],
    ["toString", "other"],
    ["hasOwnProperty", "other"],
    ["", "other"],
    [undefined, "other"],
    [42, "other"],
  ])("entity_type %j goes to %s", (type, map) => {
    expect(mapNameOf(type)).toBe(map);
  });

  test("prototype-named types are stored in other without throwing", () => {
    const store = new SyncStore();
    store.applyChanges([
      up("constructor", "c1", { a: 1 }),
      up("__proto__", "p1", { b: 2 }),
      up("task", "t1", { id: "t1" }),
    ]);
    const { entities } = store.getState();
    expect([...entities.other.keys()]).toEqual(["c1", "p1"]);
    expect(entities.task.get("t1")).toEqual({ id: "t1" });
  });
});

test("entries that are not change records are skipped, the rest of the page still applies", () => {
  const store = new SyncStore();
  const page = [null, 7, "x", up("task", "t1", { id: "t1" })] as unknown as EntityChange[];
  expect(() => store.applyChanges(page)).not.toThrow();
  expect([...store.getState().entities.task.keys()]).toEqual(["t1"]);
});

describe("publishing and identity", () => {
  test("set merges the fields and calls every listener in subscription order before returning", () => {
    const store = new SyncStore();
    const calls: string[] = [];
    store.subscribe(() => calls.push(`a:${store.getState().status}`));
    store.subscribe(() => calls.push(`b:${store.getState().status}`));
    store.set({ status: "live" });
    expect(calls).toEqual(["a:live", "b:live"]);
    expect(store.getState().cursor).toBeNull();
  });

  test("the unsubscribe function removes only its listener", () => {
    const store = new SyncStore();
    const a = vi.fn();
    const b = vi.fn();
    const offA = store.subscribe(a);
    store.subscribe(b);
    offA();
    store.setCursor("c1");
    expect(a).not.toHaveBeenCalled();
    expect(b).toHaveBeenCalledTimes(1);
  });

  test("getState and subscribe work as bare functions", () => {
    const store = new SyncStore();
    const { getState, subscribe } = store;
    const listener = vi.fn();
    const off = subscribe(listener);
    store.setStatus("syncing");
    expect(getState().status).toBe("syncing");
    off();
    store.setStatus("live");
    expect(listener).toHaveBeenCalledTimes(1);
  });

  test("status and cursor changes make a new state but keep the entities record", () => {
    const store = new SyncStore();
    const first = store.getState();
    store.setStatus("syncing");
    const second = store.getState();
    store.setCursor("abc");
    const third = store.getState();
    expect(new Set([first, second, third]).size).toBe(3);
    expect(second.entities).toBe(first.entities);
    expect(third.entities).toBe(first.entities);
    expect(third.cursor).toBe("abc");
  });

  test("setStatus without an error clears an earlier error text", () => {
    const store = new SyncStore();
    store.setStatus("offline", "sync failed: 500");
    expect(store.getState().error).toBe("sync failed: 500");
    store.setStatus("syncing");
    expect(store.getState()).toMatchObject({ status: "syncing", error: null });
  });

  test.each<[string, (s: SyncStore) => void]>([
    ["applyChanges", (s) => s.applyChanges([up("task", "x", {})])],
    ["applyChanges of an empty list", (s) => s.applyChanges([])],
    ["optimistic", (s) => s.optimistic("k", ["x"], () => () => {})],
    ["settle", (s) => s.settle("k", ["x"], true)],
  ])("%s publishes once with a new entities record over the same maps", (_, op) => {
    const store = new SyncStore();
    const before = store.getState();
    const seen = recorder(store);
    op(store);
    expect(seen).toHaveLength(1);
    expect(seen[0]).not.toBe(before);
    expect(seen[0].entities).not.toBe(before.entities);
    for (const name of Object.keys(before.entities) as (keyof EntityMaps)[]) {
      expect(seen[0].entities[name]).toBe(before.entities[name]);
    }
  });

  test("reset makes new maps and no cursor, keeping status, error, pending and journal", () => {
    const store = new SyncStore();
    store.applyChanges([up("task", "t1", { v: 1 })]);
    store.setCursor("c9");
    store.setStatus("syncing", "x");
    store.optimistic("w1", ["t1"], renameTask("t1", "edited"));
    const before = store.getState();
    const seen = recorder(store);
    store.reset();
    const after = store.getState();
    expect(seen).toHaveLength(1);
    expect(after.entities.task).not.toBe(before.entities.task);
    expect(after.entities.task.size).toBe(0);
    expect(after).toMatchObject({ cursor: null, status: "syncing", error: "x" });
    expect([...after.pending]).toEqual(["t1"]);
    expect(store.journal.has("w1")).toBe(true);
  });
});

describe("applying changes", () => {
  test("maps keep first-arrival order, integer-like ids included; delete then insert moves the id last", () => {
    const store = new SyncStore();
    store.applyChanges([
      up("calendar", "2", { v: "2a" }),
      up("calendar", "1", { v: "1a" }),
      up("calendar", "b", { v: "b" }),
    ]);
    const calendars = store.getState().entities.calendar;
    expect([...calendars.keys()]).toEqual(["2", "1", "b"]);

    store.applyChanges([up("calendar", "2", { v: "2b" })]);
    expect([...calendars.keys()]).toEqual(["2", "1", "b"]);
    expect(calendars.get("2")).toEqual({ v: "2b" });

    store.applyChanges([del("calendar", "2"), up("calendar", "2", { v: "2c" })]);
    expect([...calendars.keys()]).toEqual(["1", "b", "2"]);
    expect(store.getState().entities.calendar).toBe(calendars);
  });

  test("two changes for one id in one list: the later wins; records are stored as received", () => {
    const store = new SyncStore();
    const record = { id: "t", nested: { a: 1 } };
    store.applyChanges([up("task", "t", { id: "t", old: true }), up("task", "t", record)]);
    expect(store.getState().entities.task.get("t")).toBe(record);
  });

  test("anything but delete counts as an upsert; deleting an absent id does nothing", () => {
    const store = new SyncStore();
    store.applyChanges([
      { entity_type: "task", id: "a", op: "create", data: { n: 1 } },
      { entity_type: "task", id: "b", op: undefined as unknown as string, data: { n: 2 } },
      del("task", "missing"),
    ]);
    expect([...store.getState().entities.task.keys()]).toEqual(["a", "b"]);
  });

  test("trigger_rule lands in rule and an unknown type in other under its id", () => {
    const store = new SyncStore();
    store.applyChanges([up("trigger_rule", "r1", { id: "r1" }), up("sticker", "s1", { id: "s1" })]);
    const { rule, other } = store.getState().entities;
    expect(rule.get("r1")).toEqual({ id: "r1" });
    expect(other.get("s1")).toEqual({ id: "s1" });
  });

  test("a listener's error reaches the caller", () => {
    const store = new SyncStore();
    store.subscribe(() => {
      throw new Error("listener broke");
    });
    expect(() => store.applyChanges([])).toThrow("listener broke");
  });
});

describe("optimistic edits, hold-back and settle", () => {
  const v = (n: number) => ({ id: "t1", title: `v${n}` });

  function storeWithTask() {
    const store = new SyncStore();
    const v1 = v(1);
    store.applyChanges([up("task", "t1", v1), up("task", "t2", { id: "t2" })]);
    return { store, v1 };
  }

  test("changes for a pending id are held back, a delete included; the answer goes first, then the held-back changes in arrival order", () => {
    const { store } = storeWithTask();
    store.optimistic("w1", ["t1"], renameTask("t1", "local"));
    expect(store.getState().entities.task.get("t1")!.title).toBe("local");

    store.applyChanges([
      up("task", "t1", v(2)),
      del("task", "t1"),
      up("task", "t2", { id: "t2", seen: true }),
      up("task", "t1", v(3)),
    ]);
    const tasks = store.getState().entities.task;
    expect(tasks.get("t1")!.title).toBe("local");
    expect(tasks.get("t2")).toEqual({ id: "t2", seen: true });
    expect(store.deferred.map((c) => c.op)).toEqual(["upsert", "delete", "upsert"]);

    // Record every state of t1 as the store publishes, to see the held-back changes go through in order.
    const trail: unknown[] = [];
    store.subscribe(() => trail.push(store.getState().entities.task.get("t1")?.title ?? "(absent)"));
    // The answer (v1 again: the write's effect) is older than what the feed already holds.
    store.settle("w1", ["t1"], true, [up("task", "t1", { id: "t1", title: "answer" })]);
    expect(store.deferred).toEqual([]);
    expect(trail).toEqual(["answer", "v3"]);
    expect(tasks.get("t1")).toEqual(v(3));
    // The delete was applied in between: t1 was re-inserted and so moved after t2.
    expect([...tasks.keys()]).toEqual(["t2", "t1"]);
  });

  test("the answer of a successful write is applied when nothing was held back; a failed write's answer never is", () => {
    const { store, v1 } = storeWithTask();
    store.optimistic("w1", ["t1"], renameTask("t1", "local"));
    store.settle("w1", ["t1"], true, [up("task", "t1", v(2))]);
    expect(store.getState().entities.task.get("t1")).toEqual(v(2));
    store.optimistic("w2", ["t1"], renameTask("t1", "again"));
    store.settle("w2", ["t1"], false, [up("task", "t1", v(9))]);
    expect(store.getState().entities.task.get("t1")).toEqual(v(2));
    expect(v1.title).toBe("v1");
  });

  test("a failed settle puts back the very same prior object, then applies the held-back changes", () => {
    const { store, v1 } = storeWithTask();
    store.optimistic("w1", ["t1"], renameTask("t1", "local"));
    const afterEdit = store.getState().entities.task.get("t1");
    expect(v1).toEqual({ id: "t1", title: "v1" }); // the edit copied, never changed the record
    expect(afterEdit).not.toBe(v1);

    store.settle("w1", ["t1"], false);
    expect(store.getState().entities.task.get("t1")).toBe(v1);

    store.optimistic("w2", ["t1"], renameTask("t1", "again"));
    store.applyChanges([up("task", "t1", v(2)), del("task", "t1"), up("task", "t1", v(3))]);
    store.settle("w2", ["t1"], false);
    expect(store.getState().entities.task.get("t1")).toEqual(v(3));
  });

  test("settle publishes twice when held-back changes are released, once otherwise", () => {
    const { store } = storeWithTask();
    store.optimistic("w1", ["t1"], renameTask("t1", "x"));
    store.applyChanges([up("task", "t1", v(2))]);
    let seen = recorder(store);
    store.settle("w1", ["t1"], true);
    expect(seen).toHaveLength(2);
    expect(seen[0].pending.size).toBe(0);

    store.optimistic("w2", ["t1"], renameTask("t1", "y"));
    seen = recorder(store);
    store.settle("w2", ["t1"], true);
    expect(seen).toHaveLength(1);
    expect(store.getState().entities.task.get("t1")!.title).toBe("y");
  });

  test("optimistic publishes a new pending set holding old and new ids", () => {
    const store = new SyncStore();
    store.optimistic("w1", ["a"], () => () => {});
    const first = store.getState().pending;
    store.optimistic("w2", ["b", "c"], () => () => {});
    const second = store.getState().pending;
    expect(second).not.toBe(first);
    expect([...second].sort()).toEqual(["a", "b", "c"]);
    expect([...first]).toEqual(["a"]);
  });

  test("settling the same key twice runs no undo the second time and releases nothing another write holds", () => {
    const { store, v1 } = storeWithTask();
    const undo = vi.fn();
    store.optimistic("w1", ["t1"], () => undo);
    store.settle("w1", ["t1"], false);
    expect(undo).toHaveBeenCalledTimes(1);
    expect(store.getState().pending.has("t1")).toBe(false);
    store.optimistic("w2", ["t1"], renameTask("t1", "second"));
    store.settle("w1", ["t1"], false);
    expect(undo).toHaveBeenCalledTimes(1);
    expect(store.getState().pending.has("t1")).toBe(true); // still w2's
    expect(store.getState().entities.task.get("t1")!.title).toBe("second");
    expect(store.journal.has("w2")).toBe(true);
    store.settle("w2", ["t1"], true);
    expect(store.getState().pending.size).toBe(0);
    expect(v1.title).toBe("v1");
  });

  test("two writes on one id: the id stays held until both have settled, whatever order their answers take", () => {
    // Two quick toggles: on then off; the second answer comes back first.
    const { store } = storeWithTask();
    store.optimistic("w1", ["t1"], renameTask("t1", "one"));
    store.optimistic("w2", ["t1"], renameTask("t1", "two"));
    store.applyChanges([up("task", "t1", v(2))]); // the server applied w1 ...
    store.settle("w2", ["t1"], true, [up("task", "t1", v(3))]);
    expect(store.getState().pending.has("t1")).toBe(true);
    store.applyChanges([up("task", "t1", v(3)), up("task", "t1", v(4))]); // ... then w2, then someone else
    expect(store.getState().entities.task.get("t1")!.title).toBe("two");
    store.settle("w1", ["t1"], true, [up("task", "t1", v(2))]); // the older answer, last
    expect(store.getState().entities.task.get("t1")).toEqual(v(4));
    expect(store.getState().pending.size).toBe(0);
    expect(store.deferred).toEqual([]);
  });

  test.each([
    ["first then second", ["w1", "w2"]],
    ["second then first", ["w2", "w1"]],
  ])("two failed writes on one id, settled %s, leave the record as it was before both", (_, order) => {
    const { store, v1 } = storeWithTask();
    store.optimistic("w1", ["t1"], renameTask("t1", "one"));
    store.optimistic("w2", ["t1"], renameTask("t1", "two"));
    for (const key of order) store.settle(key, ["t1"], false);
    expect(store.getState().entities.task.get("t1")).toBe(v1);
    expect(store.getState().pending.size).toBe(0);
  });

  test("undos that come back out of order leave no failed edit behind: the record is rebuilt from the successful writes", () => {
    const { store } = storeWithTask();
    store.optimistic("w1", ["t1"], renameTask("t1", "one"));
    store.optimistic("w2", ["t1"], renameTask("t1", "two"));
    store.optimistic("w3", ["t1"], renameTask("t1", "three"));
    store.settle("w2", ["t1"], false);
    store.settle("w3", ["t1"], false); // its undo puts back w2's failed edit
    expect(store.getState().entities.task.get("t1")!.title).toBe("two");
    store.settle("w1", ["t1"], true); // the server changed nothing, so the feed will not repair it
    expect(store.getState().entities.task.get("t1")).toEqual({ id: "t1", title: "one" });
  });

  test("a failed write after a successful one on the same id: the held-back feed changes decide", () => {
    const { store } = storeWithTask();
    store.optimistic("w1", ["t1"], renameTask("t1", "one"));
    store.optimistic("w2", ["t1"], renameTask("t1", "two"));
    store.settle("w1", ["t1"], true, [up("task", "t1", v(2))]);
    store.applyChanges([up("task", "t1", v(2))]);
    store.settle("w2", ["t1"], false);
    expect(store.getState().entities.task.get("t1")).toEqual(v(2));
  });

  test("a listener that throws during optimistic or settle leaves the id settleable and the held-back changes applied", () => {
    const { store } = storeWithTask();
    let throwing = true;
    store.subscribe(() => {
      if (throwing) throw new Error("listener broke");
    });
    expect(() => store.optimistic("w1", ["t1"], renameTask("t1", "local"))).toThrow("listener broke");
    expect(store.getState().pending.has("t1")).toBe(true);
    expect(store.journal.has("w1")).toBe(true);
    throwing = false;
    store.applyChanges([up("task", "t1", v(2))]);
    throwing = true;
    expect(() => store.settle("w1", ["t1"], false)).toThrow("listener broke");
    expect(store.getState().pending.size).toBe(0);
    expect(store.getState().entities.task.get("t1")).toEqual(v(2));
    expect(store.deferred).toEqual([]);
  });

  test("an edit that throws still holds its ids until settle, and a failed settle puts the base back", () => {
    const { store, v1 } = storeWithTask();
    expect(() =>
      store.optimistic("w1", ["t1"], (m) => {
        m.task.set("t1", { broken: true } as never);
        throw new Error("edit broke");
      }),
    ).toThrow("edit broke");
    expect(store.getState().pending.has("t1")).toBe(true);
    store.settle("w1", ["t1"], false);
    expect(store.getState().entities.task.get("t1")).toBe(v1);
    expect(store.getState().pending.size).toBe(0);
  });

  test("only changes of ids no longer pending are released; the rest stay held in order", () => {
    const store = new SyncStore();
    store.optimistic("w1", ["a"], () => () => {});
    store.optimistic("w2", ["b"], () => () => {});
    store.applyChanges([up("task", "b", { n: 1 }), up("task", "a", { n: 1 }), up("task", "b", { n: 2 })]);
    store.settle("w1", ["a"], true);
    expect(store.getState().entities.task.get("a")).toEqual({ n: 1 });
    expect(store.deferred.map((c) => [c.id, (c.data as { n: number }).n])).toEqual([
      ["b", 1],
      ["b", 2],
    ]);
    store.settle("w2", ["b"], true);
    expect(store.getState().entities.task.get("b")).toEqual({ n: 2 });
  });

  test("a hold-back matches by id alone, whatever the type", () => {
    const store = new SyncStore();
    store.optimistic("w1", ["same"], () => () => {});
    store.applyChanges([up("calendar", "same", { c: 1 })]);
    expect(store.getState().entities.calendar.has("same")).toBe(false);
    store.settle("w1", ["same"], true);
    expect(store.getState().entities.calendar.get("same")).toEqual({ c: 1 });
  });

  test("a reset during a write drops held-back changes; the failed write's undo leaves the new maps alone", () => {
    const { store } = storeWithTask();
    store.optimistic("w1", ["t1"], renameTask("t1", "local"));
    store.applyChanges([up("task", "t1", v(2))]);
    store.reset();
    expect(store.deferred).toEqual([]);
    // The re-pull still holds back the pending id.
    store.applyChanges([up("task", "t1", v(5)), up("task", "t2", { id: "t2" })]);
    expect(store.getState().entities.task.has("t1")).toBe(false);
    store.settle("w1", ["t1"], false);
    const tasks = store.getState().entities.task;
    expect(tasks.get("t1")).toEqual(v(5));
    expect([...tasks.keys()]).toEqual(["t2", "t1"]);
    expect(store.getState().pending.size).toBe(0);
  });
});
