// @vitest-environment jsdom
// What the event panel tells the frame before it is closed (typed values, notes not sent), and
// where it puts the focus after its own actions.
import { act, createRef } from "react";
import { describe, expect, test, vi } from "vitest";
import type { Event } from "../data/types";
import { EventDetailPanel, type EventDetailPanelProps, type PanelGuard } from "./event-detail";
import { setFieldValue as type } from "../../testing/dom-render";
import {
  baseEvent,
  blur,
  button,
  byLabel,
  click,
  flush,
  mount,
  panelProps,
  refused,
} from "./event-detail-test-helpers";

// 14:00Z is 10:00 in New York, the panel's zone, on that day.
function open(over: Partial<EventDetailPanelProps> = {}) {
  const guard = createRef<PanelGuard>();
  const props = panelProps({ ...over, guard });
  const render = (p: EventDetailPanelProps) => mount(<EventDetailPanel {...p} />);
  render(props);
  return { guard: () => guard.current!, props, render };
}

describe("typed values", () => {
  test.each<[string, Array<[string, string]>, Array<{ label: string; value: string }> | null]>([
    ["nothing typed", [], null],
    ["a new title", [["Event title", "Standup, moved"]], [{ label: "Title", value: "Standup, moved" }]],
    [
      "a new place and start (the end follows)",
      [
        ["Location", "Room 12"],
        ["Starts", "2025-03-10T11:00"],
      ],
      [
        { label: "Location", value: "Room 12" },
        { label: "Starts", value: "2025-03-10 11:00" },
        { label: "Ends", value: "2025-03-10 11:30" },
      ],
    ],
    [
      "a title typed and typed back",
      [
        ["Event title", "x"],
        ["Event title", "Standup"],
      ],
      null,
    ],
    ["an emptied title", [["Event title", ""]], [{ label: "Title", value: "" }]],
  ])("with %s in the open form", (_what, edits, expected) => {
    const { guard } = open();
    click(button("Edit"));
    for (const [label, value] of edits) type(byLabel(label), value);
    expect(guard().unsaved()).toEqual(expected);
  });

  test("nothing counts while the form is closed: before Edit, after Cancel; Edit again shows them again", () => {
    const { guard } = open();
    expect(guard().unsaved()).toBeNull();
    click(button("Edit"));
    type(byLabel("Event title"), "Standup, moved");
    click(button("Cancel"));
    expect(guard().unsaved()).toBeNull();
    click(button("Edit"));
    expect(guard().unsaved()).toEqual([{ label: "Title", value: "Standup, moved" }]);
  });

  test("a saved edit is no loss, before and after the fresh copy arrives; a refused one still is", async () => {
    const onEdit = vi.fn(async () => refused("Someone changed this first."));
    const { guard, props, render } = open({ onEdit });
    click(button("Edit"));
    type(byLabel("Event title"), "Standup, moved");
    click(button("Save"));
    await flush();
    expect(guard().unsaved()).toEqual([{ label: "Title", value: "Standup, moved" }]);
    onEdit.mockImplementation(async () => ({ ok: true }));
    click(button("Save"));
    await flush();
    click(button("Edit"));
    expect(guard().unsaved()).toBeNull();
    render({ ...props, onEdit, event: baseEvent({ title: "Standup, moved" }) });
    expect(guard().unsaved()).toBeNull();
  });

  test("typing on while a save is answered: the form stays open with the later text, which still counts", async () => {
    let answer: (r: { ok: true }) => void = () => {};
    const onEdit = vi.fn(() => new Promise<{ ok: true }>((go) => (answer = go)));
    const { guard } = open({ onEdit });
    click(button("Edit"));
    type(byLabel("Event title"), "Standup, moved");
    click(button("Save"));
    type(byLabel("Event title"), "Standup, moved again");
    type(byLabel("Location"), "Room 12");
    await act(async () => answer({ ok: true }));
    expect(byLabel<HTMLInputElement>("Event title")!.value).toBe("Standup, moved again");
    expect(guard().unsaved()).toEqual([
      { label: "Title", value: "Standup, moved again" },
      { label: "Location", value: "Room 12" },
    ]);
    // Typed and typed back to what was sent: the save closes the form as usual.
    type(byLabel("Location"), "Room 4");
    type(byLabel("Event title"), "x");
    click(button("Save"));
    type(byLabel("Event title"), "Standup, moved again");
    type(byLabel("Event title"), "x");
    await act(async () => answer({ ok: true }));
    expect(byLabel("Event title")).toBeNull();
  });

  test("a task title typed and not attached counts, with the form closed or open; attached, it does not", async () => {
    const { guard, props } = open();
    type(byLabel("Task title"), "Request PTO");
    expect(guard().unsaved()).toEqual([{ label: "Task title", value: "Request PTO" }]);
    click(button("Edit"));
    type(byLabel("Event title"), "Standup, moved");
    expect(guard().unsaved()).toEqual([
      { label: "Title", value: "Standup, moved" },
      { label: "Task title", value: "Request PTO" },
    ]);
    click(button("Cancel"));
    type(byLabel("Task title"), "   ");
    expect(guard().unsaved()).toBeNull();
    type(byLabel("Task title"), "Book the room");
    click(button("Attach"));
    await flush();
    expect(props.onAttach).toHaveBeenCalledTimes(1);
    expect(guard().unsaved()).toBeNull();
  });

  test("a value the event took meanwhile (its fresh copy) is no loss; an all-day event has no times", () => {
    const { guard, props, render } = open();
    click(button("Edit"));
    type(byLabel("Location"), "Room 12");
    render({ ...props, event: baseEvent({ location: "Room 12" }) });
    expect(guard().unsaved()).toBeNull();

    const allDay: Event = baseEvent({ id: "e2", all_day: true, start_date: "2025-03-10" });
    const second = open({ event: allDay });
    click(button("Edit"));
    expect(byLabel("Starts")).toBeNull();
    type(byLabel("Event title"), "Holiday");
    expect(second.guard().unsaved()).toEqual([{ label: "Title", value: "Holiday" }]);
  });
});

