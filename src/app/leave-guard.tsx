// Every way of closing the event panel or leaving a view goes through one guard: while the panel's
// edit form or the view's form holds typed values, the user is asked "Discard changes?" first;
// "Keep editing" goes back to the form as it was.
import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import type { PanelGuard } from "../agenda/event-detail";
import type { FormGuard } from "../ui/form-guard";
import { DialogFrame } from "../ui/dialog-frame";
import { useDialogFocus } from "../ui/modal-focus";

export interface LeaveGuard {
  /** The shown panel's guard, set by the panel itself; null while no panel is shown. */
  panel: RefObject<PanelGuard | null>;
  /** The shown view's form guard, set by the view; null for a view without a form. */
  form: RefObject<FormGuard | null>;
  /** Runs `leave` at once when closing loses nothing typed; otherwise asks, and runs it on "Discard". */
  request(leave: () => void): void;
  /** Whether the question is being asked. */
  asking: boolean;
  discard(): void;
  keep(): void;
  /** Forgets the question without leaving, when the panel went away by itself. */
  drop(): void;
}

/**
 * `beforeLeave` sees the panel just before it is closed (to send notes typed there); `refocusForm`
 * takes the focus back into the view's form after "Keep editing".
 */
export function useLeaveGuard(
  beforeLeave: (panel: PanelGuard) => void,
  refocusForm: () => void = () => {},
): LeaveGuard {
  const panel = useRef<PanelGuard | null>(null);
  const form = useRef<FormGuard | null>(null);
  const pending = useRef<(() => void) | null>(null);
  const asker = useRef<"panel" | "form">("panel");
  const [asking, setAsking] = useState(false);
  const [refocus, setRefocus] = useState(0);
  const before = useRef(beforeLeave);
  before.current = beforeLeave;
  const refocusFormRef = useRef(refocusForm);
  refocusFormRef.current = refocusForm;

  const go = useCallback((leave: () => void) => {
    if (panel.current) before.current(panel.current);
    leave();
  }, []);
  const request = useCallback(
    (leave: () => void) => {
      const from = panel.current?.unsaved() ? "panel" : form.current?.unsaved() ? "form" : null;
      if (from === null) return go(leave);
      asker.current = from;
      pending.current = leave;
      setAsking(true);
    },
    [go],
  );
  const discard = useCallback(() => {
    const leave = pending.current;
    pending.current = null;
    setAsking(false);
    if (leave) go(leave);
  }, [go]);
  const keep = useCallback(() => {
    pending.current = null;
    setAsking(false);
    setRefocus((n) => n + 1);
  }, []);
  const drop = useCallback(() => {
    pending.current = null;
    setAsking(false);
  }, []);

  // After the question has gone, so that its own focus hand-back comes first.
  useEffect(() => {
    if (refocus === 0) return;
    if (asker.current === "panel") panel.current?.refocus();
    else refocusFormRef.current();
  }, [refocus]);

  return { panel, form, request, asking, discard, keep, drop };
}

const DISCARD_QUESTION = "Discard changes?";

/** Whether leaving the page now would lose typed work: the panel's form or notes, or the view's form. */
export function losesTypedWork(guard: Pick<LeaveGuard, "panel" | "form">): boolean {
  const panel = guard.panel.current;
  return (
    (panel !== null && (panel.unsaved() !== null || panel.unsentNotes() !== null)) || !!guard.form.current?.unsaved()
  );
}

/**
 * Closing the window or the tab, or reloading, while `losesWork` says typed work would be lost:
 * the page asks the engine to ask the user first (the desktop shell asks "Discard changes?" in a
 * dialog of its own).
 */
export function useUnloadGuard(losesWork: () => boolean): void {
  const latest = useRef(losesWork);
  latest.current = losesWork;
  useEffect(() => {
    const ask = (e: BeforeUnloadEvent) => {
      if (!latest.current()) return;
      e.preventDefault();
      // Some engines ask only when a text is set; none shows it.
      e.returnValue = DISCARD_QUESTION;
    };
    window.addEventListener("beforeunload", ask);
    return () => window.removeEventListener("beforeunload", ask);
  }, []);
}

/** The question, modal: "Keep editing" has the focus, Escape and a click beside the box keep editing. */
export function DiscardDialog({ onDiscard, onKeep }: { onDiscard: () => void; onKeep: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  const keepButton = useRef<HTMLButtonElement>(null);
  useDialogFocus(true, keepButton, box);
  return (
    <DialogFrame label={DISCARD_QUESTION} role="alertdialog" boxClass="confirm" onClose={onKeep} box={box}>
      <p>{DISCARD_QUESTION}</p>
      <div className="row">
        <button type="button" className="danger" onClick={onDiscard}>
          Discard
        </button>
        <button type="button" ref={keepButton} onClick={onKeep}>
          Keep editing
        </button>
      </div>
    </DialogFrame>
  );
}
