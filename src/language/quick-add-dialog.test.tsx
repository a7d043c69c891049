// @vitest-environment jsdom
import { act, createRef } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { eventTimeLabel } from "../ui/date-text";
import type { Calendar } from "../data/types";
import {
  PARTLY_PREVIEWED,
  previewQuickAdd,
  QuickAddOverlay,
  type QuickAddHandle,
  type QuickAddOverlayProps,
} from "./quick-add-dialog";
import { domRender, setFieldValue } from "../../testing/dom-render";

const ZONE = "Europe/Berlin";
const NOW = "2026-03-04T09:00:00.000Z"; // Wednesday, 10:00 in Berlin

const cal = (id: string, name: string): Calendar => ({
  id,
  name,
  read_enabled: true,
  writable: true,
  is_default_write_target: false,
});
const calendars = [cal("fam", "Family"), cal("famous", "Famous"), cal("work", "Work")];

describe("previewQuickAdd", () => {
  test.each<[string, string[]]>([
    ["lunch @Nope", ["No calendar named @Nope"]],
    ["lunch @Fam", ['ambiguous-calendar: "Fam" matches 2 calendars', "@Fam is ambiguous"]],
    ["lunch @Work", []],
    [
      "lunch @Nope+Fam",
      ['ambiguous-calendar: "Fam" matches 2 calendars', "No calendar named @Nope", "@Fam is ambiguous"],
    ],
    ["gym after my last meeting on @Nope", ["No calendar named @Nope"]],
  ])("%s warns %j", (line, warnings) => {
    const preview = previewQuickAdd(line, calendars, NOW, ZONE);
    expect(preview.warnings.filter((w) => !w.startsWith("multiple-calendars"))).toEqual(warnings);
    expect(preview.warnings.some((w) => w.startsWith("unknown-calendar"))).toBe(false);
  });

  test("the parse's other warnings come first, in their order", () => {
    const preview = previewQuickAdd("lunch @Nope @Work", calendars, NOW, ZONE);
    expect(preview.warnings[0]).toMatch(/^multiple-calendars/);
    expect(preview.warnings.at(-1)).toBe("No calendar named @Nope");
  });

  test("the target calendar is the list's record for the parse's id", () => {
    expect(previewQuickAdd("dentist next Tue 3pm @Family", calendars, NOW, ZONE).calendar).toBe(calendars[0]);
    expect(previewQuickAdd("dentist @Fam", calendars, NOW, ZONE).calendar).toBeNull();
    expect(previewQuickAdd("dentist", calendars, NOW, ZONE).calendar).toBeNull();
  });

  test("the whole line is parsed untrimmed: positions count the leading blanks", () => {
    const preview = previewQuickAdd("   lunch @Work", calendars, NOW, ZONE);
    expect(preview.parse.tokens.find((t) => t.kind === "calendar")?.start).toBe(9);
  });

  describe("a line longer than 2,000 characters is previewed from its start, with a warning", () => {
    const filler = (n: number) => "notes for the offsite ".repeat(Math.ceil(n / 22)).slice(0, n);
    test.each<[string, number, boolean]>([
      ["2,000 characters", 2000, false],
      ["2,001 characters", 2001, true],
      ["a pasted megabyte", 1 << 20, true],
    ])("%s", (_, length, partly) => {
      const line = "call mum tomorrow " + filler(length - 18);
      expect(line).toHaveLength(length);
      const preview = previewQuickAdd(line, calendars, NOW, ZONE);
      expect(preview.parse.due).toEqual({ date: "2026-03-05" });
      expect(preview.warnings.includes(PARTLY_PREVIEWED)).toBe(partly);
      if (partly) expect(preview.warnings[0]).toBe(PARTLY_PREVIEWED);
      expect(preview.parse.title.length).toBeLessThan(2000);
    });

    test("the cut does not split a character of two code units", () => {
      const line = "a".repeat(1999) + "😀" + "b";
      expect(previewQuickAdd(line, calendars, NOW, ZONE).parse.title).toBe("a".repeat(1999));
    });

    test("a date past the cut is not read", () => {
      expect(previewQuickAdd(filler(2100) + " tomorrow", calendars, NOW, ZONE).parse.due).toBeNull();
    });
  });

  test("the grammar is handed id and name only", () => {
    const withAlias = [{ ...cal("h", "Home"), aliases: ["House"] } as Calendar];
    expect(previewQuickAdd("sweep @House", withAlias, NOW, ZONE).warnings).toEqual(["No calendar named @House"]);
  });
});

