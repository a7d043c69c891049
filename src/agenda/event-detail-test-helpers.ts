// Shared by the event panel's test files: an event, the panel's props and the ways to reach into it.
import { act } from "react";
import { vi } from "vitest";
import type { Event } from "../data/types";
import type { ActionResult, EventDetailPanelProps } from "./event-detail";
import { domRender } from "../../testing/dom-render";

export const baseEvent = (extra: Partial<Event> = {}): Event => ({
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

export const ok: ActionResult = { ok: true };
export const refused = (message: string): ActionResult => ({ ok: false, message });

// Made here, so every file that uses these helpers gets its root and the clean-up after each test.
export const dom = domRender();
export const { mount } = dom;

export function panelProps(over: Partial<EventDetailPanelProps> = {}): EventDetailPanelProps {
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

export const q = <T extends Element = HTMLElement>(sel: string) =>
  dom.host.querySelector<T & Element>(sel) as unknown as T | null;
export const byLabel = <T extends HTMLElement = HTMLInputElement>(label: string) =>
  dom.host.querySelector(`[aria-label="${label}"]`) as T | null;
export const button = (text: string) =>
  [...dom.host.querySelectorAll("button")].find((b) => b.textContent === text) ?? null;

export function click(el: HTMLElement | null) {
  if (!el) throw new Error("no such element");
  act(() => el.click());
}

export function blur(el: HTMLElement | null) {
  if (!el) throw new Error("no such element");
  act(() => {
    el.dispatchEvent(new FocusEvent("focusout", { bubbles: true }));
  });
}

export async function flush() {
  await act(async () => {});
}
