// @vitest-environment jsdom
import { act, useState } from "react";
import { describe, expect, test, vi } from "vitest";
import type { Dependency, Task } from "../data/types";
import { TaskList, openTasksInOrder, orderOpenTasks, type OpenTaskOrder, shortDateLabel } from "./task-list";
import { seeded } from "../../testing/seeded-random";
import { domRender } from "../../testing/dom-render";

const task = (id: string, extra: Partial<Task> = {}): Task => ({ id, title: "Task " + id, status: "open", ...extra });
const dep = (id: string, taskId: string, anchorTitle?: string | null): Dependency => ({
  id,
  dependent_task_id: taskId,
  anchor: { type: "event", event_id: "e1", title: anchorTitle },
  lead_time: "P1D",
  state: "orphaned",
});

const dom = domRender();
const { mount: render } = dom;

const noop = () => {};

describe("task order", () => {
  test.each<[string, Task[], string[]]>([
    [
      "by deadline text, missing deadline last",
      [
        task("none"),
        task("late", { deadline: "2025-03-20T10:00:00.000Z" }),
        task("early", { deadline: "2025-03-10T10:00:00.000Z" }),
      ],
      ["early", "late", "none"],
    ],
    [
      "empty and null deadlines count as missing and keep the replica's order",
      [
        task("n1", { deadline: null }),
        task("d", { deadline: "2025-03-10T10:00:00.000Z" }),
        task("n2", { deadline: "" }),
        task("n3"),
      ],
      ["d", "n1", "n2", "n3"],
    ],
    [
      "equal deadlines keep the replica's order",
      [task("b", { deadline: "2025-03-10T10:00:00.000Z" }), task("a", { deadline: "2025-03-10T10:00:00.000Z" })],
      ["b", "a"],
    ],
    [
      "only exactly open tasks are listed",
      [
        task("done", { status: "completed" }),
        task("odd", { status: "Open" as Task["status"] }),
        task("blank", { status: undefined as unknown as Task["status"] }),
        task("open"),
      ],
      ["open"],
    ],
  ])("%s", (_name, tasks, ids) => {
    expect(openTasksInOrder(tasks).map((t) => t.id)).toEqual(ids);
  });
});

describe("task order kept across replica changes", () => {
  // Few distinct deadlines, so that ties and missing deadlines are common; texts that the locale
  // orders otherwise than code units ("+" and "-" offsets, a lower-case "t").
  const deadlines = [
    null,
    "",
    "2025-03-10T10:00:00.000Z",
    "2025-03-10T10:00:00.000Z",
    "2025-03-10T10:00:00+01:00",
    "2025-03-10T10:00:00-05:00",
    "2025-03-10t10:00:00.000Z",
    "2025-03-09T23:00:00.000Z",
    "9",
  ];
  const statuses = ["open", "open", "open", "completed", "dismissed"] as Task["status"][];

  test("every sequence of edits gives the order a fresh sort gives", () => {
    const random = seeded(7);
    const pick = <T,>(xs: readonly T[]) => xs[Math.floor(random() * xs.length)];
    const fresh = (n: number) =>
      task("t" + n, { deadline: pick(deadlines), status: pick(statuses) }) as unknown as Record<string, unknown>;
    let next = 0;
    for (let run = 0; run < 40; run++) {
      let list: unknown[] = Array.from({ length: 1 + Math.floor(random() * 120) }, () => fresh(next++));
      let order: OpenTaskOrder | undefined;
      for (let step = 0; step < 30; step++) {
        const edited = list.slice();
        const edits = Math.floor(random() * 4);
        for (let e = 0; e < edits; e++) {
          const roll = random();
          const at = Math.floor(random() * edited.length);
          const old = edited[at] as Record<string, unknown> | null;
          if (roll < 0.35 && old) edited[at] = { ...old, status: pick(statuses) };
          else if (roll < 0.6 && old) edited[at] = { ...old, deadline: pick(deadlines) };
          else if (roll < 0.75) edited.push(fresh(next++));
          else if (roll < 0.82) edited.splice(at, 1);
          else if (roll < 0.88)
            edited[at] = null; // an upsert with no data
          else if (roll < 0.94 && old) edited[at] = { ...old, id: "moved" + next++ };
        }
        list = edited;
        order = orderOpenTasks(list, order);
        const expected = openTasksInOrder(list as Task[]).map((t) => t.id);
        expect(order.open.map((t) => t.id)).toEqual(expected);
        expect(order.open.every((t, k) => list[order!.places[k]] === t)).toBe(true);
      }
    }
  });

  test("one task completed among many is placed without a fresh sort", () => {
    const list = Array.from({ length: 500 }, (_, i) => task("t" + i, { deadline: deadlines[i % deadlines.length] }));
    const first = orderOpenTasks(list);
    const completed = list.slice();
    completed[250] = { ...completed[250], status: "completed" };
    const real = new Intl.Collator().compare;
    let compared = 0;
    const compare = vi.spyOn(Intl.Collator.prototype, "compare", "get").mockReturnValue((a: string, b: string) => {
      compared++;
      return real(a, b);
    });
    const second = orderOpenTasks(completed, first);
    const changedDeadline = completed.slice();
    changedDeadline[100] = { ...changedDeadline[100], deadline: "2025-03-10T10:00:00.000Z" };
    const third = orderOpenTasks(changedDeadline, second);
    compare.mockRestore();
    // A fresh sort of 500 compares thousands of times; a completion compares nothing, a moved
    // deadline a binary search's worth.
    expect(compared).toBeLessThanOrEqual(12);
    expect(third.open.map((t) => t.id)).toEqual(openTasksInOrder(changedDeadline).map((t) => t.id));
    expect(second.open.map((t) => t.id)).toEqual(openTasksInOrder(completed).map((t) => t.id));
    expect(orderOpenTasks(completed, second)).toBe(second);
  });
});

