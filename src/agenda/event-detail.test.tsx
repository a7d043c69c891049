// @vitest-environment jsdom
import { act } from "react";
import { Settings } from "luxon";
import { afterEach, describe, expect, test, vi } from "vitest";
import type { Dependency, Event, Task } from "../data/types";
import {
  EventDetailPanel,
  durationLabel,
  eventTimeLabel,
  leadTimeChoices,
  localInputToUtc,
  toLocalInputValue,
  type ActionResult,
  type EventDetailPanelProps,
} from "./event-detail";
import { deferred, domRender, setFieldValue as type } from "../../testing/dom-render";

describe("durationLabel", () => {
  test.each([
    ["P14D", "14 days"],
    ["PT1H30M", "1 hour 30 minutes"],
    ["P1W", "1 week"],
    ["P1D", "1 day"],
    ["P1Y2M3W4DT5H6M", "1 year 2 months 3 weeks 4 days 5 hours 6 minutes"],
    ["P0D", "at the time"],
    ["P", "at the time"],
    ["PT", "at the time"],
    ["P0DT0H0M", "at the time"],
    ["P01D", "01 day"],
    ["P002W", "002 weeks"],
    ["P1DT0H", "1 day"],
    ["PT30S", "PT30S"],
    ["P1.5D", "P1.5D"],
    ["-P1D", "-P1D"],
    ["p1d", "p1d"],
    ["P1H", "P1H"],
    ["", ""],
    ["tomorrow", "tomorrow"],
  ])("%s reads %s", (text, label) => {
    expect(durationLabel(text)).toBe(label);
  });
});

describe("eventTimeLabel", () => {
  const dateOnly = (y: number, m: number, d: number) =>
    new Date(y, m - 1, d, 12).toLocaleDateString(undefined, { weekday: "short", month: "short", day: "numeric" });
  const withTime = (d: Date) =>
    new Intl.DateTimeFormat(undefined, {
      weekday: "short",
      month: "short",
      day: "numeric",
      hour: "numeric",
      minute: "2-digit",
    }).format(d);

  test.each<[string, unknown, string]>([
    ["missing", undefined, "—"],
    ["null", null, "—"],
    ["a number", 42, "—"],
    ["a text", "2025-03-10", "—"],
    ["a date", { date: "2025-03-10" }, dateOnly(2025, 3, 10)],
    ["a date whose timeZone is ignored", { date: "2025-03-10", timeZone: "Pacific/Kiritimati" }, dateOnly(2025, 3, 10)],
    ["a dateTime with Z", { dateTime: "2025-03-10T15:04:00Z" }, withTime(new Date(Date.UTC(2025, 2, 10, 15, 4)))],
    ["a dateTime with an offset", { dateTime: "2025-03-10T15:04:00+02:00" }, withTime(new Date(Date.UTC(2025, 2, 10, 13, 4)))],
    ["a floating dateTime is a local wall time", { dateTime: "2025-03-10T15:04:00", timeZone: "Asia/Tokyo" }, withTime(new Date(2025, 2, 10, 15, 4))],
    ["dateTime wins over date", { date: "2025-01-01", dateTime: "2025-03-10T15:04:00Z" }, withTime(new Date(Date.UTC(2025, 2, 10, 15, 4)))],
    ["an empty dateTime falls back to date", { date: "2025-03-10", dateTime: "" }, dateOnly(2025, 3, 10)],
    ["neither", { timeZone: "UTC" }, '{"timeZone":"UTC"}'],
    ["an empty object", {}, "{}"],
    // a text that no date can hold reads as itself, not as the record's JSON
    ["an unreadable dateTime", { dateTime: "soon" }, "soon"],
    ["an unreadable date", { date: "2025-3-1" }, "2025-3-1"],
    ["a dateTime past what a date holds", { dateTime: "+300000-01-01T00:00:00Z" }, "+300000-01-01T00:00:00Z"],
    // a year of more than four digits is written out, so it can't pass for this year's day
    ["a date of a six-digit year", { date: "+012025-12-30" }, new Intl.DateTimeFormat(undefined, { weekday: "short", month: "short", day: "numeric", year: "numeric" }).format(new Date(new Date(2000, 0, 1, 12).setFullYear(12025, 11, 30)))],
  ])("%s", (_name, value, label) => {
    expect(eventTimeLabel(value)).toBe(label);
  });

  test("a date alone shows no time", () => {
    expect(eventTimeLabel({ date: "2025-03-10" })).not.toMatch(/\d:\d\d/);
  });
});

