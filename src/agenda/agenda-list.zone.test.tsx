// @vitest-environment jsdom
// Runs only with the process zone set west of UTC: TZ=America/Los_Angeles (en-US locale).
// There an evening event's UTC text already carries the next day's date.
import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, test } from "vitest";
import type { Event } from "../data/types";
import { AgendaList, agendaDayKey, dayHeading, formatEventTime, groupAgenda } from "./agenda-list";
import { EventDetailPanel, eventTimeLabel } from "./event-detail";
import { shortDateLabel } from "./task-list";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const opts = Intl.DateTimeFormat().resolvedOptions();
const inLosAngeles = opts.timeZone === "America/Los_Angeles" && opts.locale === "en-US";

const plain = (s: string) => s.replace(/\s/g, " ");

function ev(id: string, start_at: string, extra: Partial<Event> = {}): Event {
  return { id, title: id, start_at, all_day: false, calendar_id: "c1", ...extra };
}

describe.skipIf(!inLosAngeles)("in America/Los_Angeles", () => {
  test.each<[string, Event, string]>([
    ["an evening event whose UTC date is the next day", ev("a", "2025-03-11T03:30:00.000Z"), "2025-03-10"],
    ["a morning event", ev("b", "2025-03-10T16:00:00.000Z"), "2025-03-10"],
    ["an instant written with another offset", ev("c", "2025-03-10T23:30:00-04:00"), "2025-03-10"],
    ["late evening before the spring change", ev("d", "2025-03-09T07:30:00.000Z"), "2025-03-08"],
    ["early morning after the spring change", ev("e", "2025-03-09T10:30:00.000Z"), "2025-03-09"],
    ["the repeated hour of the autumn change", ev("f", "2025-11-02T09:30:00.000Z"), "2025-11-02"],
    [
      "all-day with start_date",
      ev("g", "2025-03-11T00:00:00.000Z", { all_day: true, start_date: "2025-03-11" }),
      "2025-03-11",
    ],
    [
      "all-day without start_date",
      ev("h", "2025-03-11T00:00:00.000Z", { all_day: true, start_date: null }),
      "2025-03-10",
    ],
  ])("day key of %s", (_name, event, key) => {
    expect(agendaDayKey(event)).toBe(key);
  });

  test("evening and morning events of one local day share one section with matching times", () => {
    const sections = groupAgenda([
      ev("evening", "2025-03-11T03:30:00.000Z"),
      ev("morning", "2025-03-10T16:00:00.000Z"),
      ev("next", "2025-03-11T17:00:00.000Z"),
    ]);
    expect(sections.map((s) => [s.key, s.events.map((e) => e.id)])).toEqual([
      ["2025-03-10", ["morning", "evening"]],
      ["2025-03-11", ["next"]],
    ]);
    expect(plain(formatEventTime(sections[0].events[1]))).toBe("08:30 PM");
  });

  test.each([
    ["2025-03-10", "Monday, Mar 10"],
    ["2025-11-02", "Sunday, Nov 2"],
    ["2025-03-09", "Sunday, Mar 9"],
  ])("heading of %s is read at local noon", (key, heading) => {
    expect(dayHeading(key)).toBe(heading);
  });

  test("the rendered agenda puts the evening event under its local day", () => {
    const host = document.createElement("div");
    const root = createRoot(host);
    act(() =>
      root.render(
        <AgendaList
          events={[ev("Dinner", "2025-03-11T03:30:00.000Z"), ev("Breakfast", "2025-03-10T16:00:00.000Z")]}
          calendars={new Map()}
          onSelect={() => {}}
        />,
      ),
    );
    const sections = [...host.querySelectorAll(".agenda section")];
    expect(sections).toHaveLength(1);
    expect(sections[0].querySelector("h3")!.textContent).toBe("Monday, Mar 10");
    expect([...sections[0].querySelectorAll("li")].map((li) => plain(li.textContent!))).toEqual([
      "09:00 AMBreakfast",
      "08:30 PMDinner",
    ]);
    act(() => root.unmount());
  });

  test.each<[string, unknown, string]>([
    ["an instant", { dateTime: "2025-03-11T03:30:00Z" }, "Mon, Mar 10, 8:30 PM"],
    ["a floating wall time", { dateTime: "2025-03-10T20:30:00", timeZone: "Europe/Paris" }, "Mon, Mar 10, 8:30 PM"],
    ["a date read at local noon", { date: "2025-03-10" }, "Mon, Mar 10"],
  ])("eventTimeLabel of %s", (_name, value, label) => {
    expect(plain(eventTimeLabel(value))).toBe(label);
  });

  test("shortDateLabel reads the local day", () => {
    expect(shortDateLabel("2025-03-11T03:30:00.000Z")).toBe("Mar 10");
  });

  test("the event panel shows local start and due dates", () => {
    const host = document.createElement("div");
    const root = createRoot(host);
    const event = ev("Dinner", "2025-03-11T03:30:00.000Z", { end_at: "2025-03-11T05:00:00.000Z" });
    act(() =>
      root.render(
        <EventDetailPanel
          event={event}
          timeZone="America/Los_Angeles"
          writeIssue={null}
          deps={[
            {
              id: "d",
              dependent_task_id: "t",
              anchor: { type: "event", event_id: event.id },
              lead_time: "P1D",
              deadline: "2025-03-10T03:30:00.000Z",
            },
          ]}
          tasks={new Map()}
          onClose={() => {}}
          onEdit={async () => ({ ok: true })}
          onDelete={async () => ({ ok: true })}
          onNotes={async () => ({ ok: true })}
          onAttach={() => {}}
        />,
      ),
    );
    expect(plain(host.querySelector("aside p.mut")!.textContent!)).toBe("3/10/2025, 8:30 PM");
    expect(host.querySelector(".deplist .mut")!.textContent).toBe("1 day before · due 3/9/2025");
    act(() => root.unmount());
  });
});
