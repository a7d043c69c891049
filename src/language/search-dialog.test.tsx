// @vitest-environment jsdom
import { DateTime } from "luxon";
import { act } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { ApiClient, ApiResult } from "../data/api-client";
import type { Calendar, Event } from "../data/types";
import { parseQuery } from "./query-parser";
import { runSearch, SearchOverlay, slotTimeLabel, type SearchOverlayProps } from "./search-dialog";
import { domRender, setFieldValue } from "../../testing/dom-render";

// The user's zone is the machine's, so the shown times can be checked in it.
const ZONE = Intl.DateTimeFormat().resolvedOptions().timeZone;
const NOW = DateTime.fromISO("2026-03-04T10:00", { zone: ZONE }); // a Wednesday
const midnight = (date: string) => DateTime.fromISO(date, { zone: ZONE }).toUTC().toISO()!;

interface Call {
  method: string;
  path: string;
  query: Record<string, unknown> | undefined;
  resolve: (r: ApiResult) => void;
  reject: (e: unknown) => void;
}

/** An API client whose every call waits until the test answers it. */
function controllableClient() {
  const calls: Call[] = [];
  const call = (method: string) => (path: string, init?: { params?: { query?: Record<string, unknown> } }) =>
    new Promise<ApiResult>((resolve, reject) =>
      calls.push({ method, path, query: init?.params?.query, resolve, reject }),
    );
  const api = {
    GET: call("GET"),
    POST: call("POST"),
    PATCH: call("PATCH"),
    DELETE: call("DELETE"),
  } as unknown as ApiClient;
  return { api, calls };
}

const answer = (status: number, data?: unknown): ApiResult =>
  ({
    data: status < 300 ? data : undefined,
    error: status < 300 ? undefined : { code: "x" },
    response: { status } as Response,
  }) as ApiResult;

const calendars: Calendar[] = [
  { id: "w", name: "Work", read_enabled: true, writable: true, is_default_write_target: true },
  { id: "h", name: "Home", read_enabled: false, writable: false, is_default_write_target: false },
];

function event(id: string, title: string, start: string, end: string): Event {
  return { id, title, start_at: start, end_at: end, all_day: false, calendar_id: "w" };
}

const dom = domRender();

function render(props: Partial<SearchOverlayProps> & { api: ApiClient }) {
  const full: SearchOverlayProps = {
    open: true,
    calendars,
    timeZone: ZONE,
    onClose: vi.fn(),
    onOpenEvent: vi.fn(),
    ...props,
  };
  dom.mount(<SearchOverlay {...full} />);
  return {
    props: full,
    rerender: (more: Partial<SearchOverlayProps>) => {
      Object.assign(full, more);
      dom.mount(<SearchOverlay {...full} />);
    },
  };
}

const field = () => dom.host.querySelector<HTMLInputElement>(".qa input");
function type(value: string) {
  setFieldValue(field(), value);
}
const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms));
const settle = (call: Call, r: ApiResult) => act(async () => call.resolve(r));
const rows = () => [...dom.host.querySelectorAll(".results li")].map((li) => li.textContent);
const shown = () => dom.host.querySelector(".qa")!.textContent;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
  vi.setSystemTime(NOW.toJSDate());
});
afterEach(() => {
  dom.unmount();
  vi.useRealTimers();
});

