// @vitest-environment jsdom
// The event panel: its head, deleting, fresh copies of the event and the notes.
import { describe, expect, test, vi } from "vitest";
import type { Event } from "../data/types";
import { EventDetailPanel, type ActionResult, type EventDetailPanelProps } from "./event-detail";
import { deferred, setFieldValue as type } from "../../testing/dom-render";
import {
  baseEvent,
  blur,
  button,
  byLabel,
  click,
  dom,
  flush,
  mount,
  ok,
  panelProps,
  q,
  refused,
} from "./event-detail-test-helpers";

describe("EventDetailPanel head", () => {
  const startText = new Intl.DateTimeFormat(undefined, {
    year: "numeric",
    month: "numeric",
    day: "numeric",
    hour: "numeric",
    minute: "2-digit",
  }).format(new Date("2025-03-10T14:00:00.000Z"));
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
    [
      "its start_date",
      { all_day: true, start_date: "2025-03-12", start_at: "2025-03-12T00:00:00.000Z" },
      new Date(2025, 2, 12).toLocaleDateString(),
    ],
    [
      "its start's date when it has none",
      { all_day: true, start_date: null, start_at: "2025-03-10T14:00:00.000Z" },
      new Date("2025-03-10T14:00:00.000Z").toLocaleDateString(),
    ],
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
    [
      "a failed push without an issue",
      { push_state: "failed" },
      null,
      ["Couldn't save to the calendar provider. See Accounts to retry."],
    ],
    [
      "a failed push with an empty issue",
      { push_state: "failed" },
      "",
      ["Couldn't save to the calendar provider. See Accounts to retry."],
    ],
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

    const fresh = baseEvent({
      series_id: "s1",
      title: "Server title",
      push_state: "failed",
      overlay: { notes: "server notes" },
    });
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
    mount(
      <EventDetailPanel {...props} event={baseEvent({ id: "e2", title: "Lunch", overlay: null, series_id: "s9" })} />,
    );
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
