// @vitest-environment jsdom
import { act } from "react";
import { describe, expect, test, vi } from "vitest";
import type { Account, Calendar } from "../data/types";
import { GettingStartedView, requiredStepsDone, setupSteps } from "./getting-started";
import { domRender } from "../../testing/dom-render";

const acct = (status: Account["status"]): Account => ({ id: "a" + status, provider: "caldav", status });
const cal = (f: Partial<Calendar>): Calendar => ({
  id: "c",
  name: "c",
  read_enabled: false,
  writable: false,
  is_default_write_target: false,
  ...f,
});

describe("setupSteps", () => {
  test.each<[string, Account[], Calendar[], boolean | null, boolean[], boolean]>([
    ["nothing yet", [], [], null, [false, false, false, false], false],
    ["a disabled account still counts", [acct("disabled")], [], null, [true, false, false, false], false],
    ["a reauth account still counts", [acct("reauth_required")], [], null, [true, false, false, false], false],
    ["read enabled", [acct("active")], [cal({ read_enabled: true })], null, [true, true, false, false], true],
    [
      "default target not writable",
      [],
      [cal({ is_default_write_target: true })],
      null,
      [false, false, false, false],
      false,
    ],
    ["writable but not default", [], [cal({ writable: true })], null, [false, false, false, false], false],
    [
      "writable default on another calendar than the read one",
      [acct("active")],
      [cal({ read_enabled: true }), cal({ writable: true, is_default_write_target: true })],
      null,
      [true, true, true, false],
      true,
    ],
    ["settings read, ntfy off", [], [], false, [false, false, false, false], false],
    ["settings read, ntfy on", [], [], true, [false, false, false, true], false],
    [
      "all four",
      [acct("active")],
      [cal({ read_enabled: true, writable: true, is_default_write_target: true })],
      true,
      [true, true, true, true],
      true,
    ],
  ])("%s", (_name, accounts, calendars, ntfy, done, required) => {
    const steps = setupSteps(accounts, calendars, ntfy);
    expect(steps.map((s) => s.id)).toEqual(["account", "read", "write", "reminders"]);
    expect(steps.map((s) => s.required)).toEqual([true, true, false, false]);
    expect(steps.map((s) => s.view)).toEqual(["accounts", "calendars", "calendars", "notifications"]);
    expect(steps.map((s) => s.done)).toEqual(done);
    expect(requiredStepsDone(steps)).toBe(required);
  });
});

const dom = domRender();
const render = dom.mount;

describe("GettingStartedView", () => {
  test("required done, optional open: markers, labels, optional marks and Skip for now", () => {
    const onGo = vi.fn();
    const onDone = vi.fn();
    const steps = setupSteps([acct("active")], [cal({ read_enabled: true })], null);
    render(<GettingStartedView name="Ada" steps={steps} onGo={onGo} onDone={onDone} />);
    expect(dom.host.querySelector("h2")!.textContent).toBe("Welcome, Ada");
    const items = [...dom.host.querySelectorAll("ol.steps > li")];
    expect(items.map((li) => li.className)).toEqual(["done", "done", "", ""]);
    expect(items.map((li) => li.querySelector(".n")!.textContent)).toEqual(["✓", "✓", "3", "4"]);
    expect(items.map((li) => li.querySelector(".n")!.getAttribute("aria-hidden"))).toEqual([
      "true",
      "true",
      "true",
      "true",
    ]);
    expect(items.map((li) => li.querySelector(".title")!.textContent)).toEqual([
      "Connect a calendar account",
      "Choose which calendars to read",
      "Choose where new items go · optional",
      "Set up reminders · optional",
    ]);
    const buttons = items.map((li) => li.querySelector("button")!);
    expect(buttons.map((b) => b.textContent)).toEqual(["Review", "Review", "Go", "Go"]);
    expect(buttons.map((b) => b.getAttribute("aria-label"))).toEqual([
      "Review: Connect a calendar account",
      "Review: Choose which calendars to read",
      "Do: Choose where new items go",
      "Do: Set up reminders",
    ]);
    act(() => buttons[3].click());
    expect(onGo).toHaveBeenCalledWith("notifications");
    const last = dom.host.querySelector(".row button") as HTMLButtonElement;
    expect(last.textContent).toBe("Skip for now");
    act(() => last.click());
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(dom.host.querySelectorAll("kbd")).toHaveLength(2);
    expect(dom.host.textContent).toContain(
      "Tip: press q anywhere to add something in plain English, and / to search or ask what's on.",
    );
  });

  test.each([[undefined], [null], [""]])("no display name (%j) reads Welcome", (name) => {
    render(<GettingStartedView name={name} steps={setupSteps([], [], null)} onGo={() => {}} onDone={() => {}} />);
    expect(dom.host.querySelector("h2")!.textContent).toBe("Welcome");
  });

  test("every step done offers the agenda", () => {
    const steps = setupSteps(
      [acct("active")],
      [cal({ read_enabled: true, writable: true, is_default_write_target: true })],
      true,
    );
    render(<GettingStartedView name="Ada" steps={steps} onGo={() => {}} onDone={() => {}} />);
    expect(dom.host.querySelector(".row button")!.textContent).toBe("Go to my agenda");
  });
});
