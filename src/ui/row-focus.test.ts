// @vitest-environment jsdom
// The focus when an action takes its own row away: the same control of the row beside it, else the
// view's heading; a focus put elsewhere meanwhile, or a row that stays, is left alone.
import { afterEach, describe, expect, test } from "vitest";
import { keepFocusNear } from "./row-focus";

afterEach(() => {
  document.body.innerHTML = "";
});

/** A view with a heading and a list of rows, each with a box and a button. */
function view(rows: string[]) {
  document.body.innerHTML = `<main><h1 tabindex="-1">Tasks</h1><ul>${rows
    .map((r) => `<li id="${r}"><input type="checkbox" aria-label="box ${r}"><button>do ${r}</button></li>`)
    .join("")}</ul></main><nav><button>elsewhere</button></nav>`;
  const control = (row: string, which: "input" | "button") => document.querySelector<HTMLElement>(`#${row} ${which}`)!;
  return { control };
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const focusedName = () =>
  document.activeElement === document.body
    ? "body"
    : (document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent);

describe("keepFocusNear", () => {
  test.each<[string, string[], string, "input" | "button", string[], string]>([
    ["the next row's same control", ["a", "b", "c"], "b", "input", ["b"], "box c"],
    ["the row before, when the last row goes", ["a", "b", "c"], "c", "button", ["c"], "do b"],
    ["the row after the next, when both go", ["a", "b", "c"], "a", "input", ["a", "b"], "box c"],
    ["the view's heading, when no row is left", ["a"], "a", "button", ["a"], "Tasks"],
    ["the control in its place, when the row stays", ["a", "b"], "a", "button", ["a button"], "Confirm"],
  ])("%s", async (_what, rows, row, which, removed, expected) => {
    const { control } = view(rows);
    const el = control(row, which);
    el.focus();
    keepFocusNear(el);
    for (const r of removed) {
      if (r === "a button") {
        const confirm = document.createElement("button");
        confirm.textContent = "Confirm";
        el.replaceWith(confirm);
      } else document.getElementById(r)!.remove();
    }
    await settle();
    expect(focusedName()).toBe(expected);
  });

  test("a focus put elsewhere before the row goes stays there; a row that stays moves nothing", async () => {
    const { control } = view(["a", "b"]);
    const el = control("a", "input");
    el.focus();
    keepFocusNear(el);
    document.querySelector<HTMLElement>("nav button")!.focus();
    document.getElementById("a")!.remove();
    await settle();
    expect(focusedName()).toBe("elsewhere");

    const b = control("b", "button");
    b.focus();
    keepFocusNear(b);
    document.querySelector("ul")!.append(document.createElement("li"));
    await settle();
    expect(focusedName()).toBe("do b");
  });

  test("a newer watch replaces the older one", async () => {
    const { control } = view(["a", "b", "c"]);
    keepFocusNear(control("a", "input"));
    const b = control("b", "input");
    b.focus();
    keepFocusNear(b);
    document.getElementById("a")!.remove();
    await settle();
    expect(focusedName()).toBe("box b");
    document.getElementById("b")!.remove();
    await settle();
    expect(focusedName()).toBe("box c");
  });
});
