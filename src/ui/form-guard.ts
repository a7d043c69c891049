// A view's form tells the frame whether leaving the view would throw typed values away, so that
// the frame can ask first, as it does for the event panel's edit form.
import { useLayoutEffect, useRef, type RefObject } from "react";

export interface FormGuard {
  /** Whether the form holds values the user typed and did not send. */
  unsaved(): boolean;
}

export type FormGuardSlot = RefObject<FormGuard | null>;

/** Puts this view's guard in the frame's slot while the view is shown; `unsaved` is read when asked. */
export function useFormGuard(slot: FormGuardSlot | undefined, unsaved: () => boolean): void {
  const latest = useRef(unsaved);
  latest.current = unsaved;
  useLayoutEffect(() => {
    if (!slot) return;
    const guard: FormGuard = { unsaved: () => latest.current() };
    slot.current = guard;
    return () => {
      if (slot.current === guard) slot.current = null;
    };
  }, [slot]);
}