describe("debounce and requests", () => {
  test("typing quickly sends one text search, 80 ms after the last keystroke", () => {
    const { api, calls } = controllableClient();
    render({ api });
    for (const prefix of ["d", "de", "den", "dent", "denti", "dentis", "dentist"]) {
      type(prefix);
      wait(50);
    }
    expect(calls).toHaveLength(0);
    wait(29);
    expect(calls).toHaveLength(0);
    wait(1);
    expect(calls.map((c) => [c.method, c.path, c.query])).toEqual([["GET", "/v1/search", { q: "dentist", limit: 20 }]]);
  });

  test("the parse uses the current instant at the moment the timer runs", () => {
    const { api, calls } = controllableClient();
    render({ api });
    type("tomorrow");
    // Midnight passes during the pause: the timer's moment decides what tomorrow is.
    vi.setSystemTime(NOW.set({ hour: 23, minute: 59, second: 59, millisecond: 990 }).toJSDate());
    wait(80);
    expect(calls[0].query).toEqual({ start: midnight("2026-03-06"), end: midnight("2026-03-07") });
  });

  test.each<[string, Record<string, unknown>]>([
    ["dentist tomorrow", { start: midnight("2026-03-05"), end: midnight("2026-03-06") }],
    [
      "what's on @Work+Home tomorrow",
      { start: midnight("2026-03-05"), end: midnight("2026-03-06"), calendar_id: ["w", "h"] },
    ],
    ["what's on @Home @Work", { start: midnight("2026-03-04"), end: midnight("2026-03-05"), calendar_id: ["h", "w"] }],
    // Names that resolve to nothing leave the key out: every calendar is searched.
    ["what's on @Nope today", { start: midnight("2026-03-04"), end: midnight("2026-03-05") }],
    ["free tomorrow", { start: midnight("2026-03-05"), end: midnight("2026-03-06") }],
  ])("%s asks for the events of its range", (line, query) => {
    const { api, calls } = controllableClient();
    render({ api });
    type(line);
    wait(80);
    expect(calls.map((c) => [c.method, c.path, c.query])).toEqual([["GET", "/v1/events", query]]);
  });

  test("the line is trimmed before it is read", () => {
    const { api, calls } = controllableClient();
    render({ api });
    type("   dentist  ");
    wait(80);
    expect(calls[0].query).toEqual({ q: "dentist", limit: 20 });
  });

  test("a blank line sends nothing", () => {
    const { api, calls } = controllableClient();
    render({ api });
    type("   ");
    wait(500);
    expect(calls).toHaveLength(0);
  });

  test("a new calendar list, zone or client runs the open search again", () => {
    const { api, calls } = controllableClient();
    const view = render({ api });
    type("what's on @Work");
    wait(80);
    view.rerender({ calendars: [...calendars] });
    wait(80);
    view.rerender({ timeZone: "Pacific/Auckland" });
    wait(80);
    const other = controllableClient();
    view.rerender({ api: other.api });
    wait(80);
    expect(calls).toHaveLength(3);
    expect(other.calls).toHaveLength(1);
  });

  test("a zone the engine refuses sends nothing and shows nothing", () => {
    const { api, calls } = controllableClient();
    render({ api, timeZone: "Mars/Olympus" });
    type("dentist");
    wait(80);
    expect(calls).toHaveLength(0);
    expect(dom.host.querySelector(".results, .warn")).toBeNull();
  });
});

