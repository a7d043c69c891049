// @vitest-environment jsdom
// The guard every close of the event panel goes through, with a stand-in for the panel's answers.
import { act, useImperativeHandle, type Ref } from "react";
import { describe, expect, test, vi } from "vitest";
import type { PanelGuard, TypedValue } from "../agenda/event-detail";
import { domRender } from "../../testing/dom-render";
import { DiscardDialog, losesTypedWork, useLeaveGuard, useUnloadGuard } from "./leave-guard";

const dom = domRender();

interface Stand {
  typed: TypedValue[] | null;
  notes?: string | null;
  refocus: ReturnType<typeof vi.fn<() => void>>;
}

/** The panel's side: its answers come from `stand`; it has a field that had the focus. */
function FakePanel({ guard, stand }: { guard: Ref<PanelGuard>; stand: Stand }) {
  useImperativeHandle(guard, () => ({
    unsaved: () => stand.typed,
    takeUnsentNotes: () => null,
    unsentNotes: () => stand.notes ?? null,
    typedNotes: () => null,
    refocus: () => stand.refocus(),
  }));
  return <input aria-label="Event title" />;
}

function Harness({
  stand,
  shown,
  onGuard,
  beforeLeave,
}: {
  stand: Stand;
  shown: boolean;
  onGuard: (g: ReturnType<typeof useLeaveGuard>) => void;
  beforeLeave: (p: PanelGuard) => void;
}) {
  const guard = useLeaveGuard(beforeLeave);
  useUnloadGuard(() => losesTypedWork(guard));
  onGuard(guard);
  return (
    <>
      <button type="button">Tasks</button>
      {shown ? <FakePanel guard={guard.panel} stand={stand} /> : null}
      {guard.asking ? <DiscardDialog onDiscard={guard.discard} onKeep={guard.keep} /> : null}
    </>
  );
}

function setUp(typed: TypedValue[] | null, shown = true) {
  const stand: Stand = { typed, refocus: vi.fn<() => void>() };
  const beforeLeave = vi.fn();
  let guard!: ReturnType<typeof useLeaveGuard>;
  const render = (visible: boolean) =>
    dom.mount(<Harness stand={stand} shown={visible} onGuard={(g) => (guard = g)} beforeLeave={beforeLeave} />);
  render(shown);
  const leave = vi.fn();
  return { stand, beforeLeave, leave, guard: () => guard, render };
}

const question = () => dom.host.querySelector("[role=alertdialog]");
const button = (text: string) =>
  [...dom.host.querySelectorAll("button")].find((b) => b.textContent === text) as HTMLButtonElement;
const typed: TypedValue[] = [{ label: "Title", value: "Standup, moved" }];

describe("leaving the panel", () => {
  test.each<[string, TypedValue[] | null, boolean]>([
    ["nothing typed", null, true],
    ["no panel shown", typed, false],
  ])("with %s, leaves at once and asks nothing", (_what, values, shown) => {
    const { guard, leave, beforeLeave } = setUp(values, shown);
    act(() => guard().request(leave));
    expect(leave).toHaveBeenCalledTimes(1);
    expect(question()).toBeNull();
    // The notes of a shown panel are handed over before it goes.
    expect(beforeLeave).toHaveBeenCalledTimes(shown ? 1 : 0);
  });

  test("typed values: asks, with the focus on Keep editing; Discard leaves once, after handing the panel over", () => {
    const { guard, leave, beforeLeave } = setUp(typed);
    act(() => guard().request(leave));
    expect(question()!.textContent).toBe("Discard changes?DiscardKeep editing");
    expect(question()!.getAttribute("aria-modal")).toBe("true");
    expect(document.activeElement).toBe(button("Keep editing"));
    expect(leave).not.toHaveBeenCalled();
    act(() => button("Discard").click());
    expect(question()).toBeNull();
    expect(beforeLeave).toHaveBeenCalledTimes(1);
    expect(leave).toHaveBeenCalledTimes(1);
    expect(beforeLeave.mock.invocationCallOrder[0]).toBeLessThan(leave.mock.invocationCallOrder[0]);
  });

  test.each<[string, (box: Element) => void]>([
    ["Keep editing", () => button("Keep editing").click()],
    ["Escape", (box) => box.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }))],
    ["a click beside the box", (box) => (box as HTMLElement).click()],
  ])(
    "%s keeps editing: nothing leaves, and the panel puts the focus back after the question has gone",
    (_how, act_) => {
      const { guard, leave, beforeLeave, stand } = setUp(typed);
      const field = dom.host.querySelector<HTMLInputElement>("[aria-label='Event title']")!;
      field.focus();
      act(() => guard().request(leave));
      stand.refocus.mockImplementation(() => {
        // By then the question is gone and its own hand-back of the focus is done.
        expect(question()).toBeNull();
        expect(document.activeElement).toBe(field);
      });
      act(() => act_(question()!));
      expect(question()).toBeNull();
      expect(stand.refocus).toHaveBeenCalledTimes(1);
      expect(leave).not.toHaveBeenCalled();
      expect(beforeLeave).not.toHaveBeenCalled();
      // Asked again, the new answer counts, not the old one.
      act(() => guard().request(leave));
      act(() => button("Discard").click());
      expect(leave).toHaveBeenCalledTimes(1);
    },
  );

  test("a question dropped (the panel went by itself) leaves nothing behind", () => {
    const { guard, leave, render } = setUp(typed);
    act(() => guard().request(leave));
    act(() => guard().drop());
    render(false);
    expect(question()).toBeNull();
    expect(leave).not.toHaveBeenCalled();
    // No panel now: the next request leaves at once.
    act(() => guard().request(leave));
    expect(leave).toHaveBeenCalledTimes(1);
  });
});

describe("closing the page", () => {
  /** Whether a close of the window or tab now would be stopped for the engine's question. */
  const closeStopped = () => !window.dispatchEvent(new Event("beforeunload", { cancelable: true }));

  test.each<[string, { typed?: TypedValue[] | null; notes?: string | null; shown?: boolean; form?: boolean }, boolean]>(
    [
      ["nothing typed in the panel", {}, false],
      ["typed values in the panel's form", { typed }, true],
      ["notes typed and not sent", { notes: "bring slides" }, true],
      ["no panel, the view's form clean", { shown: false, form: false }, false],
      ["no panel, text typed in the view's form", { shown: false, form: true }, true],
    ],
  )("%s: stopped %s", (_what, c, stopped) => {
    const { guard, stand } = setUp(c.typed ?? null, c.shown ?? true);
    stand.notes = c.notes ?? null;
    if (c.form !== undefined) guard().form.current = { unsaved: () => c.form! };
    expect(closeStopped()).toBe(stopped);
    // Asking changes nothing: no question in the page, nothing handed over.
    expect(question()).toBeNull();
  });

  test("a frame no longer mounted stops nothing", () => {
    setUp(typed);
    dom.unmount();
    expect(closeStopped()).toBe(false);
  });
});