describe("shortDateLabel", () => {
  test.each([
    [undefined, "—"],
    [null, "—"],
    ["", "—"],
    ["not a date", "not a date"],
  ])("%s reads %s", (value, label) => {
    expect(shortDateLabel(value as string | null | undefined)).toBe(label);
  });

  test("an instant reads as the local abbreviated month and day", () => {
    const iso = "2025-03-10T12:00:00.000Z";
    const expected = new Date(iso).toLocaleDateString(undefined, { month: "short", day: "numeric" });
    expect(shortDateLabel(iso)).toBe(expected);
    expect(expected).not.toMatch(/2025/);
  });
});

describe("TaskList", () => {
  test("rows: unticked labelled box, title, orphaned badge, deadline time", () => {
    const tasks = [task("a", { has_orphaned_dependency: true, deadline: "2025-03-10T12:00:00.000Z" }), task("b")];
    const el = render(<TaskList tasks={tasks} orphans={[]} allTasks={new Map()} onComplete={noop} onDismiss={noop} />);
    expect(el.querySelector(".orphans")).toBeNull();
    expect([...el.querySelectorAll("h2")].map((h) => h.textContent)).toEqual(["Tasks"]);
    const rows = el.querySelectorAll("ul.tasks li");
    expect(rows).toHaveLength(2);
    const box = rows[0].querySelector("input") as HTMLInputElement;
    expect(box.type).toBe("checkbox");
    expect(box.checked).toBe(false);
    expect(box.getAttribute("aria-label")).toBe("Complete Task a");
    expect(rows[0].querySelector(".title")!.textContent).toBe("Task a");
    expect(rows[0].querySelector(".tag.warn")!.textContent).toBe("orphaned");
    expect(rows[0].querySelector("time")!.textContent).toBe(shortDateLabel("2025-03-10T12:00:00.000Z"));
    expect(rows[1].querySelector(".tag")).toBeNull();
    expect(rows[1].querySelector("time")!.textContent).toBe("—");
  });

  test("no open task leaves a single muted row", () => {
    const el = render(
      <TaskList
        tasks={[task("x", { status: "completed" })]}
        orphans={[]}
        allTasks={new Map()}
        onComplete={noop}
        onDismiss={noop}
      />,
    );
    expect(el.querySelector("ul.tasks")!.innerHTML).toBe('<li class="mut">No open tasks.</li>');
  });

  test("the orphans block: alert, heading with count, text, rows with fallbacks and Dismiss", () => {
    const tasks = [task("t1")];
    const all = new Map(tasks.map((t) => [t.id, t]));
    const orphans = [dep("d1", "t1", "Dentist"), dep("d2", "missing", null), dep("d3", "t1", "")];
    const onDismiss = vi.fn();
    const el = render(
      <TaskList tasks={tasks} orphans={orphans} allTasks={all} onComplete={noop} onDismiss={onDismiss} />,
    );
    const block = el.querySelector(".orphans")!;
    expect(block).toBe(el.firstElementChild);
    expect(block.getAttribute("role")).toBe("alert");
    expect(block.querySelector("h2")!.textContent).toBe("Needs attention · 3");
    expect(block.querySelector("p.mut")!.textContent).toBe(
      "The event these tasks hang off was deleted. They're kept until you decide.",
    );
    const rows = [...block.querySelectorAll("li")];
    expect(rows.map((r) => r.querySelector(".title")!.textContent)).toEqual(["Task t1", "…", "Task t1"]);
    expect(rows.map((r) => r.querySelector(".mut")!.textContent)).toEqual([
      "was anchored to Dentist",
      "was anchored to a deleted event",
      "was anchored to a deleted event",
    ]);
    act(() => rows[1].querySelector("button")!.click());
    expect(onDismiss).toHaveBeenCalledWith(orphans[1]);
  });

  test("one orphan reads · 1, and an anchor-less dependency still renders", () => {
    const bare = { ...dep("d1", "t1"), anchor: null } as unknown as Dependency;
    const el = render(<TaskList tasks={[]} orphans={[bare]} allTasks={{}} onComplete={noop} onDismiss={noop} />);
    expect(el.querySelector(".orphans h2")!.textContent).toBe("Needs attention · 1");
    expect(el.querySelector(".orphans li .mut")!.textContent).toBe("was anchored to a deleted event");
  });

  // The frame's replica: ticking removes the task at once, a refusal brings it back.
  function Harness({ refuse, initial }: { refuse: boolean; initial: Task[] }) {
    const [tasks, setTasks] = useState(initial);
    const onComplete = (t: Task) => {
      const before = tasks;
      setTasks(tasks.map((x) => (x.id === t.id ? { ...x, status: "completed" } : x)));
      if (refuse) queueMicrotask(() => setTasks(before));
    };
    return <TaskList tasks={tasks} orphans={[]} allTasks={new Map()} onComplete={onComplete} onDismiss={noop} />;
  }

  test("a refused completion brings the row back unticked", async () => {
    const el = render(<Harness refuse initial={[task("a"), task("b")]} />);
    const box = () => el.querySelector<HTMLInputElement>('input[aria-label="Complete Task a"]');
    act(() => box()!.click());
    expect(box()).toBeNull();
    await act(async () => {});
    expect(box()).not.toBeNull();
    expect(box()!.checked).toBe(false);
  });

  test("a tick that the frame has not answered yet stays unticked, and the callback gets the current task", () => {
    const first = [task("a")];
    const onComplete = vi.fn();
    const el = render(
      <TaskList tasks={first} orphans={[]} allTasks={new Map()} onComplete={vi.fn()} onDismiss={noop} />,
    );
    const fresh = [{ ...first[0] }];
    render(<TaskList tasks={fresh} orphans={[]} allTasks={new Map()} onComplete={onComplete} onDismiss={noop} />);
    const box = el.querySelector<HTMLInputElement>("ul.tasks input")!;
    act(() => box.click());
    expect(box.checked).toBe(false);
    expect(onComplete).toHaveBeenCalledTimes(1);
    expect(onComplete.mock.calls[0][0]).toBe(fresh[0]);
  });

  test.each<[string, Partial<Task>, string]>([
    ["title", { title: "Renamed" }, ".title"],
    ["deadline", { deadline: "2025-04-01T12:00:00.000Z" }, "time"],
    ["orphaned flag", { has_orphaned_dependency: true }, ".tag"],
  ])("a changed %s shows on the next render", (_name, change, sel) => {
    const first = [task("a"), task("b")];
    const el = render(<TaskList tasks={first} orphans={[]} allTasks={new Map()} onComplete={noop} onDismiss={noop} />);
    const before = el.querySelectorAll("ul.tasks li")[1].querySelector(sel)?.textContent ?? null;
    const next = first.map((t) => (t.id === "b" ? { ...t, ...change } : t));
    render(<TaskList tasks={next} orphans={[]} allTasks={new Map()} onComplete={noop} onDismiss={noop} />);
    const row = [...el.querySelectorAll("ul.tasks li")].find((r) => r.textContent!.includes(change.title ?? "Task b"))!;
    expect(row.querySelector(sel)?.textContent ?? null).not.toBe(before);
  });
});