describe("races", () => {
  test("answers that arrive out of order: the newest change wins", async () => {
    const { api, calls } = controllableClient();
    render({ api });
    type("dentist");
    wait(80);
    type("doctor");
    wait(80);
    expect(calls).toHaveLength(2);
    await settle(calls[1], answer(200, { items: [{ type: "task", id: "t2", title: "Doctor" }] }));
    expect(rows()).toEqual(["taskDoctor"]);
    await settle(calls[0], answer(200, { items: [{ type: "task", id: "t1", title: "Dentist" }] }));
    expect(rows()).toEqual(["taskDoctor"]);
  });

  test("an older answer that arrives first is not shown either", async () => {
    const { api, calls } = controllableClient();
    render({ api });
    type("dentist");
    wait(80);
    type("doctor");
    wait(80);
    await settle(calls[0], answer(200, { items: [{ type: "task", id: "t1", title: "Dentist" }] }));
    expect(dom.host.querySelector(".results")).toBeNull();
    await settle(calls[1], answer(200, { items: [] }));
    expect(rows()).toEqual(["No matches."]);
  });

  test("a keystroke during the pause after a request makes its answer stale", async () => {
    const { api, calls } = controllableClient();
    render({ api });
    type("dentist");
    wait(80);
    type("dentist x");
    await settle(calls[0], answer(200, { items: [{ type: "task", id: "t1", title: "Dentist" }] }));
    expect(dom.host.querySelector(".results")).toBeNull();
  });

  test("emptying the field drops the result and the answer still awaited", async () => {
    const { api, calls } = controllableClient();
    render({ api });
    type("dentist");
    wait(80);
    await settle(calls[0], answer(200, { items: [{ type: "task", id: "t1", title: "Dentist" }] }));
    type("doctor");
    wait(80);
    type("");
    expect(dom.host.querySelector(".results")).toBeNull();
    await settle(calls[1], answer(200, { items: [{ type: "task", id: "t2", title: "Doctor" }] }));
    expect(dom.host.querySelector(".results")).toBeNull();
    // Typing the same line again asks again rather than reviving the dropped answer.
    type("doctor");
    wait(80);
    expect(calls).toHaveLength(3);
  });

  test("closing while a request is in flight: reopening shows an empty field and no result", async () => {
    const { api, calls } = controllableClient();
    const view = render({ api });
    type("dentist");
    wait(80);
    view.rerender({ open: false });
    expect(dom.host.querySelector(".qa-overlay")).toBeNull();
    await settle(calls[0], answer(200, { items: [{ type: "task", id: "t1", title: "Dentist" }] }));
    view.rerender({ open: true });
    expect(field()!.value).toBe("");
    expect(dom.host.querySelector(".results")).toBeNull();
    wait(500);
    expect(calls).toHaveLength(1);
  });

  test("closing after a result was shown drops it", async () => {
    const { api, calls } = controllableClient();
    const view = render({ api });
    type("dentist");
    wait(80);
    await settle(calls[0], answer(200, { items: [] }));
    expect(rows()).toEqual(["No matches."]);
    view.rerender({ open: false });
    view.rerender({ open: true });
    expect(field()!.value).toBe("");
    expect(dom.host.querySelector(".results")).toBeNull();
  });

  test("a request that gets no answer keeps the old result and shows no message", async () => {
    const { api, calls } = controllableClient();
    render({ api });
    type("dentist");
    wait(80);
    await settle(calls[0], answer(200, { items: [{ type: "task", id: "t1", title: "Dentist" }] }));
    type("dentist tomorrow");
    wait(80);
    await act(async () => calls[1].reject(new TypeError("Failed to fetch")));
    expect(rows()).toEqual(["taskDentist"]);
    expect(dom.host.querySelector(".warn")).toBeNull();
  });
});

