// The last line of defence around a view or a dialog: a render error there shows a short line in
// its place instead of unmounting the whole frame, so the navigation and sign-out stay usable.
import { Component, useLayoutEffect, useRef, type ReactNode } from "react";
import { errorText } from "../ui/failure-text";

interface ViewBoundaryProps {
  children?: ReactNode;
  /** What failed, for the line: "view", "panel", "dialog". */
  what?: string;
  /** Any change of these values gives the children a new chance (a new record set, the dialog reopened). */
  resetKeys?: readonly unknown[];
  /** Shown instead of the plain line, for a place that needs its own frame (the panel, a dialog). */
  fallback?: (line: string) => ReactNode;
}

interface State {
  error: { message: string } | null;
}

function failureLine(what: string, message: string): string {
  return `This ${what} failed to show: ${message}`;
}

function sameKeys(a: readonly unknown[] | undefined, b: readonly unknown[] | undefined): boolean {
  if (a === b) return true;
  if (!a || !b || a.length !== b.length) return false;
  return a.every((v, i) => Object.is(v, b[i]));
}

export class ViewBoundary extends Component<ViewBoundaryProps, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: { message: errorText(error) } };
  }

  componentDidUpdate(prev: ViewBoundaryProps): void {
    if (this.state.error !== null && !sameKeys(prev.resetKeys, this.props.resetKeys)) this.setState({ error: null });
  }

  render(): ReactNode {
    const { error } = this.state;
    if (error === null) return this.props.children;
    const line = failureLine(this.props.what ?? "view", error.message);
    if (this.props.fallback) return this.props.fallback(line);
    return (
      <p className="warn" role="alert">
        {line}
      </p>
    );
  }
}

/** The event panel's place when it failed: the panel's frame with its close button. */
export function PanelFailure({ line, onClose }: { line: string; onClose: () => void }) {
  // A panel that failed while it held the focus dropped it on the page: its close button takes it.
  const close = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => {
    const active = document.activeElement;
    if (active === null || active === document.body) close.current?.focus();
  }, []);
  return (
    <aside className="detail" aria-label="Event detail">
      <div className="head">
        <button type="button" className="close" aria-label="Close" ref={close} onClick={onClose}>
          ×
        </button>
      </div>
      <p className="warn" role="alert">
        {line}
      </p>
    </aside>
  );
}
