// One React root in jsdom per test file: mounted on first use, unmounted and removed after each test.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach } from "vitest";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

export interface DomRender {
  /** Renders into the root (made on first use, on the current host); answers the host. */
  mount(node: ReactNode): HTMLElement;
  /** The same inside an async act, for trees whose effects start promises. */
  mountAsync(node: ReactNode): Promise<HTMLElement>;
  /** Unmounts the root but keeps the host, so a test can look at what is left; the next mount starts a new root. */
  unmount(): void;
  /** The element the root renders into (made and attached to the body on first use). */
  readonly host: HTMLElement;
}

/** Call once at the top of a jsdom test file; registers the clean-up after each test. */
export function domRender(): DomRender {
  let root: Root | null = null;
  let host: HTMLElement | null = null;

  const ensureHost = () => {
    if (!host) {
      host = document.createElement("div");
      document.body.appendChild(host);
    }
    return host;
  };
  const unmount = () => {
    const r = root;
    root = null;
    if (r) act(() => r.unmount());
  };

  afterEach(() => {
    unmount();
    host?.remove();
    host = null;
  });

  const ensureRoot = () => (root ??= createRoot(ensureHost()));

  return {
    mount(node) {
      const r = ensureRoot();
      act(() => r.render(node));
      return ensureHost();
    },
    async mountAsync(node) {
      const r = ensureRoot();
      await act(async () => r.render(node));
      return ensureHost();
    },
    unmount,
    get host() {
      return ensureHost();
    },
  };
}

/** A promise with its settlers at hand, for an answer the test gives when it chooses. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
}

/**
 * Sets a field's value as typing does, inside act: through its prototype's setter (React ignores a
 * plain assignment), then the event React listens for ("change" on a select, "input" otherwise).
 */
export function setFieldValue(el: HTMLElement | null, value: string) {
  if (!el) throw new Error("no such element");
  const proto =
    el instanceof HTMLTextAreaElement
      ? HTMLTextAreaElement.prototype
      : el instanceof HTMLSelectElement
        ? HTMLSelectElement.prototype
        : HTMLInputElement.prototype;
  act(() => {
    Object.getOwnPropertyDescriptor(proto, "value")!.set!.call(el, value);
    el.dispatchEvent(new window.Event(el instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  });
}