describe("results", () => {
  async function searchFor(line: string, r: ApiResult, more: Partial<SearchOverlayProps> = {}) {
    const { api, calls } = controllableClient();
    const view = render({ api, ...more });
    type(line);
    wait(80);
    await settle(calls[0], r);
    return view;
  }

  test.each<[string, number, string]>([
    ["tomorrow", 500, "Search failed (500)"],
    ["free tomorrow", 503, "Search failed (503)"],
    ["dentist tomorrow", 404, "Search failed (404)"],
    // A success without content is no answer to list.
    ["tomorrow", 204, "Search failed (204)"],
  ])("a failed events request for %j shows the failure", async (line, status, message) => {
    await searchFor(line, answer(status));
    expect(dom.host.querySelector("p.warn")?.textContent).toBe(message);
    expect(dom.host.querySelector(".results")).toBeNull();
  });

  test("a failed text search shows the empty list", async () => {
    await searchFor("dentist", answer(500));
    expect(rows()).toEqual(["No matches."]);
    expect(dom.host.querySelector(".warn")).toBeNull();
  });

  test("text hits: event and task rows, what a click does", async () => {
    const start = "2026-03-06T14:30:00.000Z";
    const due = "2026-03-09T08:00:00.000Z";
    const view = await searchFor(
      "dentist",
      answer(200, {
        items: [
          { type: "event", id: "e1", title: "Dentist", start_at: start },
          { type: "task", id: "t1", title: "Book dentist", due_at: due, due_date: null },
          { type: "task", id: "t2", title: "Pay dentist", due_at: null, due_date: "2026-03-10" },
          { type: "task", id: "t3", title: "Ask dentist" },
        ],
      }),
    );
    const items = [...dom.host.querySelectorAll<HTMLElement>(".results li > [tabindex]")];
    // a list item holds the row, which takes the focus; the list keeps only list items
    expect(dom.host.querySelectorAll(".results > li:not([role])")).toHaveLength(4);
    expect(
      items.map((li) => [
        li.querySelector(".tag")?.textContent,
        li.querySelector(".title")?.textContent,
        li.querySelector("time")?.textContent,
      ]),
    ).toEqual([
      ["event", "Dentist", slotTimeLabel(start)],
      ["task", "Book dentist", slotTimeLabel(due)],
      ["task", "Pay dentist", "2026-03-10"],
      ["task", "Ask dentist", ""],
    ]);
    expect(items.every((li) => li.tabIndex === 0)).toBe(true);
    // only the event row acts, and says so
    expect(items.map((li) => li.getAttribute("role"))).toEqual(["button", null, null, null]);
    const key = (li: HTMLElement, k: string) =>
      act(() => li.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true })));
    act(() => items[1].click());
    key(items[1], "Enter");
    key(items[0], "a");
    expect(view.props.onOpenEvent).not.toHaveBeenCalled();
    act(() => items[0].click());
    key(items[0], "Enter");
    key(items[0], " ");
    expect(vi.mocked(view.props.onOpenEvent).mock.calls).toEqual([["e1"], ["e1"], ["e1"]]);
  });

  test("an agenda lists its label, then the events in the server's order", async () => {
    const late = event("e2", "Standup", "2026-03-05T16:00:00.000Z", "2026-03-05T16:15:00.000Z");
    const early = event("e1", "Dentist", "2026-03-05T08:00:00.000Z", "2026-03-05T09:00:00.000Z");
    const view = await searchFor("dentist tomorrow", answer(200, { items: [late, early] }));
    expect(rows()).toEqual([
      "tomorrow",
      "Standup" + slotTimeLabel(late.start_at),
      "Dentist" + slotTimeLabel(early.start_at),
    ]);
    const items = dom.host.querySelectorAll<HTMLLIElement>(".results li");
    expect(items[0].className).toBe("mut");
    expect(items[0].querySelector("[tabindex]")).toBeNull();
    expect(items[2].firstElementChild!.getAttribute("role")).toBe("button");
    act(() => (items[2].firstElementChild as HTMLElement).click());
    expect(view.props.onOpenEvent).toHaveBeenCalledWith("e1");
  });

  test("keystrokes leave a shown result as drawn until the newer answer replaces it", async () => {
    const { api, calls } = controllableClient();
    const view = render({ api });
    let reads = 0;
    const [start, end] = ["2026-03-05T08:00:00.000Z", "2026-03-05T09:00:00.000Z"];
    const plain = event("e1", "Dentist", start, end);
    const counted = {
      ...plain,
      get title() {
        reads++;
        return plain.title;
      },
    };
    type("tomorrow");
    wait(80);
    await settle(calls[0], answer(200, { items: [counted] }));
    expect(rows()).toEqual(["tomorrow", "Dentist" + slotTimeLabel(start)]);
    const drawn = reads;
    type("tomorrow d");
    type("tomorrow de");
    expect(reads).toBe(drawn);
    expect(rows()).toEqual(["tomorrow", "Dentist" + slotTimeLabel(start)]);
    // A new opener from the frame is the one a click calls.
    const onOpenEvent = vi.fn();
    view.rerender({ onOpenEvent });
    act(() => (dom.host.querySelectorAll<HTMLLIElement>(".results li")[1].firstElementChild as HTMLElement).click());
    expect(onOpenEvent).toHaveBeenCalledWith("e1");
    wait(80);
    await settle(calls[1], answer(200, { items: [event("e2", "Dance", start, end)] }));
    expect(rows()).toEqual(["tomorrow", "Dance" + slotTimeLabel(start)]);
  });

  test("an empty agenda reads Nothing.", async () => {
    await searchFor("@Work", answer(200, { items: [] }));
    expect(rows()).toEqual(["today", "Nothing."]);
  });

  test("free tomorrow with no events: one slot from 08:00 to 20:00 of tomorrow", async () => {
    await searchFor("free tomorrow", answer(200, { items: [] }));
    const start = DateTime.fromISO("2026-03-05T08:00", { zone: ZONE }).toUTC().toISO()!;
    const end = DateTime.fromISO("2026-03-05T20:00", { zone: ZONE }).toJSDate();
    const endText = new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "2-digit" }).format(end);
    expect(rows()).toEqual(["60 min free · tomorrow", `${slotTimeLabel(start)} – ${endText}`]);
    const slot = dom.host.querySelectorAll(".results li")[1];
    expect(slot.querySelector("[tabindex]")).toBeNull();
    expect(slot.querySelector(".title")).not.toBeNull();
  });

  test("free time follows the events, the duration and the window", async () => {
    const busy = event(
      "e1",
      "Busy",
      DateTime.fromISO("2026-03-05T09:00", { zone: ZONE }).toUTC().toISO()!,
      DateTime.fromISO("2026-03-05T11:00", { zone: ZONE }).toUTC().toISO()!,
    );
    await searchFor("find 2h free tomorrow mornings", answer(200, { items: [busy] }));
    // 06:00–09:00 is long enough, 11:00–12:00 is not.
    const start = DateTime.fromISO("2026-03-05T06:00", { zone: ZONE }).toUTC().toISO()!;
    expect(rows()).toHaveLength(2);
    expect(rows()[0]).toBe("120 min free · tomorrow");
    expect(rows()[1]!.startsWith(slotTimeLabel(start) + " – ")).toBe(true);
  });

  test("no slot that fits reads No free slot.", async () => {
    await searchFor("free after midnight tomorrow", answer(200, { items: [] }));
    expect(rows()).toEqual(["60 min free · tomorrow", "No free slot."]);
  });

  test("a long free-time list shows its first 200 slots, then how many more there are", async () => {
    await searchFor("free 1h next 300 days", answer(200, { items: [] }));
    const shown = rows();
    // the label, 200 slots, the count of the rest
    expect(shown).toHaveLength(202);
    expect(shown[0]).toBe("60 min free · next 300 days");
    expect(shown[201]).toMatch(/^and 10\d more$/);
    expect(dom.host.querySelectorAll(".results [tabindex]")).toHaveLength(0);
  });

  test.each([
    [
      "a duration too long for minutes",
      "free " + "9".repeat(400) + "h tomorrow",
      "Longer than any free time · tomorrow",
    ],
    [
      "more minutes than a number holds exactly",
      "free " + "9".repeat(16) + "h tomorrow",
      "Longer than any free time · tomorrow",
    ],
  ])("%s reads in words and finds nothing", async (_name, line, label) => {
    await searchFor(line, answer(200, { items: [] }));
    expect(rows()).toEqual([label, "No free slot."]);
  });

  test("a stale result is replaced only by a newer answer", async () => {
    const { api, calls } = controllableClient();
    render({ api });
    type("tomorrow");
    wait(80);
    await settle(calls[0], answer(200, { items: [] }));
    type("tomorrow dentist");
    wait(80);
    expect(rows()).toEqual(["tomorrow", "Nothing."]);
    await settle(calls[1], answer(500));
    expect(dom.host.querySelector(".results")).toBeNull();
    expect(dom.host.querySelector("p.warn")?.textContent).toBe("Search failed (500)");
  });
});