describe("input value conversions", () => {
  afterEach(() => {
    Settings.now = () => Date.now();
  });

  test.each([
    ["2025-03-09T14:00:00.000Z", "America/New_York", "2025-03-09T10:00"],
    ["2025-03-09T14:00:00+01:00", "Europe/Berlin", "2025-03-09T14:00"],
    ["2025-07-01T23:59:00.000Z", "Asia/Tokyo", "2025-07-02T08:59"],
    ["garbage", "UTC", "Invalid DateTime"],
    ["2025-03-09T14:00:00.000Z", "No/Such_Zone", "Invalid DateTime"],
  ])("toLocalInputValue(%s, %s) = %s", (instant, zone, value) => {
    expect(toLocalInputValue(instant, zone)).toBe(value);
  });

  test("toLocalInputValue of a missing instant is the invalid text", () => {
    expect(toLocalInputValue(null, "UTC")).toBe("Invalid DateTime");
    expect(toLocalInputValue(undefined, "UTC")).toBe("Invalid DateTime");
  });

  // Luxon alone settles a repeated wall time by today's offset; the reading must not depend on the day it runs.
  const winter = Date.UTC(2026, 0, 15, 12);
  const summer = Date.UTC(2026, 6, 15, 12);
  test.each([
    ["2025-03-09T10:00", "America/New_York", "2025-03-09T14:00:00.000Z"],
    ["2025-11-02T01:30", "America/New_York", "2025-11-02T05:30:00.000Z"],
    ["2025-10-26T02:30", "Europe/Berlin", "2025-10-26T00:30:00.000Z"],
    ["2025-04-06T01:45", "Australia/Lord_Howe", "2025-04-05T14:45:00.000Z"],
    ["2025-03-09T02:30", "America/New_York", "2025-03-09T07:30:00.000Z"],
    ["2025-03-30T02:30", "Europe/Berlin", "2025-03-30T01:30:00.000Z"],
    ["2025-11-02T01:30-05:00", "America/New_York", "2025-11-02T06:30:00.000Z"],
    ["2025-11-02T06:30:00.000Z", "America/New_York", "2025-11-02T06:30:00.000Z"],
  ])("localInputToUtc(%s, %s) = %s in winter and summer", (value, zone, utc) => {
    for (const now of [winter, summer]) {
      Settings.now = () => now;
      expect(localInputToUtc(value, zone)).toBe(utc);
    }
  });

  test.each([[""], ["Invalid DateTime"], ["2025-02-30T10:00"], ["tomorrow"], [null], [undefined]])(
    "localInputToUtc(%s) is null",
    (value) => {
      expect(localInputToUtc(value as string | null, "America/New_York")).toBeNull();
    },
  );

  test("an unusable zone reads nothing", () => {
    expect(localInputToUtc("2025-03-09T10:00", "No/Such_Zone")).toBeNull();
  });

  test("a value written by toLocalInputValue reads back to the same minute", () => {
    for (const zone of ["America/New_York", "Europe/Berlin", "Asia/Kolkata"]) {
      const iso = "2025-06-01T09:45:00.000Z";
      expect(localInputToUtc(toLocalInputValue(iso, zone), zone)).toBe(iso);
    }
  });
});

// ---- the panel ----