const dom = domRender();

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(new Date(NOW));
});
afterEach(() => {
  dom.unmount();
  vi.useRealTimers();
});

function render(props: Partial<QuickAddOverlayProps> = {}) {
  const log: string[] = [];
  const full: QuickAddOverlayProps = {
    open: true,
    calendars,
    timeZone: ZONE,
    onClose: vi.fn(() => log.push("close:" + field()?.value)),
    onCommit: vi.fn((text: string) => log.push("commit:" + text)),
    ...props,
  };
  dom.mount(<QuickAddOverlay {...full} />);
  return {
    props: full,
    log,
    rerender: (more: Partial<QuickAddOverlayProps>) => {
      Object.assign(full, more);
      dom.mount(<QuickAddOverlay {...full} />);
    },
  };
}

const field = () => dom.host.querySelector<HTMLTextAreaElement>(".qa textarea");
function type(value: string) {
  setFieldValue(field(), value);
}
/** Presses a key in the field; answers whether the field may still do what the key does by default. */
function press(key: string, init: KeyboardEventInit = {}): boolean {
  let open = true;
  act(() => {
    open = field()!.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init }));
  });
  return open;
}

/** The preview as [term, description] pairs; a warning has no term. */
function preview(): Array<[string | null, string]> {
  const dl = dom.host.querySelector("dl.qa-preview");
  if (dl === null) return [];
  const out: Array<[string | null, string]> = [];
  let term: string | null = null;
  for (const el of dl.children) {
    if (el.tagName === "DT") term = el.textContent;
    else {
      out.push([el.classList.contains("warn") ? null : term, el.textContent ?? ""]);
      term = null;
    }
  }
  return out;
}

describe("the preview", () => {
  test("follows every change of the line", () => {
    render();
    type("d");
    expect(preview()).toEqual([
      ["Title", "d"],
      ["Due", "—"],
    ]);
    type("dentist next Tue 3pm @Family");
    expect(preview()).toEqual([
      ["Title", "dentist"],
      ["Due", eventTimeLabel({ dateTime: "2026-03-10T14:00:00.000Z" })],
      ["Calendar", "Family"],
    ]);
  });

  test.each<[string, Array<[string | null, string]>]>([
    [
      "buy milk",
      [
        ["Title", "buy milk"],
        ["Due", "—"],
      ],
    ],
    [
      "water plants every 3 days after completion",
      [
        ["Title", "water plants"],
        ["Due", eventTimeLabel({ date: "2026-03-04" })],
        ["Repeats", "after completion"],
      ],
    ],
    [
      "standup every weekday 9am @Work",
      [
        ["Title", "standup"],
        ["Due", eventTimeLabel({ dateTime: "2026-03-05T08:00:00.000Z" })],
        ["Calendar", "Work"],
        ["Repeats", "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR"],
      ],
    ],
    [
      "lunch @Nope",
      [
        ["Title", "lunch"],
        ["Due", "—"],
        [null, "No calendar named @Nope"],
      ],
    ],
    [
      "lunch @Fam",
      [
        ["Title", "lunch"],
        ["Due", "—"],
        [null, 'ambiguous-calendar: "Fam" matches 2 calendars'],
        [null, "@Fam is ambiguous"],
      ],
    ],
    [
      "@Work",
      [
        ["Title", "—"],
        ["Due", "—"],
        ["Calendar", "Work"],
        [null, "empty-title"],
      ],
    ],
  ])("%s", (line, rows) => {
    render();
    type(line);
    expect(preview()).toEqual(rows);
  });

  // Today is 4 March 2026 here.
  test.each<[string, string, boolean]>([
    ["Open the capsule on 1 January 10000", "—", false],
    ["renew passport on 3 March 2027", "2027", true],
    ["launch on 3 March 2027 at 9am", "2027", true],
    // A month already past this year is next year's.
    ["party on january 2", "2027", true],
    ["file on 1 January 9999", "9999", true],
    ["dentist tomorrow", "2026", false],
    ["review on 30 December", "2026", false],
  ])("%s: the due date shows its year only when it is not this year's", (line, year, shown) => {
    render();
    type(line);
    const due = preview().find(([term]) => term === "Due")?.[1] ?? "";
    if (year === "—") expect(due).toBe("—");
    else expect(due.includes(year)).toBe(shown);
    if (line.includes("10000")) expect(preview()[0]).toEqual(["Title", line]);
  });

  test("a pasted megabyte stays whole in the field and goes whole to the frame", () => {
    const view = render();
    const line = "call mum tomorrow " + "and bring the notes ".repeat(52_429);
    type(line);
    expect(field()?.value).toBe(line);
    expect(preview()).toContainEqual([null, PARTLY_PREVIEWED]);
    expect(preview()[1]).toEqual(["Due", eventTimeLabel({ date: "2026-03-05" })]);
    press("Enter");
    expect(view.props.onCommit).toHaveBeenCalledWith(line.trim());
  });

  test("a blank line has no preview; blanks around a line keep it", () => {
    render();
    type("   ");
    expect(dom.host.querySelector(".qa-preview")).toBeNull();
    type("  lunch  ");
    expect(preview()[0]).toEqual(["Title", "lunch"]);
  });

  test("is not renewed merely because time passes, but is when the calendars change", () => {
    const view = render();
    type("call mum tomorrow");
    const before = preview();
    vi.setSystemTime(new Date("2026-03-09T09:00:00.000Z"));
    view.rerender({});
    expect(preview()).toEqual(before);
    view.rerender({ calendars: [...calendars] });
    expect(preview()).not.toEqual(before);
    expect(preview()[1]).toEqual(["Due", eventTimeLabel({ date: "2026-03-10" })]);
  });

  test("a zone the engine refuses leaves the dialog usable, without a preview", () => {
    const view = render({ timeZone: "Mars/Olympus" });
    type("buy milk");
    expect(dom.host.querySelector(".qa-preview")).toBeNull();
    press("Enter");
    expect(view.props.onCommit).toHaveBeenCalledWith("buy milk");
  });
});

