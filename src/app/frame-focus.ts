// Where the frame puts the focus when the control that had it went away: the agenda row of a
// closed panel (or the row beside it once its event is deleted), else the view's heading.
function agendaRows(app: HTMLElement | null): HTMLElement[] {
  return app ? [...app.querySelectorAll<HTMLElement>(".agenda [data-event-id]")] : [];
}

/** The view's heading, which shows while it has the focus. */
export function viewHeading(app: HTMLElement | null): HTMLElement | null {
  return app?.querySelector<HTMLElement>("main > h1") ?? null;
}

/** Whether the focus was dropped on the page (its control went away) rather than put somewhere. */
export function focusDropped(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body;
}

/** The agenda row after an event's own row (else the one before): where the focus goes once it is deleted. */
export function neighbourRow(app: HTMLElement | null, eventId: string): string | null {
  const rows = agendaRows(app);
  const at = rows.findIndex((li) => li.dataset.eventId === eventId);
  if (at < 0) return null;
  return (rows[at + 1] ?? rows[at - 1])?.dataset.eventId ?? null;
}

export interface ClosedPanel {
  eventId: string;
  /** The row to focus instead, when the event itself was deleted. */
  instead?: string | null;
}

/** After the panel closes: its agenda row (or, the event deleted, the row beside it), else the view's heading. */
export function focusAfterPanel(app: HTMLElement | null, closed: ClosedPanel): void {
  if (!app) return;
  const wanted = closed.instead !== undefined ? closed.instead : closed.eventId;
  const row = wanted === null ? undefined : agendaRows(app).find((li) => li.dataset.eventId === wanted);
  (row ?? viewHeading(app))?.focus();
}