const baseEvent = (extra: Partial<Event> = {}): Event => ({
  id: "e1",
  title: "Standup",
  location: "Room 4",
  start_at: "2025-03-10T14:00:00.000Z",
  end_at: "2025-03-10T14:30:00.000Z",
  all_day: false,
  calendar_id: "c1",
  overlay: { notes: "bring slides" },
  ...extra,
});

const ok: ActionResult = { ok: true };
const refused = (message: string): ActionResult => ({ ok: false, message });

const dom = domRender();
const { mount } = dom;

function panelProps(over: Partial<EventDetailPanelProps> = {}): EventDetailPanelProps {
  return {
    event: baseEvent(),
    timeZone: "America/New_York",
    writeIssue: null,
    deps: [],
    tasks: new Map(),
    onClose: vi.fn(),
    onEdit: vi.fn(async () => ok),
    onDelete: vi.fn(async () => ok),
    onNotes: vi.fn(async () => ok),
    onAttach: vi.fn(async () => {}),
    ...over,
  };
}

const q = <T extends Element = HTMLElement>(sel: string) => dom.host.querySelector<T & Element>(sel) as unknown as T | null;
const byLabel = <T extends HTMLElement = HTMLInputElement>(label: string) =>
  dom.host.querySelector(`[aria-label="${label}"]`) as T | null;
const button = (text: string) =>
  [...dom.host.querySelectorAll("button")].find((b) => b.textContent === text) ?? null;

function click(el: HTMLElement | null) {
  if (!el) throw new Error("no such element");
  act(() => el.click());
}


function blur(el: HTMLElement | null) {
  if (!el) throw new Error("no such element");
  act(() => {
    el.dispatchEvent(new FocusEvent("focusout", { bubbles: true }));
  });
}

async function flush() {
  await act(async () => {});
}


describe("EventDetailPanel head", () => {
  const startText = new Intl.DateTimeFormat(undefined, { year: "numeric", month: "numeric", day: "numeric", hour: "numeric", minute: "2-digit" }).format(new Date("2025-03-10T14:00:00.000Z"));
  test("title, start and location, close button", () => {
    const props = panelProps();
    mount(<EventDetailPanel {...props} />);
    const aside = q<HTMLElement>("aside.detail")!;
    expect(aside.getAttribute("aria-label")).toBe("Event detail");
    expect(aside.querySelector("h2")!.textContent).toBe("Standup");
    expect(aside.querySelector("p.mut")!.textContent).toBe(startText + " · Room 4");
    const close = q<HTMLButtonElement>("button.close")!;
    expect(close.getAttribute("aria-label")).toBe("Close");
    expect(close.textContent).toBe("×");
    click(close);
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });

  test("no location, no separator", () => {
    mount(<EventDetailPanel {...panelProps({ event: baseEvent({ location: null }) })} />);
    expect(q("aside p.mut")!.textContent).toBe(startText);
    expect(startText).not.toMatch(/\d:\d\d:\d\d/);
  });

  test.each<[string, Partial<Event>, string]>([
    ["its start_date", { all_day: true, start_date: "2025-03-12", start_at: "2025-03-12T00:00:00.000Z" }, new Date(2025, 2, 12).toLocaleDateString()],
    ["its start's date when it has none", { all_day: true, start_date: null, start_at: "2025-03-10T14:00:00.000Z" }, new Date("2025-03-10T14:00:00.000Z").toLocaleDateString()],
  ])("an all-day event shows %s and no time", (_name, fields, text) => {
    mount(<EventDetailPanel {...panelProps({ event: baseEvent({ location: null, ...fields }) })} />);
    expect(q("aside p.mut")!.textContent).toBe(text);
    expect(text).not.toMatch(/\d:\d\d/);
  });

  test.each<[string, Partial<Event>, string | null, string[]]>([
    [
      "a write issue",
      {},
      "Calendar said no",
      ["Couldn't save to the calendar provider: Calendar said no See Accounts to retry."],
    ],
    ["a failed push without an issue", { push_state: "failed" }, null, ["Couldn't save to the calendar provider. See Accounts to retry."]],
    ["a failed push with an empty issue", { push_state: "failed" }, "", ["Couldn't save to the calendar provider. See Accounts to retry."]],
    ["nothing wrong", {}, null, []],
    ["an empty issue alone", {}, "", []],
  ])("warning line with %s", (_name, extra, issue, lines) => {
    mount(<EventDetailPanel {...panelProps({ event: baseEvent(extra), writeIssue: issue })} />);
    expect([...dom.host.querySelectorAll("p.warn")].map((p) => p.textContent)).toEqual(lines);
  });

  test("pending and failed lines can both show", () => {
    mount(<EventDetailPanel {...panelProps({ event: baseEvent({ push_state: "pending" }), writeIssue: "x" })} />);
    const texts = [...dom.host.querySelectorAll("aside p")].map((p) => p.textContent);
    expect(texts).toContain("Syncing to the calendar…");
    expect(texts).toContain("Couldn't save to the calendar provider: x See Accounts to retry.");
  });
});

