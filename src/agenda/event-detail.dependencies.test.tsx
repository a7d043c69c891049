// @vitest-environment jsdom
// The event panel's dependent tasks and attaching one.
import { act } from "react";
import { describe, expect, test, vi } from "vitest";
import type { Dependency, Task } from "../data/types";
import { EventDetailPanel, leadTimeChoices, type ActionResult } from "./event-detail";
import { deferred, setFieldValue as type } from "../../testing/dom-render";
import { button, byLabel, click, dom, flush, mount, ok, panelProps, q, refused } from "./event-detail-test-helpers";

describe("EventDetailPanel dependencies and attach", () => {
  const tasks = new Map<string, Task>([["t1", { id: "t1", title: "Book flights", status: "open" }]]);
  const d = (id: string, extra: Partial<Dependency> = {}): Dependency => ({
    id,
    dependent_task_id: "t1",
    anchor: { type: "event", event_id: "e1" },
    lead_time: "P7D",
    ...extra,
  });

  test("rows for every dependency not dismissed, orphaned included, with lead time and due date", () => {
    const deps = [
      d("a", { deadline: "2025-03-03T14:00:00.000Z" }),
      d("b", { state: "dismissed" }),
      d("c", { state: "orphaned", dependent_task_id: "gone", lead_time: "PT1H30M" }),
    ];
    mount(<EventDetailPanel {...panelProps({ deps, tasks })} />);
    const rows = [...dom.host.querySelectorAll("ul.deplist li")];
    expect(rows.map((r) => r.textContent)).toEqual([
      "Book flights" + "7 days before · due " + new Date("2025-03-03T14:00:00.000Z").toLocaleDateString(),
      "…" + "1 hour 30 minutes before",
    ]);
    expect(rows[0].querySelector(".mut")!.textContent).toBe(
      "7 days before · due " + new Date("2025-03-03T14:00:00.000Z").toLocaleDateString(),
    );
  });

  test.each<[string, Dependency[]]>([
    ["none", []],
    ["all dismissed", [d("a", { state: "dismissed" }), d("b", { state: "dismissed" })]],
  ])("with %s the list says Nothing attached.", (_name, deps) => {
    mount(<EventDetailPanel {...panelProps({ deps, tasks })} />);
    expect(q("ul.deplist")!.innerHTML).toBe('<li class="mut">Nothing attached.</li>');
  });

  test("the attach controls and their choices", () => {
    mount(<EventDetailPanel {...panelProps()} />);
    expect(byLabel("Task title")!.placeholder).toBe("Request PTO");
    const lead = byLabel<HTMLSelectElement>("Lead time")!;
    expect([...lead.options].map((o) => [o.value, o.text])).toEqual(
      leadTimeChoices.map((c) => [c.value, c.label + " before"]),
    );
    expect(lead.options[lead.selectedIndex].text).toBe("1 week before");
    const nag = byLabel<HTMLSelectElement>("Nag")!;
    expect([...nag.options].map((o) => [o.value, o.text])).toEqual([
      ["default", "Default nags"],
      ["daily-until-done", "Daily until done"],
    ]);
    expect(nag.value).toBe("default");
  });

  test("Attach and Enter send the trimmed title, clear it at once, keep the choices; blank sends nothing", () => {
    const pending = deferred<void>();
    const onAttach = vi.fn(() => pending.promise);
    mount(<EventDetailPanel {...panelProps({ onAttach })} />);
    click(button("Attach"));
    type(byLabel("Task title"), "   ");
    click(button("Attach"));
    expect(onAttach).not.toHaveBeenCalled();

    type(byLabel("Task title"), "  Pack bag ");
    type(byLabel("Lead time"), "P1D");
    type(byLabel("Nag"), "daily-until-done");
    click(button("Attach"));
    expect(onAttach).toHaveBeenLastCalledWith({
      anchorEventId: "e1",
      title: "Pack bag",
      leadTime: "P1D",
      nag: "daily-until-done",
    });
    expect(byLabel("Task title")!.value).toBe("");

    type(byLabel("Task title"), "Print tickets");
    act(() => {
      byLabel("Task title")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    });
    expect(onAttach).toHaveBeenLastCalledWith({
      anchorEventId: "e1",
      title: "Print tickets",
      leadTime: "P1D",
      nag: "daily-until-done",
    });
    expect(byLabel("Task title")!.value).toBe("");
    expect(byLabel<HTMLSelectElement>("Lead time")!.value).toBe("P1D");
    expect(byLabel<HTMLSelectElement>("Nag")!.value).toBe("daily-until-done");
    expect(onAttach).toHaveBeenCalledTimes(2);
  });

  test.each<[string, () => Promise<ActionResult | void>, string | null]>([
    ["succeeds", async () => ok, null],
    ["resolves with nothing", async () => {}, null],
    [
      "is refused",
      async () => refused("This calendar is read-only in Rizori."),
      "Task not attached: This calendar is read-only in Rizori.",
    ],
    ["rejects", async () => Promise.reject(new Error("down")), "Task not attached: down"],
  ])("an attach that %s", async (_name, outcome, message) => {
    mount(<EventDetailPanel {...panelProps({ onAttach: vi.fn(outcome) })} />);
    type(byLabel("Task title"), " Pack bag ");
    click(button("Attach"));
    expect(byLabel("Task title")!.value).toBe("");
    await flush();
    expect(q('p[role="alert"]')?.textContent ?? null).toBe(message);
    // A failure gives the trimmed title back, ready to send again.
    expect(byLabel("Task title")!.value).toBe(message === null ? "" : "Pack bag");
  });

  test("a refused attach keeps a title typed meanwhile and names the refused one", async () => {
    const pending = deferred<ActionResult>();
    mount(<EventDetailPanel {...panelProps({ onAttach: vi.fn(() => pending.promise) })} />);
    type(byLabel("Task title"), "Pack bag");
    click(button("Attach"));
    type(byLabel("Task title"), "Print tickets");
    pending.resolve(refused("Can't reach the server."));
    await flush();
    expect(byLabel("Task title")!.value).toBe("Print tickets");
    expect(q('p[role="alert"]')!.textContent).toBe("Task not attached: Can't reach the server. — “Pack bag”");
  });

  test("an attach pressed again that goes through clears the refused one's line", async () => {
    const outcomes = [refused("The event is not synced yet (anchor_not_ready)"), ok];
    const onAttach = vi.fn(async () => outcomes.shift()!);
    mount(<EventDetailPanel {...panelProps({ onAttach })} />);
    type(byLabel("Task title"), "Book the room");
    click(button("Attach"));
    await flush();
    expect(q('p[role="alert"]')!.textContent).toBe("Task not attached: The event is not synced yet (anchor_not_ready)");
    click(button("Attach")); // the title came back into the field
    await flush();
    expect(onAttach).toHaveBeenCalledTimes(2);
    expect(q('p[role="alert"]')).toBeNull();
  });

  test("a refusal that arrives after the panel closed changes nothing", async () => {
    const pending = deferred<ActionResult>();
    mount(<EventDetailPanel {...panelProps({ onAttach: vi.fn(() => pending.promise) })} />);
    type(byLabel("Task title"), "Pack bag");
    click(button("Attach"));
    dom.unmount();
    pending.resolve(refused("no"));
    await flush();
    expect(dom.host.innerHTML).toBe("");
  });
});
