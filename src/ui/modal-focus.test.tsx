// @vitest-environment jsdom
// The dialogs' focus and keys, on the shared frame: Tab and Shift+Tab go round inside the box,
// Escape closes, the focus moves in on opening and back to the opener on closing.
import { act, useRef } from "react";
import { describe, expect, test, vi } from "vitest";
import { domRender } from "../../testing/dom-render";
import { DialogFrame } from "./dialog-frame";
import { useDialogFocus } from "./modal-focus";

const dom = domRender();

function Dialog({ open, onClose, items = true }: { open: boolean; onClose: () => void; items?: boolean }) {
  const field = useRef<HTMLInputElement>(null);
  const box = useRef<HTMLDivElement>(null);
  useDialogFocus(open, field, box);
  if (!open) return null;
  return (
    <DialogFrame label="Test" onClose={onClose} box={box}>
      {items ? (
        <>
          <input ref={field} aria-label="Field" />
          <button type="button">Middle</button>
          <button type="button" disabled>
            Disabled
          </button>
          <ul>
            <li tabIndex={0}>Last row</li>
          </ul>
          <div tabIndex={-1}>Not in the round</div>
        </>
      ) : (
        <p>Nothing to focus</p>
      )}
    </DialogFrame>
  );
}

function Page({ open, onClose = () => {}, items }: { open: boolean; onClose?: () => void; items?: boolean }) {
  return (
    <>
      <button type="button">Opener</button>
      <button type="button">Elsewhere</button>
      <Dialog open={open} onClose={onClose} items={items} />
    </>
  );
}

const byText = (text: string) =>
  [...dom.host.querySelectorAll<HTMLElement>("button, li, input")].find(
    (e) => e.textContent === text || e.getAttribute("aria-label") === text,
  )!;
const focusedName = () => {
  const e = document.activeElement as HTMLElement | null;
  if (e === null || e === document.body) return "body";
  return e.getAttribute("aria-label") ?? e.textContent ?? "";
};

/** Presses a key on the focused element; answers whether the frame took it from the browser. */
function press(key: string, shiftKey = false): boolean {
  const event = new KeyboardEvent("keydown", { key, shiftKey, bubbles: true, cancelable: true });
  act(() => {
    (document.activeElement ?? document.body).dispatchEvent(event);
  });
  return event.defaultPrevented;
}

describe("dialog keys", () => {
  // Where the focus is, the keys, where it goes, whether the frame moved it itself.
  test.each<[string, "Tab" | "Shift+Tab", string, boolean]>([
    ["Field", "Shift+Tab", "Last row", true], // the first item wraps to the last
    ["Last row", "Tab", "Field", true], // the last item wraps to the first
    ["Field", "Tab", "Field", false], // inside the round the browser moves the focus
    ["Middle", "Shift+Tab", "Middle", false],
    ["Last row", "Shift+Tab", "Last row", false],
  ])("on %s, %s goes to %s", (from, keys, to, taken) => {
    dom.mount(<Page open />);
    act(() => byText(from).focus());
    expect(press("Tab", keys === "Shift+Tab")).toBe(taken);
    expect(focusedName()).toBe(to);
  });

  test("a Tab from outside the box comes back in, at the start or the end", () => {
    dom.mount(<Page open />);
    const box = dom.host.querySelector<HTMLElement>(".qa")!;
    // A key that reaches the frame while the focus is not in the box, as after a click on the scrim.
    const outside = (shiftKey: boolean) => {
      act(() => byText("Elsewhere").focus());
      const event = new KeyboardEvent("keydown", { key: "Tab", shiftKey, bubbles: true, cancelable: true });
      act(() => {
        box.dispatchEvent(event);
      });
      return event.defaultPrevented;
    };
    expect(outside(false)).toBe(true);
    expect(focusedName()).toBe("Field");
    expect(outside(true)).toBe(true);
    expect(focusedName()).toBe("Last row");
  });

  test("a box with nothing to focus keeps Tab from leaving", () => {
    dom.mount(<Page open items={false} />);
    const box = dom.host.querySelector<HTMLElement>(".qa")!;
    const event = new KeyboardEvent("keydown", { key: "Tab", bubbles: true, cancelable: true });
    act(() => {
      box.dispatchEvent(event);
    });
    expect(event.defaultPrevented).toBe(true);
  });

  test("Escape closes from any item, and the key goes no further", () => {
    const onClose = vi.fn();
    const outer = vi.fn();
    document.addEventListener("keydown", outer);
    try {
      dom.mount(<Page open onClose={onClose} />);
      for (const item of ["Field", "Middle", "Last row"]) {
        act(() => byText(item).focus());
        expect(press("Escape")).toBe(true);
      }
      expect(onClose).toHaveBeenCalledTimes(3);
      expect(outer).not.toHaveBeenCalled();
    } finally {
      document.removeEventListener("keydown", outer);
    }
  });
});

describe("dialog focus", () => {
  test("opening focuses the field; closing gives the focus back to the opener", () => {
    dom.mount(<Page open={false} />);
    act(() => byText("Opener").focus());
    dom.mount(<Page open />);
    expect(focusedName()).toBe("Field");
    act(() => byText("Middle").focus());
    dom.mount(<Page open={false} />);
    expect(focusedName()).toBe("Opener");
  });

  test("closing leaves alone a focus that went elsewhere on purpose", () => {
    dom.mount(<Page open={false} />);
    act(() => byText("Opener").focus());
    dom.mount(<Page open />);
    act(() => byText("Elsewhere").focus());
    dom.mount(<Page open={false} />);
    expect(focusedName()).toBe("Elsewhere");
  });
});