describe("EventDetailPanel edit", () => {
  test("a non-recurring event: no scope drop-downs, edit sent with all, delete with this", async () => {
    const props = panelProps();
    mount(<EventDetailPanel {...props} />);
    click(button("Delete"));
    expect(byLabel("Delete scope")).toBeNull();
    click(button("Edit"));
    expect(byLabel("Apply to")).toBeNull();
    click(button("Save"));
    await flush();
    expect(props.onEdit).toHaveBeenCalledWith(
      { title: "Standup", location: "Room 4", start_at: "2025-03-10T14:00:00.000Z", end_at: "2025-03-10T14:30:00.000Z" },
      "all",
    );
    click(button("Confirm delete"));
    await flush();
    expect(props.onDelete).toHaveBeenCalledWith("this");
  });

  test.each<[string, Partial<Event>, string]>([
    ["a series_id", { series_id: "s1" }, "this"],
    ["only a recurrence", { recurrence: "FREQ=WEEKLY" }, "all"],
  ])("an event with %s shows both drop-downs and starts with %s", (_name, extra, start) => {
    mount(<EventDetailPanel {...panelProps({ event: baseEvent(extra) })} />);
    click(button("Delete"));
    expect(byLabel<HTMLSelectElement>("Delete scope")!.value).toBe(start);
    expect([...byLabel<HTMLSelectElement>("Delete scope")!.options].map((o) => [o.value, o.text])).toEqual([
      ["this", "This event only"],
      ["following", "This and following"],
      ["all", "All events"],
    ]);
    click(button("Edit"));
    expect(byLabel<HTMLSelectElement>("Apply to")!.value).toBe(start);
    expect([...byLabel<HTMLSelectElement>("Apply to")!.options].map((o) => o.text)).toEqual([
      "This event only",
      "This and following",
      "All events in the series",
    ]);
  });

  test("one scope for edit and delete: the choice in one shows in the other and is sent by both", async () => {
    const props = panelProps({ event: baseEvent({ series_id: "s1" }) });
    mount(<EventDetailPanel {...props} />);
    click(button("Edit"));
    type(byLabel("Apply to"), "following");
    click(button("Cancel"));
    click(button("Delete"));
    expect(byLabel<HTMLSelectElement>("Delete scope")!.value).toBe("following");
    click(button("Confirm delete"));
    await flush();
    expect(props.onDelete).toHaveBeenCalledWith("following");
    type(byLabel("Delete scope"), "all");
    click(button("Edit"));
    expect(byLabel<HTMLSelectElement>("Apply to")!.value).toBe("all");
    click(button("Save"));
    await flush();
    expect((props.onEdit as ReturnType<typeof vi.fn>).mock.calls[0][1]).toBe("all");
  });

  test("an all-day event has no Starts and Ends and sends only title and location", async () => {
    const props = panelProps({ event: baseEvent({ all_day: true, location: null }) });
    mount(<EventDetailPanel {...props} />);
    click(button("Edit"));
    expect(byLabel("Starts")).toBeNull();
    expect(byLabel("Ends")).toBeNull();
    click(button("Save"));
    await flush();
    const edit = (props.onEdit as ReturnType<typeof vi.fn>).mock.calls[0][0];
    expect(Object.keys(edit).sort()).toEqual(["location", "title"]);
    // untouched location is the event's own value
    expect(edit.location).toBeNull();
  });

  test.each<[string, Partial<Event>, string | null]>([
    ["no location field", { location: undefined }, null],
    ["a null location", { location: null }, null],
    ["an empty location", { location: "" }, ""],
  ])("an untouched edit with %s still names the location on the wire", async (_name, extra, sent) => {
    const event = baseEvent();
    delete (event as Partial<Event>).location;
    const props = panelProps({ event: { ...event, ...extra } });
    mount(<EventDetailPanel {...props} />);
    click(button("Edit"));
    click(button("Save"));
    await flush();
    const wire = JSON.parse(JSON.stringify((props.onEdit as ReturnType<typeof vi.fn>).mock.calls[0][0]));
    expect(wire).toHaveProperty("location", sent);
  });

  test("blank title disables Save; blanks around a title are sent as typed", async () => {
    const props = panelProps();
    mount(<EventDetailPanel {...props} />);
    click(button("Edit"));
    type(byLabel("Event title"), "   ");
    expect(button("Save")!.disabled).toBe(true);
    type(byLabel("Event title"), "  Retro  ");
    expect(button("Save")!.disabled).toBe(false);
    type(byLabel("Location"), "");
    click(button("Save"));
    await flush();
    const edit = (props.onEdit as ReturnType<typeof vi.fn>).mock.calls[0][0];
    expect(edit.title).toBe("  Retro  ");
    expect(edit.location).toBe("");
  });

  test("Cancel keeps the typed values for the next Edit", () => {
    mount(<EventDetailPanel {...panelProps()} />);
    click(button("Edit"));
    type(byLabel("Event title"), "Typed");
    type(byLabel("Location"), "Elsewhere");
    type(byLabel("Ends"), "2025-03-10T11:15");
    click(button("Cancel"));
    expect(byLabel("Event title")).toBeNull();
    expect(q("aside h2")!.textContent).toBe("Standup");
    click(button("Edit"));
    expect(byLabel("Event title")!.value).toBe("Typed");
    expect(byLabel("Location")!.value).toBe("Elsewhere");
    expect(byLabel("Ends")!.value).toBe("2025-03-10T11:15");
  });

  test("the form is filled in the panel's zone", () => {
    mount(<EventDetailPanel {...panelProps({ timeZone: "Asia/Tokyo" })} />);
    click(button("Edit"));
    expect(byLabel("Starts")!.value).toBe("2025-03-10T23:00");
    expect(byLabel("Ends")!.value).toBe("2025-03-10T23:30");
  });

  test.each<[string, string, string, string, string]>([
    ["30 minutes later", "2025-03-10T10:00", "2025-03-10T10:30", "2025-03-10T10:30", "2025-03-10T11:00"],
    ["a day earlier", "2025-03-10T10:00", "2025-03-10T10:30", "2025-03-09T10:00", "2025-03-09T10:30"],
    // across the spring change the end moves by elapsed time: 23 hours of wall clock
    ["across a clock change", "2025-03-08T12:00", "2025-03-09T12:00", "2025-03-09T12:00", "2025-03-10T11:00"],
  ])("moving Starts %s moves Ends with it", (_name, start0, end0, start1, end1) => {
    mount(<EventDetailPanel {...panelProps()} />);
    click(button("Edit"));
    type(byLabel("Starts"), start0);
    type(byLabel("Ends"), end0);
    type(byLabel("Starts"), start1);
    expect(byLabel("Starts")!.value).toBe(start1);
    expect(byLabel("Ends")!.value).toBe(end1);
  });

  test("with Starts or Ends emptied, a later Starts change leaves Ends alone; Ends moves only itself", () => {
    mount(<EventDetailPanel {...panelProps()} />);
    click(button("Edit"));
    type(byLabel("Ends"), "");
    type(byLabel("Starts"), "2025-03-10T12:00");
    expect(byLabel("Ends")!.value).toBe("");
    type(byLabel("Ends"), "2025-03-10T13:00");
    type(byLabel("Starts"), "");
    type(byLabel("Starts"), "2025-03-10T08:00");
    expect(byLabel("Ends")!.value).toBe("2025-03-10T13:00");
    type(byLabel("Ends"), "2025-03-10T07:00");
    expect(byLabel("Starts")!.value).toBe("2025-03-10T08:00");
  });

  test("an unreadable start is sent as null and an end before the start unchanged", async () => {
    const props = panelProps();
    mount(<EventDetailPanel {...props} />);
    click(button("Edit"));
    type(byLabel("Ends"), "2025-03-10T07:00");
    type(byLabel("Starts"), "");
    click(button("Save"));
    await flush();
    const edit = (props.onEdit as ReturnType<typeof vi.fn>).mock.calls[0][0];
    expect(edit.start_at).toBeNull();
    expect(edit.end_at).toBe("2025-03-10T11:00:00.000Z");
  });

  test("a refused save keeps the form open with the message; a later success clears it and closes", async () => {
    const onEdit = vi.fn<EventDetailPanelProps["onEdit"]>().mockResolvedValueOnce(refused("Someone changed this first. Reload and try again."));
    onEdit.mockResolvedValueOnce(ok);
    mount(<EventDetailPanel {...panelProps({ onEdit })} />);
    click(button("Edit"));
    type(byLabel("Event title"), "New name");
    click(button("Save"));
    await flush();
    const alert = q<HTMLElement>('p.warn[role="alert"]')!;
    expect(alert.textContent).toBe("Someone changed this first. Reload and try again.");
    expect(byLabel("Event title")!.value).toBe("New name");
    click(button("Save"));
    await flush();
    expect(q('p[role="alert"]')).toBeNull();
    expect(byLabel("Event title")).toBeNull();
  });

  test("the zone handed at opening stays for the panel's life", async () => {
    const props = panelProps({ timeZone: "America/New_York" });
    mount(<EventDetailPanel {...props} />);
    mount(<EventDetailPanel {...props} timeZone="Europe/Berlin" event={baseEvent()} />);
    click(button("Edit"));
    expect(byLabel("Starts")!.value).toBe("2025-03-10T10:00");
    type(byLabel("Starts"), "2025-03-10T11:00");
    click(button("Save"));
    await flush();
    const edit = (props.onEdit as ReturnType<typeof vi.fn>).mock.calls[0][0];
    expect(edit.start_at).toBe("2025-03-10T15:00:00.000Z");
    expect(edit.end_at).toBe("2025-03-10T15:30:00.000Z");
  });
});

