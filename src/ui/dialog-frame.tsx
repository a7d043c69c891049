// The frame both dialogs share: a scrim that closes on a click outside the box, the box that keeps
// Tab inside and closes on Escape, and the same frame for a dialog that failed to show.
import { useRef, type ReactNode, type RefObject } from "react";
import { dialogKeys, useDialogFocus } from "./modal-focus";

export interface DialogFrameProps {
  label: string;
  onClose: () => void;
  /** The box, for a dialog that moves the focus into it (`useDialogFocus`). */
  box?: RefObject<HTMLDivElement | null>;
  /** "alertdialog" for a question that must be answered. */
  role?: "dialog" | "alertdialog";
  /** Further classes of the box. */
  boxClass?: string;
  children?: ReactNode;
}

export function DialogFrame({ label, onClose, box, role = "dialog", boxClass, children }: DialogFrameProps) {
  const own = useRef<HTMLDivElement>(null);
  const ref = box ?? own;
  return (
    <div
      className="qa-overlay"
      role={role}
      aria-modal="true"
      aria-label={label}
      onClick={onClose}
      onKeyDown={(e) => dialogKeys(e, ref.current, onClose)}
    >
      <div className={boxClass ? `qa ${boxClass}` : "qa"} ref={ref} onClick={(e) => e.stopPropagation()}>
        {children}
      </div>
    </div>
  );
}

/** A dialog's place when it failed: the same frame, the line, and a way out. */
export function DialogFailure({ label, line, onClose }: { label: string; line: string; onClose: () => void }) {
  // The failed dialog took the focus with it: the way out takes it, and gives it back on closing.
  const box = useRef<HTMLDivElement>(null);
  const close = useRef<HTMLButtonElement>(null);
  useDialogFocus(true, close, box);
  return (
    <DialogFrame label={label} onClose={onClose} box={box}>
      <p className="warn" role="alert">
        {line}
      </p>
      <div className="row">
        <button type="button" ref={close} onClick={onClose}>
          Close
        </button>
      </div>
    </DialogFrame>
  );
}