describe("notes when the panel closes", () => {
  test("unsent notes are handed over once, and the panel sends nothing more itself", async () => {
    const { guard, props } = open();
    expect(guard().takeUnsentNotes()).toBeNull();
    type(byLabel("Notes"), "bring slides and the budget");
    expect(guard().typedNotes()).toBe("bring slides and the budget");
    expect(guard().takeUnsentNotes()).toBe("bring slides and the budget");
    blur(byLabel("Notes"));
    await flush();
    expect(props.onNotes).not.toHaveBeenCalled();
  });

  test("asking for unsent notes takes nothing: leaving the area still sends them, and then none are unsent", async () => {
    const { guard, props } = open();
    type(byLabel("Notes"), "ask about parking");
    expect(guard().unsentNotes()).toBe("ask about parking");
    blur(byLabel("Notes"));
    await flush();
    expect(props.onNotes).toHaveBeenCalledWith("ask about parking");
    expect(guard().unsentNotes()).toBeNull();
  });

  test("notes sent on leaving the area are not handed over again, but still count as typed", async () => {
    const { guard, props } = open();
    type(byLabel("Notes"), "call first");
    blur(byLabel("Notes"));
    await flush();
    expect(props.onNotes).toHaveBeenCalledWith("call first");
    expect(guard().takeUnsentNotes()).toBeNull();
    expect(guard().typedNotes()).toBe("call first");
  });

  test.each([
    ["refused", async () => refused("Request failed (500)")],
    ["not answered", async () => Promise.reject(new Error("Can't reach the server."))],
  ])("notes whose save was %s are handed over again on closing", async (_how, answer) => {
    const onNotes = vi.fn(answer);
    const { guard } = open({ onNotes });
    type(byLabel("Notes"), "call first");
    blur(byLabel("Notes"));
    await flush();
    expect(onNotes).toHaveBeenCalledTimes(1);
    expect(guard().takeUnsentNotes()).toBe("call first");
  });
});

/** Focus as a browser gives it, with the event that bubbles (which jsdom leaves out). */
function focusIn(el: HTMLElement | null) {
  if (!el) throw new Error("no such element");
  act(() => {
    el.focus();
    el.dispatchEvent(new FocusEvent("focusin", { bubbles: true }));
  });
}

describe("the focus after the panel's own actions", () => {
  const focused = () =>
    (document.activeElement as HTMLElement | null)?.getAttribute("aria-label") ?? document.activeElement?.textContent;

  test("Edit: the title field, caret at its end; Cancel and a saved edit: Edit; a refused save stays on Save", async () => {
    const onEdit = vi.fn(async () => refused("No."));
    open({ onEdit });
    click(button("Edit"));
    const title = byLabel("Event title")!;
    expect(document.activeElement).toBe(title);
    expect([title.selectionStart, title.selectionEnd]).toEqual([7, 7]);
    click(button("Cancel"));
    expect(focused()).toBe("Edit");
    click(button("Edit"));
    button("Save")!.focus();
    click(button("Save"));
    await flush();
    expect(focused()).toBe("Save");
    onEdit.mockImplementation(async () => ({ ok: true }));
    click(button("Save"));
    await flush();
    expect(focused()).toBe("Edit");
  });

  test("Delete: Confirm delete; Cancel: Delete; a focus put elsewhere meanwhile stays there", async () => {
    let answer!: (r: { ok: boolean }) => void;
    const onEdit = vi.fn(() => new Promise<any>((r) => (answer = r)));
    open({ onEdit });
    // As a key press does: the control has the focus when it acts.
    const press = (text: string) => {
      button(text)!.focus();
      click(button(text));
    };
    press("Delete");
    expect(focused()).toBe("Confirm delete");
    press("Cancel");
    expect(focused()).toBe("Delete");

    press("Edit");
    press("Save");
    // The user went on to the notes before the answer came.
    byLabel("Notes")!.focus();
    answer({ ok: true });
    await flush();
    expect(focused()).toBe("Notes");
  });

  test("Keep editing puts the focus back on the form field last used, else on the title", () => {
    const { guard } = open();
    click(button("Edit"));
    focusIn(byLabel("Notes"));
    guard().refocus();
    expect(focused()).toBe("Event title");
    focusIn(byLabel("Location"));
    focusIn(byLabel("Notes"));
    guard().refocus();
    expect(focused()).toBe("Location");
    // A form closed and opened again has new fields: the title then.
    click(button("Cancel"));
    click(button("Edit"));
    guard().refocus();
    expect(focused()).toBe("Event title");
    // The task title typed below the form is a field the user comes back to as well.
    focusIn(byLabel("Task title"));
    focusIn(byLabel("Notes"));
    guard().refocus();
    expect(focused()).toBe("Task title");
  });
});
