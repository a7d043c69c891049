// A control whose action may take its own row away (a ticked task, a deleted rule, a settled
// change): once the row has gone with the focus in it, the same control of the row beside it
// takes the focus (else the view's heading), so that the focus never falls to the page. A row
// that stays with the control replaced gives the focus to the control in its place.
const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** A row that stays may be kept as long as its write takes; past this the watch ends. */
const WATCH_MS = 60_000;

let watching: (() => void) | null = null;

function focusables(row: Element): HTMLElement[] {
  return [...row.querySelectorAll<HTMLElement>(FOCUSABLE)];
}

function siblings(row: Element, step: "nextElementSibling" | "previousElementSibling"): Element[] {
  const out: Element[] = [];
  for (let n = row[step]; n !== null; n = n[step]) out.push(n);
  return out;
}

/** Watches `control` (called as its action starts) until its row goes away or stays put. */
export function keepFocusNear(control: HTMLElement, rowSelector = "li"): void {
  watching?.();
  const row = control.closest(rowSelector);
  const root = control.closest("main") ?? control.ownerDocument.body;
  if (row === null) return;
  const slot = focusables(row).indexOf(control);
  // Nearest first: the rows after it, then the ones before it.
  const nearby = [...siblings(row, "nextElementSibling"), ...siblings(row, "previousElementSibling")];

  const place = () => {
    const active = control.ownerDocument.activeElement;
    // The focus went somewhere on purpose meanwhile: leave it there.
    if (active !== null && active !== control.ownerDocument.body) return;
    for (const other of [row, ...nearby]) {
      if (!other.isConnected) continue;
      const items = focusables(other);
      const target = items[slot] ?? items[0];
      if (target) return target.focus();
    }
    root.querySelector<HTMLElement>(":scope > h1")?.focus();
  };

  const observer = new MutationObserver(() => {
    if (control.isConnected) return;
    stop();
    place();
  });
  const timer = setTimeout(() => stop(), WATCH_MS);
  const stop = () => {
    observer.disconnect();
    clearTimeout(timer);
    if (watching === stop) watching = null;
  };
  observer.observe(root, { childList: true, subtree: true });
  watching = stop;
}
