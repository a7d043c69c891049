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
