// @vitest-environment jsdom
import { act } from "react";
import { describe, expect, test, vi } from "vitest";
import type { Calendar, Event } from "../data/types";
import { AgendaList, agendaDayKey, formatEventTime, groupAgenda, localDateOf } from "./agenda-list";
import { domRender } from "../../testing/dom-render";
import { seeded } from "../../testing/seeded-random";

function ev(id: string, start_at: string, extra: Partial<Event> = {}): Event {
  return { id, title: "Event " + id, start_at, all_day: false, calendar_id: "c1", ...extra };
}

const cal = (id: string, color: string | null | undefined): Calendar => ({
  id,
  name: id,
  color,
  read_enabled: true,
  writable: true,
  is_default_write_target: false,
});

const dom = domRender();
const { mount: render } = dom;

// Keys for the local zone, whatever it is: the expectations are built from local Date fields.
function localKey(iso: string): string {
  const d = new Date(iso);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}

describe("day keys", () => {
  test.each([
    [
      "all-day with start_date uses it whatever start_at says",
      ev("a", "2025-03-09T23:00:00.000Z", { all_day: true, start_date: "2025-03-12" }),
      "2025-03-12",
    ],
    [
      "all-day with empty start_date falls back to start_at",
      ev("b", "2025-03-10T12:00:00.000Z", { all_day: true, start_date: "" }),
      localKey("2025-03-10T12:00:00.000Z"),
    ],
    [
      "all-day with null start_date falls back to start_at",
      ev("c", "2025-03-10T12:00:00.000Z", { all_day: true, start_date: null }),
      localKey("2025-03-10T12:00:00.000Z"),
    ],
    [
      "timed event with a start_date still uses its start",
      ev("d", "2025-03-10T12:00:00.000Z", { start_date: "2025-01-01" }),
      localKey("2025-03-10T12:00:00.000Z"),
    ],
    ["timed event written with an offset", ev("e", "2025-03-10T23:30:00+05:00"), localKey("2025-03-10T18:30:00.000Z")],
    ["unreadable start_at keeps its first ten characters", ev("f", "2025-13-99Tnope"), "2025-13-99"],
  ])("%s", (_name, event, key) => {
    expect(agendaDayKey(event)).toBe(key);
  });

  test("localDateOf reads nothing from missing or broken text", () => {
    expect(localDateOf(undefined)).toBeNull();
    expect(localDateOf("")).toBeNull();
    expect(localDateOf("soon")).toBeNull();
  });
});

describe("grouping", () => {
  test("equal start_at keeps the given order; sections follow first appearance, not key order", () => {
    const events = [
      ev("late", "2025-03-11T15:00:00.000Z"),
      ev("tie2", "2025-03-11T09:00:00.000Z"),
      ev("allday", "2025-03-10T00:00:00.000Z", { all_day: true, start_date: "2025-03-13" }),
      ev("tie1", "2025-03-11T09:00:00.000Z"),
      ev("tie3", "2025-03-11T09:00:00.000Z"),
    ];
    const sections = groupAgenda(events);
    expect(sections.map((s) => s.key)).toEqual(["2025-03-13", localKey("2025-03-11T09:00:00.000Z")]);
    expect(sections[1].events.map((e) => e.id)).toEqual(["tie2", "tie1", "tie3", "late"]);
    // the input list is not reordered in place
    expect(events[0].id).toBe("late");
  });

  test("the order is the locale collator's, for instants of one shape and of mixed shapes alike", () => {
    // Offsets, fractions, a lower-case z, a date alone, text and nothing: the shapes differ, and the
    // collator puts ":" and "-" before digits where code units would not.
    const starts = [
      "2025-03-11T09:00:00.000Z",
      "2025-03-11T09:00:00Z",
      "2025-03-11T10:00:00+01:00",
      "2025-03-11T08:59:59.999Z",
      "2025-03-11T09:00:00.000z",
      "2025-03-11",
      "2025-03-11T9:00",
      "2025-3-11T09:00:00Z",
      "soon",
      "",
      "2025-03-10T23:00:00-01:00",
      "2025-03-11T09:00:00.500Z",
      "2025-03-11T09:00:00.05Z",
    ];
    // Every start twice, in a shuffled order, with ids that tell the given order apart.
    const events = [...starts, ...starts]
      .map((start, i) => ev(`e${i}`, start))
      .sort((a, b) => ((Number(a.id.slice(1)) * 7) % 26) - ((Number(b.id.slice(1)) * 7) % 26));
    const collator = new Intl.Collator();
    const expected = [...events].sort((a, b) => collator.compare(a.start_at, b.start_at)).map((e) => e.id);
    const sortedIds = groupAgenda(events).flatMap((section) => section.events.map((e) => e.id));
    const byKey = new Map(
      groupAgenda(events).map((section) => [section.key, section.events.map((e) => e.id)] as const),
    );
    // Sections gather by day, so compare each section with the collator's order of its members.
    for (const ids of byKey.values()) expect(ids).toEqual(expected.filter((id) => ids.includes(id)));
    expect(sortedIds).toHaveLength(events.length);
  });

  test("formatEventTime reads all day for all-day events and a dash for an unreadable start", () => {
    expect(formatEventTime(ev("a", "2025-03-10T12:00:00.000Z", { all_day: true }))).toBe("all day");
    expect(formatEventTime(ev("b", "not a time"))).toBe("—");
    expect(formatEventTime(ev("c", "2025-03-10T12:05:00.000Z"))).toMatch(/\d{2}.05/);
  });
});

