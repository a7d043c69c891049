// An event deleted on another screen while its panel is shown: the panel closes, and one line
// says so, holding what was typed there so that it can be copied.
import { useEffect, useLayoutEffect, useRef, type RefObject } from "react";
import type { PanelGuard, TypedValue } from "../agenda/event-detail";
import type { EntityMaps, SyncStatus } from "../data/replica-store";
import type { Event } from "../data/types";
import { AN_EVENT, textOf } from "../ui/record-guards";
import { focusDropped } from "./frame-focus";

export interface GoneEvent {
  title: string;
  typed: TypedValue[];
  /** The focus was in the panel (or its question): the line takes it. */
  focus: boolean;
}

interface Watch {
  selected: Event | null;
  /** The replica's maps; a new record after every change (the maps themselves change in place). */
  entities: EntityMaps;
  status: SyncStatus;
  /** Events this frame's own panel deleted: their leaving the replica is no news. */
  ownDeletes: RefObject<Set<string>>;
  /** The shown panel's guard; null while no panel is shown. */
  panel: RefObject<PanelGuard | null>;
  /** Closes the panel; with the line to show, or null when no panel was shown (nothing was typed). */
  closed: (line: GoneEvent | null) => void;
}

/**
 * Watches the selected event in the replica. Looked at only once a pull is complete, so that a
 * feed read again from its start (which empties the replica first) does not count as a deletion.
 */
export function useDeletedElsewhere({ selected, entities, status, ownDeletes, panel, closed }: Watch): void {
  const seen = useRef<string | null>(null);
  const latest = useRef(closed);
  latest.current = closed;
  useEffect(() => {
    if (selected === null) {
      seen.current = null;
      return;
    }
    const id = selected.id;
    if (entities.event.has(id)) {
      seen.current = id;
      return;
    }
    if (seen.current !== id || status !== "live" || ownDeletes.current.has(id)) return;
    seen.current = null;
    const shown = panel.current;
    if (shown === null) return latest.current(null);
    const active = document.activeElement;
    const typed = shown.unsaved() ?? [];
    shown.takeUnsentNotes();
    const notes = shown.typedNotes();
    if (notes !== null) typed.push({ label: "Notes", value: notes });
    latest.current({
      title: textOf(selected.title, AN_EVENT),
      typed,
      focus: focusDropped() || (active instanceof Element && active.closest(".detail, [role=alertdialog]") !== null),
    });
  }, [selected, entities, status, ownDeletes, panel]);
}

/** The line, in the main area above the view; a click on a value selects all of it. */
export function DeletedEventLine({ gone, onDismiss }: { gone: GoneEvent; onDismiss: () => void }) {
  const line = useRef<HTMLParagraphElement>(null);
  useLayoutEffect(() => {
    if (gone.focus) line.current?.focus();
  }, [gone]);
  return (
    <p className="warn write-error gone" role="alert" tabIndex={-1} ref={line}>
      {"This event was deleted."}
      <span className="mut">{` “${gone.title}”`}</span>
      {gone.typed.length > 0 ? " Not saved: " : null}
      {gone.typed.map((t, i) => (
        <span key={t.label}>
          {(i > 0 ? " · " : "") + t.label + ": "}
          <span className="typed">{t.value}</span>
        </span>
      ))}{" "}
      <button type="button" aria-label="Close the message" onClick={onDismiss}>
        ×
      </button>
    </p>
  );
}