describe("the dialog", () => {
  test("scrim, box, field and placeholder", () => {
    const { api } = controllableClient();
    render({ api });
    const scrim = dom.host.querySelector(".qa-overlay")!;
    expect(scrim.getAttribute("role")).toBe("dialog");
    expect(scrim.getAttribute("aria-label")).toBe("Search");
    expect(field()!.placeholder).toBe("Search · what's on @Kids this week · find 1h free on Family+Work Thursday");
    expect(document.activeElement).toBe(field());
  });

  test("closed, nothing is shown", () => {
    const { api } = controllableClient();
    render({ api, open: false });
    expect(dom.host.innerHTML).toBe("");
  });

  test("opening focuses the field", () => {
    const { api } = controllableClient();
    const view = render({ api, open: false });
    view.rerender({ open: true });
    expect(document.activeElement).toBe(field());
  });

  test("Escape in the field and a click on the scrim close; a click in the box does not", () => {
    const { api } = controllableClient();
    const view = render({ api });
    act(() => dom.host.querySelector<HTMLElement>(".qa")!.click());
    expect(view.props.onClose).not.toHaveBeenCalled();
    act(() => field()!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(view.props.onClose).toHaveBeenCalledTimes(1);
    act(() => dom.host.querySelector<HTMLElement>(".qa-overlay")!.click());
    expect(view.props.onClose).toHaveBeenCalledTimes(2);
  });

  test("parse warnings are never shown", async () => {
    const { api, calls } = controllableClient();
    render({ api });
    type("what's on @Nope today");
    wait(80);
    await settle(calls[0], answer(200, { items: [] }));
    expect(shown()).not.toMatch(/unknown-calendar|Nope/);
  });
});

describe("runSearch", () => {
  const q = (line: string) =>
    parseQuery(line, {
      now: NOW.toUTC().toISO()!,
      timeZone: ZONE,
      calendars: calendars.map(({ id, name }) => ({ id, name })),
    }).query;

  test("items that are not a list count as none", async () => {
    const { api, calls } = controllableClient();
    const pending = runSearch(api, q("dentist"), ZONE);
    calls[0].resolve(answer(200, { items: "nope" }));
    expect(await pending).toEqual({ kind: "text", hits: [] });
    const agenda = runSearch(api, q("tomorrow"), ZONE);
    calls[1].resolve(answer(200, {}));
    expect(await agenda).toEqual({ kind: "agenda", label: "tomorrow", events: [] });
  });

  test("a request without an answer rejects", async () => {
    const { api, calls } = controllableClient();
    const pending = runSearch(api, q("free"), ZONE);
    calls[0].reject(new TypeError("Failed to fetch"));
    await expect(pending).rejects.toThrow("Failed to fetch");
  });

  test("free time is computed over the whole range, cancelled events excluded", async () => {
    const { api, calls } = controllableClient();
    const pending = runSearch(api, q("free 90 min next 2 days"), ZONE);
    const day = (d: string, h: string) => DateTime.fromISO(`${d}T${h}`, { zone: ZONE }).toUTC().toISO()!;
    calls[0].resolve(
      answer(200, {
        items: [
          { ...event("a", "A", day("2026-03-04", "08:00"), day("2026-03-04", "19:00")) },
          { ...event("b", "B", day("2026-03-05", "08:00"), day("2026-03-05", "20:00")), status: "cancelled" },
        ],
      }),
    );
    expect(await pending).toEqual({
      kind: "free",
      label: "90 min free · next 2 days",
      slots: [{ start: day("2026-03-05", "08:00"), end: day("2026-03-05", "20:00") }],
    });
  });

  test("slot times of an unreadable instant are shown as sent", () => {
    expect(slotTimeLabel("soon")).toBe("soon");
  });
});