describe("commit and close", () => {
  test("Enter empties the field, asks to close, then hands over the trimmed line", () => {
    const view = render();
    type("   buy milk  ");
    press("Enter");
    expect(view.log).toEqual(["close:   buy milk  ", "commit:buy milk"]);
    // The frame closes the dialog; opening it again shows an empty field.
    view.rerender({ open: false });
    view.rerender({ open: true });
    expect(field()!.value).toBe("");
    expect(dom.host.querySelector(".qa-preview")).toBeNull();
  });

  test("Shift+Enter commits as Enter does; neither breaks the line", () => {
    const view = render();
    type("buy milk");
    expect(press("Enter", { shiftKey: true })).toBe(false);
    expect(view.log).toEqual(["close:buy milk", "commit:buy milk"]);
  });

  test.each(["", "    ", "\t \u00a0"])("Enter on %j does nothing and leaves the dialog open", (line) => {
    const view = render();
    type(line);
    // Not even the line break the field would make of it.
    expect(press("Enter")).toBe(false);
    expect(press("Enter", { shiftKey: true })).toBe(false);
    expect(view.props.onClose).not.toHaveBeenCalled();
    expect(view.props.onCommit).not.toHaveBeenCalled();
    expect(field()!.value).toBe(line);
  });

  test("Enter that ends an input-method composition does not commit", () => {
    const view = render();
    type("寿司");
    // The key is the input method's to use.
    expect(press("Enter", { isComposing: true })).toBe(true);
    expect(view.props.onCommit).not.toHaveBeenCalled();
    expect(field()!.value).toBe("寿司");
  });

  test.each<[string, () => void]>([
    ["Escape in the field", () => press("Escape")],
    ["a click on the scrim", () => act(() => dom.host.querySelector<HTMLElement>(".qa-overlay")!.click())],
  ])("%s only closes; the line and its preview survive", (_name, close) => {
    const view = render();
    type("lunch @Nope");
    close();
    expect(view.props.onClose).toHaveBeenCalledTimes(1);
    expect(view.props.onCommit).not.toHaveBeenCalled();
    view.rerender({ open: false });
    expect(dom.host.innerHTML).toBe("");
    view.rerender({ open: true });
    expect(field()!.value).toBe("lunch @Nope");
    expect(preview()).toContainEqual([null, "No calendar named @Nope"]);
    expect(document.activeElement).toBe(field());
    // What is typed next goes after the line.
    expect([field()!.selectionStart, field()!.selectionEnd]).toEqual([11, 11]);
  });

  test("a click inside the box does not close", () => {
    const view = render();
    act(() => dom.host.querySelector<HTMLElement>(".qa")!.click());
    expect(view.props.onClose).not.toHaveBeenCalled();
  });
});

