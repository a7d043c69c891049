// @vitest-environment jsdom
// The event panel's edit form.
import { describe, expect, test, vi } from "vitest";
import type { Event } from "../data/types";
import { EventDetailPanel, type EventDetailPanelProps } from "./event-detail";
import { setFieldValue as type } from "../../testing/dom-render";
import {
  baseEvent,
  button,
  byLabel,
  click,
  flush,
  mount,
  ok,
  panelProps,
  q,
  refused,
} from "./event-detail-test-helpers";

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
      {
        title: "Standup",
        location: "Room 4",
        start_at: "2025-03-10T14:00:00.000Z",
        end_at: "2025-03-10T14:30:00.000Z",
      },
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
    const onEdit = vi
      .fn<EventDetailPanelProps["onEdit"]>()
      .mockResolvedValueOnce(refused("Someone changed this first. Reload and try again."));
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