describe("EventDetailPanel delete", () => {
  test("Delete asks first; Cancel ends the confirmation", () => {
    const props = panelProps();
    mount(<EventDetailPanel {...props} />);
    expect(button("Confirm delete")).toBeNull();
    click(button("Delete"));
    expect(button("Confirm delete")!.className).toBe("danger");
    expect(button("Delete")).toBeNull();
    click(button("Cancel"));
    expect(button("Confirm delete")).toBeNull();
    expect(props.onDelete).not.toHaveBeenCalled();
  });

  test("success closes the panel; failure keeps the confirmation with the message", async () => {
    const onDelete = vi.fn<EventDetailPanelProps["onDelete"]>().mockResolvedValueOnce(refused("Request failed (500)"));
    onDelete.mockResolvedValueOnce(ok);
    const props = panelProps({ onDelete });
    mount(<EventDetailPanel {...props} />);
    click(button("Delete"));
    click(button("Confirm delete"));
    await flush();
    expect(q('p[role="alert"]')!.textContent).toBe("Request failed (500)");
    expect(button("Confirm delete")).not.toBeNull();
    expect(props.onClose).not.toHaveBeenCalled();
    click(button("Confirm delete"));
    await flush();
    expect(props.onClose).toHaveBeenCalledTimes(1);
    expect(q('p[role="alert"]')).toBeNull();
  });

  test("editing hides the delete row; a confirmation started before Edit shows again after", () => {
    mount(<EventDetailPanel {...panelProps()} />);
    click(button("Delete"));
    click(button("Edit"));
    expect(button("Confirm delete")).toBeNull();
    click(button("Cancel"));
    expect(button("Confirm delete")).not.toBeNull();
  });

  test("a result that arrives after the panel closed changes nothing", async () => {
    const late = deferred<ActionResult>();
    const props = panelProps({ onDelete: vi.fn(() => late.promise) });
    mount(<EventDetailPanel {...props} />);
    click(button("Delete"));
    click(button("Confirm delete"));
    mount(<p>gone</p>);
    late.resolve(ok);
    await flush();
    expect(props.onClose).not.toHaveBeenCalled();
  });

  test("a result that arrives after another event was selected does not reach the new panel", async () => {
    const late = deferred<ActionResult>();
    const props = panelProps({ onEdit: vi.fn(() => late.promise) });
    mount(<EventDetailPanel {...props} />);
    click(button("Edit"));
    click(button("Save"));
    mount(<EventDetailPanel {...props} event={baseEvent({ id: "e2", title: "Other" })} />);
    late.resolve(refused("Too late"));
    await flush();
    expect(q('p[role="alert"]')).toBeNull();
    expect(q("aside h2")!.textContent).toBe("Other");
  });
});