describe("line breaks in what is typed or pasted", () => {
  test.each<[string, string, string]>([
    ["a pasted note", "buy milk\ntomorrow 3pm\n", "buy milk tomorrow 3pm "],
    ["Windows and old Mac line ends", "a\r\nb\rc", "a b c"],
    ["blank lines", "\n\nlunch\n\n", "  lunch  "],
    ["everything else is kept", "a\tb\u2028c \u00a0😀", "a\tb\u2028c \u00a0😀"],
  ])("%s: read as blanks", (_name, pasted, line) => {
    const view = render();
    type(pasted);
    expect(field()!.value).toBe(line);
    expect(preview()[0]).toEqual(["Title", previewQuickAdd(line, calendars, NOW, ZONE).parse.title || "—"]);
    press("Enter");
    expect(view.props.onCommit).toHaveBeenCalledWith(line.trim());
  });

  test("a paste in the middle leaves the caret after it", () => {
    render();
    type("buy  tomorrow");
    const el = field()!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(el, "buy milk\neggs tomorrow");
      el.setSelectionRange(13, 13);
      el.dispatchEvent(new Event("input", { bubbles: true }));
    });
    expect(el.value).toBe("buy milk eggs tomorrow");
    expect([el.selectionStart, el.selectionEnd]).toEqual([13, 13]);
  });

  test("a pasted megabyte of lines keeps every other character", () => {
    const view = render();
    const pasted = "call mum tomorrow\n" + "and bring the notes\r\n".repeat(50_000);
    type(pasted);
    const line = pasted.replace(/\r\n|\n/g, " ");
    expect(field()!.value).toBe(line);
    press("Enter");
    expect(view.props.onCommit).toHaveBeenCalledWith(line.trim());
  });
});

describe("a refused line put back", () => {
  test("into a field left empty by the commit, closed or open, with its preview", () => {
    const handle = createRef<QuickAddHandle>();
    const view = render({ ref: handle });
    expect(handle.current!.typed()).toBe(false);
    type("buy milk tomorrow");
    expect(handle.current!.typed()).toBe(true);
    press("Enter");
    expect(handle.current!.typed()).toBe(false);
    view.rerender({ open: false });
    let putBack = false;
    act(() => void (putBack = handle.current!.restore("buy milk tomorrow")));
    expect(putBack).toBe(true);
    // A line back in a closed dialog is typed work that closing the window would lose.
    expect(handle.current!.typed()).toBe(true);
    view.rerender({ open: true });
    expect(field()!.value).toBe("buy milk tomorrow");
    expect(preview()[0]).toEqual(["Title", "buy milk"]);
    // Once back, the line counts as typed: a second refusal does not overwrite it.
    act(() => void (putBack = handle.current!.restore("another")));
    expect(putBack).toBe(false);
    expect(field()!.value).toBe("buy milk tomorrow");
  });

  test.each([
    ["a new line", "call mum", false, "call mum"],
    ["blanks only", "   ", true, "refused"],
  ])("not over %s typed meanwhile", (_name, typed, putBack, shown) => {
    const handle = createRef<QuickAddHandle>();
    render({ ref: handle });
    type("refused");
    press("Enter");
    type(typed);
    let answer: boolean | undefined;
    act(() => void (answer = handle.current!.restore("refused")));
    expect(answer).toBe(putBack);
    expect(field()!.value).toBe(shown);
  });
});

describe("the dialog", () => {
  test("role, label, placeholder and focus", () => {
    const view = render({ open: false });
    view.rerender({ open: true });
    const scrim = dom.host.querySelector(".qa-overlay")!;
    expect(scrim.getAttribute("role")).toBe("dialog");
    expect(scrim.getAttribute("aria-label")).toBe("Quick add");
    expect(scrim.firstElementChild!.className).toBe("qa");
    expect(field()!.placeholder).toBe('dentist next Tue 3pm @Family  ·  Request PTO before "Doctor"');
    expect(document.activeElement).toBe(field());
  });
});
