// The frame's bound operations against the planning server: Attach pressed again after a refusal.
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import type { PlanningServer, ScriptedAnswer } from "../../testing/planning-server";
import type { ApiClient } from "../data/api-client";
import { startSeeded } from "../data/entity-actions-test-helpers";
import type { SyncStore } from "../data/replica-store";
import { pullChanges } from "../data/sync-engine";
import { bindPanelOperations } from "./frame-operations";

let server: PlanningServer;
let client: ApiClient;
let store: SyncStore;

beforeEach(async () => {
  ({ server, client, store } = await startSeeded());
});
afterEach(() => server.close());

const notReady: ScriptedAnswer = {
  status: 409,
  body: { code: "anchor_not_ready", detail: "The event is not synced yet" },
};
const refusedText = { ok: false, message: "The event is not synced yet (anchor_not_ready)" };
const panel = (eventId = "e1") =>
  bindPanelOperations(client, store, eventId, {
    close: () => {},
    deleting: () => {},
    edited: () => {},
    deleted: () => {},
  });
const attach = (title: string, anchorEventId = "e1") =>
  ({ anchorEventId, title, leadTime: "P1D", nag: "default" }) as const;
const tasksTitled = (title: string) => [...server.db.tasks.values()].filter((t) => t.title === title);
const taskPosts = () => server.requests.filter((r) => r.method === "POST" && r.path === "/v1/tasks");

describe("Attach pressed again after a refused dependency", () => {
  test("makes one task per title, and attaches it once the event is ready", async () => {
    server.script("POST", "/v1/dependencies", notReady, notReady);
    const ops = panel();
    expect(await ops.onAttach(attach("Book the room"))).toMatchObject(refusedText);
    // The panel is built anew when the event is opened again; the session still knows the task.
    expect(await panel().onAttach(attach("Book the room"))).toMatchObject(refusedText);
    expect(await ops.onAttach(attach("Book the room"))).toEqual({ ok: true });

    const [task] = tasksTitled("Book the room");
    expect(tasksTitled("Book the room")).toHaveLength(1);
    expect(taskPosts()).toHaveLength(1);
    const attached = [...server.db.dependencies.values()].filter((d) => d.dependent_task_id === task.id);
    expect(attached.map((d) => d.anchor.event_id)).toEqual(["e1"]);
    expect(store.getState().entities.task.has(task.id)).toBe(true);

    // Once attached, the same title again is a new task of its own.
    expect(await ops.onAttach(attach("Book the room"))).toEqual({ ok: true });
    expect(tasksTitled("Book the room")).toHaveLength(2);
  });

  test.each([
    ["another title", () => attach("Print tickets")],
    ["the same title for another event", () => attach("Book the room", "e2")],
  ])("%s makes a task of its own", async (_, other) => {
    server.seed({ events: [{ ...server.db.events.get("e1")!, id: "e2" }] });
    await pullChanges({ api: client, store, baseUrl: server.url, token: server.token });
    server.script("POST", "/v1/dependencies", notReady);
    await panel().onAttach(attach("Book the room"));
    const input = other();
    expect(await panel(input.anchorEventId).onAttach(input)).toEqual({ ok: true });
    expect(taskPosts()).toHaveLength(2);
  });

  test("a task the feed has deleted meanwhile is not reused", async () => {
    server.script("POST", "/v1/dependencies", notReady);
    const ops = panel();
    await ops.onAttach(attach("Book the room"));
    const [task] = tasksTitled("Book the room");
    server.db.tasks.delete(task.id);
    store.applyChanges([{ entity_type: "task", id: task.id, op: "delete", data: null }]);
    expect(await ops.onAttach(attach("Book the room"))).toEqual({ ok: true });
    expect(taskPosts()).toHaveLength(2);
    const [again] = tasksTitled("Book the room");
    expect([...server.db.dependencies.values()].some((d) => d.dependent_task_id === again.id)).toBe(true);
  });
});