describe("EventDetailPanel fresh copies", () => {
  test("a fresh copy of the same event keeps form, scope, notes, message and confirmation", async () => {
    const onEdit = vi.fn(async () => refused("Nope"));
    const props = panelProps({ event: baseEvent({ series_id: "s1" }), onEdit });
    mount(<EventDetailPanel {...props} />);
    click(button("Delete"));
    type(byLabel("Delete scope"), "following");
    type(byLabel("Notes"), "draft notes");
    type(byLabel("Task title"), "Book room");
    type(byLabel("Lead time"), "P3D");
    click(button("Edit"));
    type(byLabel("Event title"), "Edited");
    click(button("Save"));
    await flush();

    const fresh = baseEvent({ series_id: "s1", title: "Server title", push_state: "failed", overlay: { notes: "server notes" } });
    mount(<EventDetailPanel {...props} event={fresh} />);
    expect(byLabel("Event title")!.value).toBe("Edited");
    expect(byLabel<HTMLSelectElement>("Apply to")!.value).toBe("following");
    expect(byLabel<HTMLTextAreaElement>("Notes")!.value).toBe("draft notes");
    expect(q('p[role="alert"]')!.textContent).toBe("Nope");
    expect(byLabel("Task title")!.value).toBe("Book room");
    expect(byLabel<HTMLSelectElement>("Lead time")!.value).toBe("P3D");
    click(button("Cancel"));
    // what is read from the event follows the fresh copy
    expect(q("aside h2")!.textContent).toBe("Server title");
    expect(button("Confirm delete")).not.toBeNull();
    expect([...dom.host.querySelectorAll("p.warn")].map((p) => p.textContent)).toContain(
      "Couldn't save to the calendar provider. See Accounts to retry.",
    );
  });

  test("a fresh copy that is no longer recurring hides the scope drop-downs", () => {
    const props = panelProps({ event: baseEvent({ series_id: "s1" }) });
    mount(<EventDetailPanel {...props} />);
    click(button("Delete"));
    expect(byLabel("Delete scope")).not.toBeNull();
    mount(<EventDetailPanel {...props} event={baseEvent({ series_id: null })} />);
    expect(byLabel("Delete scope")).toBeNull();
  });

  test("another event starts a new panel in its starting state", async () => {
    const onEdit = vi.fn(async () => refused("Nope"));
    const props = panelProps({ onEdit });
    mount(<EventDetailPanel {...props} />);
    type(byLabel("Notes"), "draft");
    click(button("Delete"));
    click(button("Edit"));
    type(byLabel("Event title"), "Edited");
    click(button("Save"));
    await flush();
    mount(<EventDetailPanel {...props} event={baseEvent({ id: "e2", title: "Lunch", overlay: null, series_id: "s9" })} />);
    expect(byLabel("Event title")).toBeNull();
    expect(q('p[role="alert"]')).toBeNull();
    expect(button("Confirm delete")).toBeNull();
    expect(byLabel<HTMLTextAreaElement>("Notes")!.value).toBe("");
    click(button("Delete"));
    expect(byLabel<HTMLSelectElement>("Delete scope")!.value).toBe("this");
    click(button("Edit"));
    expect(byLabel("Event title")!.value).toBe("Lunch");
  });
});

