// A fake of the web-view host's bridge, installed into a page before its scripts run. It records
// every native command, answers from a small table, and lets a test emit a deep link or a hotkey press.
// The function below runs inside the page: it must not refer to anything outside itself.

export interface FakeHostOptions {
  /** Stored session written once per tab (a reload keeps what the page itself stored). */
  session?: { token?: string; url?: string; extra?: Record<string, string> } | null;
  /** Commands that reject, with their error text. */
  refuse?: Record<string, string>;
  /** Milliseconds before `plugin:global-shortcut|register` and `plugin:event|listen` answer. */
  subscribeDelayMs?: number;
  /** Whether launch at login starts enabled. */
  autostart?: boolean;
}

export interface HostCall {
  command: string;
  args: any;
  at: number;
}

export interface FetchCall {
  method: string;
  url: string;
  at: number;
}

export interface FakeHostState {
  calls: HostCall[];
  fetches: FetchCall[];
  listeners: Array<{ id: number; event: string; handler: number }>;
  shortcuts: Array<{ accelerator: string; channel: number }>;
  liveCallbacks: number[];
  /** Every distinct text the status line (`.status`) showed, in order. */
  statusHistory: string[];
}

export function installFakeHost(options: FakeHostOptions): void {
  const w = window as any;
  const opts = options ?? {};
  if (opts.session && !sessionStorage.getItem("__fakeHostSeeded")) {
    sessionStorage.setItem("__fakeHostSeeded", "1");
    if (opts.session.token !== undefined) localStorage.setItem("rizori.token", opts.session.token);
    if (opts.session.url !== undefined) localStorage.setItem("rizori.url", opts.session.url);
    for (const [k, v] of Object.entries(opts.session.extra ?? {})) localStorage.setItem(k, v);
  }

  const calls: HostCall[] = [];
  const fetches: FetchCall[] = [];
  const callbacks = new Map<number, (payload: unknown) => void>();
  const listeners: Array<{ id: number; event: string; handler: number }> = [];
  const shortcuts: Array<{ accelerator: string; channel: number; next: number }> = [];
  let nextCallback = 1;
  let nextListener = 1;
  let autostart = opts.autostart === true;

  const serialise = (value: unknown): unknown =>
    JSON.parse(
      JSON.stringify(value, function (this: any, _key, v) {
        if (v && typeof v === "object" && typeof v.__ipcSerialize__ === "function") return v.__ipcSerialize__();
        return v;
      }),
    );
  const later = (ms: number | undefined) => new Promise((r) => setTimeout(r, ms ?? 0));

  const handlers: Record<string, (args: any) => unknown> = {
    "plugin:event|listen": (args) => {
      const id = nextListener++;
      listeners.push({ id, event: args.event, handler: args.handler });
      return id;
    },
    "plugin:event|unlisten": (args) => {
      const i = listeners.findIndex((l) => l.id === args.eventId && l.event === args.event);
      if (i >= 0) listeners.splice(i, 1);
    },
    "plugin:global-shortcut|register": (args) => {
      const channel = Number(String(args.handler).replace("__CHANNEL__:", ""));
      for (const accelerator of args.shortcuts) shortcuts.push({ accelerator, channel, next: 0 });
    },
    "plugin:global-shortcut|unregister": (args) => {
      for (const accelerator of args.shortcuts) {
        const i = shortcuts.findIndex((s) => s.accelerator === accelerator);
        if (i >= 0) shortcuts.splice(i, 1);
      }
    },
    "plugin:autostart|is_enabled": () => autostart,
    "plugin:autostart|enable": () => void (autostart = true),
    "plugin:autostart|disable": () => void (autostart = false),
    "plugin:notification|is_permission_granted": () => true,
  };

  w.nativeIpc = {
    async invoke(command: string, args: unknown) {
      const recorded = serialise(args ?? {}) as any;
      calls.push({ command, args: recorded, at: performance.now() });
      if (command === "plugin:global-shortcut|register" || command === "plugin:event|listen") {
        await later(opts.subscribeDelayMs);
      }
      const refusal = opts.refuse?.[command];
      if (refusal !== undefined) throw refusal;
      return handlers[command]?.(recorded) ?? null;
    },
    registerCallback(fn: (payload: unknown) => void, once?: boolean) {
      const id = nextCallback++;
      callbacks.set(id, (payload) => {
        if (once) callbacks.delete(id);
        fn(payload);
      });
      return id;
    },
    unregisterCallback(id: number) {
      callbacks.delete(id);
    },
    metadata: { currentWindow: { label: "main" } },
  };

  const originalFetch = window.fetch.bind(window);
  window.fetch = (input: RequestInfo | URL, init?: RequestInit) => {
    const request = input instanceof Request ? input : null;
    fetches.push({
      method: (init?.method ?? request?.method ?? "GET").toUpperCase(),
      url: request ? request.url : String(input),
      at: performance.now(),
    });
    return originalFetch(input as RequestInfo, init);
  };

  const statusHistory: string[] = [];
  const lookAtStatus = () => {
    const text = document.querySelector(".status")?.textContent ?? null;
    if (text !== null && text !== statusHistory[statusHistory.length - 1]) statusHistory.push(text);
  };
  new MutationObserver(lookAtStatus).observe(document, { subtree: true, childList: true, characterData: true });

  w.__fakeHost = {
    state(): FakeHostState {
      return {
        calls: JSON.parse(JSON.stringify(calls)),
        fetches: JSON.parse(JSON.stringify(fetches)),
        listeners: listeners.map((l) => ({ ...l })),
        shortcuts: shortcuts.map((s) => ({ accelerator: s.accelerator, channel: s.channel })),
        liveCallbacks: [...callbacks.keys()],
        statusHistory: [...statusHistory],
      };
    },
    emitDeepLink(urls: string[]) {
      let delivered = 0;
      for (const l of listeners.filter((x) => x.event === "deep-link://new-url")) {
        const cb = callbacks.get(l.handler);
        if (cb) {
          cb({ event: "deep-link://new-url", id: l.id, payload: urls });
          delivered++;
        }
      }
      return delivered;
    },
    pressHotkey(state: "Pressed" | "Released" = "Pressed") {
      let delivered = 0;
      for (const s of shortcuts) {
        const cb = callbacks.get(s.channel);
        if (!cb) continue;
        cb({ index: s.next++, message: { shortcut: s.accelerator, id: 1, state } });
        delivered++;
      }
      return delivered;
    },
  };
}
