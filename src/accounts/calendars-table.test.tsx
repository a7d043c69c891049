// @vitest-environment jsdom
import { act, useState } from "react";
import { describe, expect, test, vi } from "vitest";
import type { Calendar } from "../data/types";
import { CalendarsTable, type CalendarsTableProps } from "./calendars-table";
import { domRender } from "../../testing/dom-render";

const dom = domRender();
const { mount } = dom;

const control = (label: string) => dom.host.querySelector<HTMLInputElement>(`[aria-label="${label}"]`)!;
const click = (el: HTMLElement) => act(() => el.click());

const cal = (over: Partial<Calendar> = {}): Calendar => ({
  id: "c1",
  name: "Home",
  color: "#ff0000",
  read_enabled: true,
  writable: true,
  access_role: "owner",
  is_default_write_target: false,
  ...over,
});

const handlers = () => ({ onRead: vi.fn(), onWritable: vi.fn(), onDefault: vi.fn() });

describe("CalendarsTable", () => {
  test("no calendars: only the empty text", () => {
    mount(<CalendarsTable calendars={[]} {...handlers()} />);
    expect(dom.host.innerHTML).toBe('<p class="empty">No calendars linked yet.</p>');
  });

  test("heading, column heads and one row per calendar in list order, with dot and name", () => {
    mount(
      <CalendarsTable
        calendars={[
          cal({ id: "b", name: "Work" }),
          cal({ id: "a", name: "Home", color: null }),
          cal({ id: "c", name: "Odd", color: undefined }),
        ]}
        {...handlers()}
      />,
    );
    expect(dom.host.querySelector("h2")!.textContent).toBe("Calendars");
    const table = dom.host.querySelector("table.cals")!;
    expect([...table.querySelectorAll("th")].map((th) => th.textContent)).toEqual([
      "Calendar",
      "Read",
      "Write",
      "Default write target",
    ]);
    const rows = [...table.querySelectorAll("tbody tr")];
    expect(rows.map((r) => r.querySelector("td")!.textContent)).toEqual([" Work", " Home", " Odd"]);
    const dots = rows.map((r) => (r.querySelector(".dot") as HTMLElement).style.backgroundColor);
    expect(dots).toEqual(["rgb(255, 0, 0)", "rgb(136, 136, 136)", "rgb(136, 136, 136)"]);
  });

  test.each(["url(http://127.0.0.1:9/x)", "#f00 url(http://127.0.0.1:9/x)", "image-set('http://127.0.0.1:9/x' 1x)"])(
    "a colour %j names no image: only a colour can be set",
    (color) => {
      mount(<CalendarsTable calendars={[cal({ color })]} {...handlers()} />);
      const dot = dom.host.querySelector(".dot") as HTMLElement;
      expect(dot.style.backgroundImage).toBe("");
      expect(dot.getAttribute("style") ?? "").not.toContain("url");
    },
  );

  // [case, calendar, read (checked), write (checked, disabled), default (checked, disabled)]
  test.each<[string, Partial<Calendar>, boolean, [boolean, boolean], [boolean, boolean]]>([
    ["an owned, readable, writable calendar", {}, true, [true, false], [false, false]],
    ["reading off", { read_enabled: false }, false, [true, false], [false, false]],
    [
      "freebusy but writable: ticked, disabled Write; radio enabled",
      { access_role: "freebusy" },
      true,
      [true, true],
      [false, false],
    ],
    ["reader, not writable", { access_role: "reader", writable: false }, true, [false, true], [false, true]],
    [
      "default target but not writable: selected, disabled radio",
      { writable: false, is_default_write_target: true },
      true,
      [false, false],
      [true, true],
    ],
    ["writable default target", { is_default_write_target: true }, true, [true, false], [true, false]],
    [
      "a record missing its flags",
      { read_enabled: undefined, writable: undefined, access_role: undefined, is_default_write_target: undefined },
      false,
      [false, false],
      [false, true],
    ],
  ])("%s", (_name, over, read, [write, writeDisabled], [dflt, dfltDisabled]) => {
    mount(<CalendarsTable calendars={[cal(over)]} {...handlers()} />);
    expect(control("Read Home").checked).toBe(read);
    expect(control("Read Home").disabled).toBe(false);
    expect([control("Write Home").checked, control("Write Home").disabled]).toEqual([write, writeDisabled]);
    const radio = control("Default Home");
    expect([radio.type, radio.name]).toEqual(["radio", "dwt"]);
    expect([radio.checked, radio.disabled]).toEqual([dflt, dfltDisabled]);
  });

  test("switches call the operations with the calendar and the new state", () => {
    const h = handlers();
    const home = cal();
    mount(<CalendarsTable calendars={[home]} {...h} />);
    click(control("Read Home"));
    click(control("Write Home"));
    click(control("Default Home"));
    expect(h.onRead).toHaveBeenCalledWith(home, false);
    expect(h.onWritable).toHaveBeenCalledWith(home, false);
    expect(h.onDefault).toHaveBeenCalledWith(home);
  });

  test("controls keep no value of their own: an unanswered switch snaps back to the record", () => {
    const h = handlers();
    mount(<CalendarsTable calendars={[cal({ read_enabled: false })]} {...h} />);
    click(control("Read Home"));
    expect(h.onRead).toHaveBeenCalledWith(expect.anything(), true);
    expect(control("Read Home").checked).toBe(false);
    click(control("Default Home"));
    expect(control("Default Home").checked).toBe(false);
  });

  test("selecting the radio that is already selected sends nothing", () => {
    const h = handlers();
    mount(
      <CalendarsTable calendars={[cal({ is_default_write_target: true }), cal({ id: "c2", name: "Work" })]} {...h} />,
    );
    click(control("Default Home"));
    expect(h.onDefault).not.toHaveBeenCalled();
  });

  test("with a replica-like owner the default moves at once and moves back on refusal", () => {
    let refuse: () => void = () => {};
    function Owner() {
      const [cals, setCals] = useState([cal({ is_default_write_target: true }), cal({ id: "c2", name: "Work" })]);
      const props: CalendarsTableProps = {
        calendars: cals,
        onRead: () => {},
        onWritable: () => {},
        onDefault: (chosen) => {
          const before = cals;
          setCals(cals.map((c) => ({ ...c, is_default_write_target: c.id === chosen.id })));
          refuse = () => setCals(before);
        },
      };
      return <CalendarsTable {...props} />;
    }
    mount(<Owner />);
    click(control("Default Work"));
    expect([control("Default Home").checked, control("Default Work").checked]).toEqual([false, true]);
    act(() => refuse());
    expect([control("Default Home").checked, control("Default Work").checked]).toEqual([true, false]);
  });
});