describe("EventDetailPanel notes", () => {
  test("leaving the area sends only changed text, each time it differs from the event", async () => {
    const onNotes = vi.fn(async () => ok);
    const props = panelProps({ onNotes });
    mount(<EventDetailPanel {...props} />);
    const area = byLabel<HTMLTextAreaElement>("Notes")!;
    expect(area.rows).toBe(3);
    expect(area.value).toBe("bring slides");
    blur(area);
    expect(onNotes).not.toHaveBeenCalled();
    type(area, "bring slides and cake");
    blur(area);
    blur(area);
    await flush();
    expect(onNotes.mock.calls).toEqual([["bring slides and cake"], ["bring slides and cake"]]);
    // the fresh copy carries the saved text: leaving again sends nothing
    mount(<EventDetailPanel {...props} event={baseEvent({ overlay: { notes: "bring slides and cake" } })} />);
    blur(byLabel("Notes"));
    expect(onNotes).toHaveBeenCalledTimes(2);
  });

  test("no overlay counts as empty notes; a failed save shows its message, a success clears it", async () => {
    const onNotes = vi.fn<EventDetailPanelProps["onNotes"]>().mockResolvedValueOnce(refused("Request failed (503)"));
    onNotes.mockResolvedValueOnce(ok);
    mount(<EventDetailPanel {...panelProps({ onNotes, event: baseEvent({ overlay: null }) })} />);
    const area = byLabel<HTMLTextAreaElement>("Notes")!;
    expect(area.value).toBe("");
    blur(area);
    expect(onNotes).not.toHaveBeenCalled();
    type(area, "x");
    blur(area);
    await flush();
    expect(q('p[role="alert"]')!.textContent).toBe("Request failed (503)");
    blur(area);
    await flush();
    expect(q('p[role="alert"]')).toBeNull();
  });
});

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
    expect(onAttach).toHaveBeenLastCalledWith({ anchorEventId: "e1", title: "Pack bag", leadTime: "P1D", nag: "daily-until-done" });
    expect(byLabel("Task title")!.value).toBe("");

    type(byLabel("Task title"), "Print tickets");
    act(() => {
      byLabel("Task title")!.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    });
    expect(onAttach).toHaveBeenLastCalledWith({ anchorEventId: "e1", title: "Print tickets", leadTime: "P1D", nag: "daily-until-done" });
    expect(byLabel("Task title")!.value).toBe("");
    expect(byLabel<HTMLSelectElement>("Lead time")!.value).toBe("P1D");
    expect(byLabel<HTMLSelectElement>("Nag")!.value).toBe("daily-until-done");
    expect(onAttach).toHaveBeenCalledTimes(2);
  });

  test.each<[string, () => Promise<ActionResult | void>, string | null]>([
    ["succeeds", async () => ok, null],
    ["resolves with nothing", async () => {}, null],
    ["is refused", async () => refused("This calendar is read-only in Rizori."), "Task not attached: This calendar is read-only in Rizori."],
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