describe("AgendaList", () => {
  const calendars = new Map([
    ["c1", cal("c1", "#123456")],
    ["nocolour", cal("nocolour", null)],
    ["undef", cal("undef", undefined)],
  ]);

  test("an empty list shows only the empty text", () => {
    const el = render(<AgendaList events={[]} calendars={calendars} onSelect={() => {}} />);
    expect(el.innerHTML).toBe('<p class="empty">Nothing on the agenda.</p>');
  });

  test("rows hold dot, time, title and a count above zero only; cancelled events are listed", () => {
    const events = [
      ev("a", "2025-03-10T09:00:00.000Z", { dependency_count: 2 }),
      ev("b", "2025-03-10T10:00:00.000Z", { dependency_count: 0, status: "cancelled" }),
      ev("c", "2025-03-10T11:00:00.000Z", { all_day: true }),
    ];
    const el = render(<AgendaList events={events} calendars={calendars} onSelect={() => {}} />);
    const items = [...el.querySelectorAll(".agenda ul > li")];
    expect(items).toHaveLength(3);
    // a list item holds one button, the row: a list keeps only list items, and they keep their role
    for (const li of items) expect([li.getAttribute("role"), li.children.length]).toEqual([null, 1]);
    const rows = items.map((li) => li.firstElementChild!);
    expect([...rows[0].children].map((c) => c.tagName + "." + c.className)).toEqual([
      "SPAN.dot",
      "TIME.",
      "SPAN.title",
      "SPAN.deps",
    ]);
    expect(rows[0].querySelector(".deps")!.textContent).toBe("2");
    expect(rows[1].querySelector(".deps")).toBeNull();
    expect(rows[1].querySelector(".title")!.textContent).toBe("Event b");
    expect(rows[2].querySelector("time")!.textContent).toBe("all day");
    expect(rows[2].querySelector(".deps")).toBeNull();
    // rows act on a click, so they say they are buttons; the list is one tab stop, at its first row
    expect(rows.map((r) => [r.getAttribute("role"), r.getAttribute("tabindex")])).toEqual([
      ["button", "0"],
      ["button", "-1"],
      ["button", "-1"],
    ]);
  });

  test("arrows, Home and End move the focus across days, and the tab stop follows it", () => {
    const events = [
      ev("a", "2025-03-10T09:00:00.000Z"),
      ev("b", "2025-03-10T10:00:00.000Z"),
      ev("c", "2025-03-12T10:00:00.000Z"),
    ];
    const el = render(<AgendaList events={events} calendars={calendars} onSelect={() => {}} />);
    const rows = () => [...el.querySelectorAll<HTMLElement>(".agenda li > [role=button]")];
    const press = (key: string) =>
      act(() => {
        (document.activeElement as HTMLElement).dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
      });
    const focused = () => (document.activeElement as HTMLElement).dataset.eventId;
    const tabStops = () =>
      rows()
        .filter((r) => r.tabIndex === 0)
        .map((r) => r.dataset.eventId);
    act(() => rows()[0].focus());
    press("ArrowDown");
    press("ArrowDown");
    expect(focused()).toBe("c");
    expect(tabStops()).toEqual(["c"]);
    press("ArrowDown"); // the last row stays
    expect(focused()).toBe("c");
    press("Home");
    expect(focused()).toBe("a");
    press("End");
    press("ArrowUp");
    expect(focused()).toBe("b");
    expect(tabStops()).toEqual(["b"]);
    // a tab stop whose event left the list falls back to the first row
    render(<AgendaList events={[events[0], events[2]]} calendars={calendars} onSelect={() => {}} />);
    expect(tabStops()).toEqual(["a"]);
  });

  test.each([
    ["the calendar's colour", "c1", "rgb(18, 52, 86)"],
    ["a calendar missing from the index", "gone", "rgb(136, 136, 136)"],
    ["a calendar with a null colour", "nocolour", "rgb(136, 136, 136)"],
    ["a calendar without a colour", "undef", "rgb(136, 136, 136)"],
  ])("the dot takes %s", (_name, calendarId, colour) => {
    const el = render(
      <AgendaList
        events={[ev("a", "2025-03-10T09:00:00.000Z", { calendar_id: calendarId })]}
        calendars={calendars}
        onSelect={() => {}}
      />,
    );
    expect((el.querySelector(".dot") as HTMLElement).style.backgroundColor).toBe(colour);
  });

  test("a plain record works as the calendar index too", () => {
    const el = render(
      <AgendaList
        events={[ev("a", "2025-03-10T09:00:00.000Z")]}
        calendars={{ c1: cal("c1", "red") }}
        onSelect={() => {}}
      />,
    );
    expect((el.querySelector(".dot") as HTMLElement).style.backgroundColor).toBe("red");
  });

  test("a colour text that names an address is never applied as an image", () => {
    const hostile = new Map([["c1", cal("c1", "url(http://127.0.0.1:9/track.png)")]]);
    const el = render(
      <AgendaList events={[ev("a", "2025-03-10T09:00:00.000Z")]} calendars={hostile} onSelect={() => {}} />,
    );
    const dot = el.querySelector(".dot") as HTMLElement;
    expect(dot.style.backgroundImage).toBe("");
    expect(dot.getAttribute("style") ?? "").not.toContain("url(");
  });

  test("click, Enter and Space select the row's event; other keys do not", () => {
    const onSelect = vi.fn();
    const events = [ev("a", "2025-03-10T09:00:00.000Z"), ev("b", "2025-03-10T10:00:00.000Z")];
    const el = render(<AgendaList events={events} calendars={calendars} onSelect={onSelect} />);
    const rows = el.querySelectorAll<HTMLElement>(".agenda li > [role=button]");
    act(() => rows[1].click());
    act(() => {
      rows[0].dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
      rows[0].dispatchEvent(new KeyboardEvent("keydown", { key: " ", bubbles: true }));
      rows[1].dispatchEvent(new KeyboardEvent("keydown", { key: "a", bubbles: true }));
      rows[1].dispatchEvent(new KeyboardEvent("keydown", { key: "Tab", bubbles: true }));
    });
    expect(onSelect.mock.calls.map((c) => c[0])).toEqual([events[1], events[0], events[0]]);
  });

  test("sections have a level-3 heading read at local noon", () => {
    const el = render(
      <AgendaList
        events={[ev("x", "2025-03-10T00:00:00.000Z", { all_day: true, start_date: "2025-03-10" })]}
        calendars={calendars}
        onSelect={() => {}}
      />,
    );
    const expected = new Date(2025, 2, 10, 12).toLocaleDateString(undefined, {
      weekday: "long",
      month: "short",
      day: "numeric",
    });
    expect(el.querySelector(".agenda section h3")!.textContent).toBe(expected);
  });

  // A fresh fetch hands new objects for every event; the list must show what changed
  // and hand back the fresh object, even where rows skip work.
  test.each<[string, Partial<Event>, (row: Element) => string | null]>([
    ["title", { title: "Renamed" }, (r) => r.querySelector(".title")!.textContent],
    ["dependency count", { dependency_count: 5 }, (r) => r.querySelector(".deps")?.textContent ?? null],
    ["all-day flag", { all_day: true }, (r) => r.querySelector("time")!.textContent],
    ["calendar", { calendar_id: "nocolour" }, (r) => (r.querySelector(".dot") as HTMLElement).style.backgroundColor],
  ])("a fresh copy with a changed %s shows the change", (_name, change, read) => {
    const first = [ev("a", "2025-03-10T09:00:00.000Z"), ev("b", "2025-03-10T10:00:00.000Z")];
    const el = render(<AgendaList events={first} calendars={calendars} onSelect={() => {}} />);
    const before = read(el.querySelectorAll(".agenda li")[1]);
    const fresh = first.map((e) => ({ ...e, ...(e.id === "b" ? change : {}) }));
    render(<AgendaList events={fresh} calendars={calendars} onSelect={() => {}} />);
    const after = read(el.querySelectorAll(".agenda li")[1]);
    expect(after).not.toBe(before);
    const expected = render(<AgendaList events={fresh} calendars={calendars} onSelect={() => {}} />);
    expect(read(expected.querySelectorAll(".agenda li")[1])).toBe(after);
  });

  test("a changed calendar colour reaches the dots", () => {
    const events = [ev("a", "2025-03-10T09:00:00.000Z")];
    const el = render(
      <AgendaList events={events} calendars={new Map([["c1", cal("c1", "red")]])} onSelect={() => {}} />,
    );
    render(<AgendaList events={events} calendars={new Map([["c1", cal("c1", "blue")]])} onSelect={() => {}} />);
    expect((el.querySelector(".dot") as HTMLElement).style.backgroundColor).toBe("blue");
  });

  test("after a fresh fetch a click hands over the fresh object and the latest callback", () => {
    const first = [ev("a", "2025-03-10T09:00:00.000Z")];
    const oldSelect = vi.fn();
    const newSelect = vi.fn();
    const el = render(<AgendaList events={first} calendars={calendars} onSelect={oldSelect} />);
    const fresh = [{ ...first[0] }];
    render(<AgendaList events={fresh} calendars={calendars} onSelect={newSelect} />);
    act(() => el.querySelector<HTMLElement>(".agenda [role=button]")!.click());
    expect(oldSelect).not.toHaveBeenCalled();
    expect(newSelect).toHaveBeenCalledTimes(1);
    expect(newSelect.mock.calls[0][0]).toBe(fresh[0]);
  });

  test("a refetch with fresh objects shows each change, in whichever day it falls", () => {
    const days = [
      ev("a", "2025-03-10T09:00:00.000Z"),
      ev("b", "2025-03-10T10:00:00.000Z"),
      ev("c", "2025-03-12T10:00:00.000Z", { dependency_count: 1 }),
      ev("d", "2025-03-14T10:00:00.000Z"),
    ];
    const el = render(<AgendaList events={days} calendars={calendars} onSelect={() => {}} />);
    const shown = () =>
      [...el.querySelectorAll("section")].map((section) =>
        [...section.querySelectorAll(".agenda li")].map((li) => li.textContent),
      );
    const before = shown();
    const fresh = days.map((e) => ({ ...e }));
    fresh[2] = { ...fresh[2], title: "Renamed", dependency_count: 2 };
    fresh[1] = { ...fresh[1], start_at: "2025-03-14T08:00:00.000Z" }; // moves to the last day
    render(<AgendaList events={fresh} calendars={calendars} onSelect={() => {}} />);
    const after = shown();
    expect(after).toHaveLength(3);
    expect(after[0]).toEqual([before[0][0]]);
    expect(after[1][0]).toMatch(/Renamed2$/);
    expect(after[2]).toHaveLength(2);
    expect(after[2][1]).toBe(before[2][0]);
    expect(after[2][0]).toContain("b");
  });

  test.each([
    ["timed events", 0],
    // An all-day event filed under a day its start is not on splits that day into two runs; a start
    // written with an offset or not at all is ordered by the collator.
    ["with all-day events off their start's day and starts that are no instants", 0.2],
  ])("refetches that move a few or many events show what a fresh grouping shows: %s (seeded)", (_name, odd) => {
    const random = seeded(4242);
    // Starts on few distinct minutes over three days, so that ties and day changes are common.
    const instant = () =>
      new Date(Date.UTC(2025, 2, 10 + Math.floor(random() * 3), 8 + Math.floor(random() * 4))).toISOString();
    const oddStarts = [
      (): Partial<Event> => ({ all_day: true, start_date: `2025-03-1${Math.floor(random() * 3)}` }),
      (): Partial<Event> => ({ start_at: instant().slice(0, 19) + "+01:00" }),
      (): Partial<Event> => ({ start_at: random() < 0.5 ? "" : "soon" }),
    ];
    const startAt = (): Partial<Event> =>
      random() < odd
        ? { start_at: instant(), ...oddStarts[Math.floor(random() * oddStarts.length)]() }
        : { start_at: instant(), all_day: false, start_date: null };
    let events = Array.from({ length: 150 }, (_, i) => ev("e" + i, "", startAt()));
    const el = render(<AgendaList events={events} calendars={calendars} onSelect={() => {}} />);
    const shown = () =>
      [...el.querySelectorAll("section")].map((section) =>
        [...section.querySelectorAll<HTMLElement>(".agenda [role=button]")].map((r) => r.dataset.eventId),
      );
    for (let step = 0; step < 40; step++) {
      // Mostly one or a few moved, now and then more than are placed one by one.
      const moves = step % 7 === 6 ? 80 : 1 + Math.floor(random() * 4);
      events = events.map((e) => ({ ...e }));
      for (let m = 0; m < moves; m++) {
        const k = Math.floor(random() * events.length);
        events[k] = { ...events[k], ...startAt() };
      }
      render(<AgendaList events={events} calendars={calendars} onSelect={() => {}} />);
      expect(shown(), `step ${step}`).toEqual(groupAgenda(events).map((g) => g.events.map((e) => e.id)));
    }
  });

  test("a refetch that lists two events of one start the other way round shows them that way", () => {
    const ties = [ev("x", "2025-03-10T09:00:00.000Z"), ev("y", "2025-03-10T09:00:00.000Z")];
    const el = render(<AgendaList events={ties} calendars={calendars} onSelect={() => {}} />);
    const ids = () => [...el.querySelectorAll<HTMLElement>(".agenda [role=button]")].map((r) => r.dataset.eventId);
    expect(ids()).toEqual(["x", "y"]);
    render(<AgendaList events={[{ ...ties[1] }, { ...ties[0] }]} calendars={calendars} onSelect={() => {}} />);
    expect(ids()).toEqual(["y", "x"]);
    // An event moved onto the others' start takes its place among them by the list's order.
    const three = [
      ev("p", "2025-03-10T10:00:00.000Z"),
      ev("q", "2025-03-10T09:00:00.000Z"),
      ev("r", "2025-03-11T09:00:00.000Z"),
    ];
    render(<AgendaList events={three} calendars={calendars} onSelect={() => {}} />);
    expect(ids()).toEqual(["q", "p", "r"]);
    const movedLater = three.map((e) => ({ ...e, start_at: e.id === "p" ? "2025-03-10T09:00:00.000Z" : e.start_at }));
    render(<AgendaList events={movedLater} calendars={calendars} onSelect={() => {}} />);
    expect(ids()).toEqual(["p", "q", "r"]);
    const movedDay = movedLater.map((e) => ({
      ...e,
      start_at: e.id === "q" ? "2025-03-11T10:00:00.000Z" : e.start_at,
    }));
    render(<AgendaList events={movedDay} calendars={calendars} onSelect={() => {}} />);
    expect(ids()).toEqual(["p", "r", "q"]);
    expect([...el.querySelectorAll("section")].map((x) => x.querySelectorAll("li").length)).toEqual([1, 2]);
  });

  test.each([
    ["in one day", "2025-03-10T10:00:00.000Z"],
    ["in two days", "2025-03-12T10:00:00.000Z"],
  ])("one id listed twice %s renders both rows, with one tab stop", (_where, second) => {
    const el = render(
      <AgendaList
        events={[ev("a", "2025-03-10T09:00:00.000Z"), ev("a", second)]}
        calendars={calendars}
        onSelect={() => {}}
      />,
    );
    expect(el.querySelectorAll(".agenda li")).toHaveLength(2);
    const stops = [...el.querySelectorAll<HTMLElement>(".agenda [role=button]")].map((r) => r.tabIndex);
    expect(stops).toEqual([0, -1]);
  });
});
