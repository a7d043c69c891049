// Keyboard behaviour shared by the two dialogs: the focus moves in when one opens, stays inside
// while it is open, and goes back to where it was when it closes; Escape closes from anywhere inside.
import { useLayoutEffect, type KeyboardEvent, type RefObject } from "react";

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function focusables(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(FOCUSABLE)];
}

/**
 * While `open`: focuses `field`, and on closing hands the focus back to the element that had it
 * when the dialog opened, unless the focus has meanwhile gone somewhere else on purpose.
 */
export function useDialogFocus(
  open: boolean,
  field: RefObject<HTMLElement | null>,
  box: RefObject<HTMLElement | null>,
): void {
  useLayoutEffect(() => {
    if (!open) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const dialog = box.current;
    field.current?.focus();
    return () => {
      const now = document.activeElement;
      const lost = now === null || now === document.body || (dialog !== null && dialog.contains(now));
      if (lost && opener && opener.isConnected && opener !== document.body) opener.focus();
    };
  }, [open, field, box]);
}

/** The dialog's own keys: Escape closes it, Tab and Shift+Tab go round inside it. */
export function dialogKeys(e: KeyboardEvent<HTMLElement>, box: HTMLElement | null, onClose: () => void): void {
  if (e.key === "Escape") {
    e.preventDefault();
    e.stopPropagation();
    onClose();
    return;
  }
  if (e.key !== "Tab" || box === null) return;
  const items = focusables(box);
  if (items.length === 0) {
    e.preventDefault();
    return;
  }
  const first = items[0];
  const last = items[items.length - 1];
  const active = document.activeElement;
  const inside = active instanceof Node && box.contains(active);
  if (e.shiftKey && (!inside || active === first)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (!inside || active === last)) {
    e.preventDefault();
    first.focus();
  }
}
