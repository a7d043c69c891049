// The page's whole view of its host. Every native command the front end sends leaves through here.

export const oauthReturnAddress = "rizori://oauth-done";
export const quickAddHotkey = "CommandOrControl+Shift+Space";
const deepLinkEvent = "deep-link://new-url";
const channelPrefix = "__CHANNEL__:";
/** The host's serialisation hook: an argument value with a method under this key is sent as its result. */
export const ipcSerializeKey = "__ipcSerialize__";

/** A message of the hotkey channel; only `state` is read. */
interface HotkeyMessage {
  shortcut: string;
  id: number;
  state: "Pressed" | "Released";
}

/** What the host delivers on a channel's callback id. `index` counts from 0. */
type ChannelEnvelope<T> = { index: number; message: T } | { index: number; end: true };

/** What the host delivers to an event subscription's callback id. */
interface HostEvent<T> {
  event: string;
  id: number;
  payload: T;
}

/** A channel as it appears inside an argument record. */
type ChannelRef = `__CHANNEL__:${number}`;

/**
 * The host contract: every command the page sends, with its argument record and its answer, the
 * events it subscribes to and the channels it opens. The native shell implements the same contract.
 */
interface HostContract {
  commands: {
    "plugin:opener|open_url": { args: { url: string }; result: void };
    "plugin:event|listen": {
      args: { event: typeof deepLinkEvent; target: { kind: "Any" }; handler: number };
      result: number;
    };
    "plugin:event|unlisten": { args: { event: typeof deepLinkEvent; eventId: number }; result: void };
    "plugin:global-shortcut|register": {
      args: { shortcuts: [typeof quickAddHotkey]; handler: IpcChannel<HotkeyMessage> | ChannelRef };
      result: void;
    };
    "plugin:global-shortcut|unregister": { args: { shortcuts: [typeof quickAddHotkey] }; result: void };
    "plugin:window|show": { args: { label: string }; result: void };
    "plugin:window|set_focus": { args: { label: string }; result: void };
    "plugin:notification|is_permission_granted": { args: Record<string, never>; result: boolean | null };
    "plugin:autostart|is_enabled": { args: Record<string, never>; result: boolean };
    "plugin:autostart|enable": { args: Record<string, never>; result: void };
    "plugin:autostart|disable": { args: Record<string, never>; result: void };
  };
  events: { [deepLinkEvent]: HostEvent<string[]> };
  channels: { hotkey: ChannelEnvelope<HotkeyMessage> };
}

type HostCommand = keyof HostContract["commands"];

/** The facilities of the injected `nativeIpc` that the bridge uses, and nothing else. */
export interface NativeIpc {
  invoke<C extends HostCommand>(
    command: C,
    args: HostContract["commands"][C]["args"],
    options?: Record<string, unknown>,
  ): Promise<HostContract["commands"][C]["result"]>;
  /** Registers a page function; the host later calls it with a payload. `once` releases it after one call. */
  registerCallback(callback: (payload: any) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  /** `notices`: lines about trouble the host met at start (a profile folder it cannot write). */
  metadata: { currentWindow: { label: string }; notices?: readonly unknown[] };
}

declare global {
  interface Window {
    nativeIpc?: NativeIpc;
  }
}

/** What the front end needs from its host. Optional members are tested before use. */
export interface Platform {
  kind: "desktop";
  oauthReturnUrl: string;
  openExternal?: (url: string) => Promise<void>;
  onDeepLink?: (handler: (url: string) => void) => Promise<() => void>;
  registerQuickAddHotkey?: (handler: () => void) => Promise<() => void>;
  notify?: (title: string, body: string) => Promise<void>;
  setLaunchAtLogin?: (enabled: boolean) => Promise<void>;
}

const ignore = () => {};

/** The page-side end of a host channel: puts envelopes in order before they reach `onmessage`. */
export class IpcChannel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void = ignore;
  #next = 0;
  #pending = new Map<number, T>();
  #end: number | undefined;
  #ipc: NativeIpc;

  constructor(ipc: NativeIpc) {
    this.#ipc = ipc;
    this.id = ipc.registerCallback((envelope: ChannelEnvelope<T>) => this.#receive(envelope));
  }

  #receive(envelope: ChannelEnvelope<T>): void {
    if ("end" in envelope && envelope.end) {
      if (envelope.index === this.#next) this.#ipc.unregisterCallback(this.id);
      else this.#end = envelope.index;
      return;
    }
    const { index, message } = envelope as { index: number; message: T };
    if (index !== this.#next) {
      if (index > this.#next) this.#pending.set(index, message);
      return;
    }
    this.#deliver(message);
    while (this.#pending.has(this.#next)) {
      const held = this.#pending.get(this.#next) as T;
      this.#pending.delete(this.#next);
      this.#deliver(held);
    }
    if (this.#end !== undefined && this.#next === this.#end) this.#ipc.unregisterCallback(this.id);
  }

  #deliver(message: T): void {
    this.#next++;
    try {
      this.onmessage(message);
    } catch (error) {
      // A failing handler must not stop the channel; the error still surfaces, after this delivery.
      queueMicrotask(() => {
        throw error;
      });
    }
  }

  toJSON(): ChannelRef {
    return `${channelPrefix}${this.id}` as ChannelRef;
  }

  [ipcSerializeKey](): ChannelRef {
    return this.toJSON();
  }
}

/** The host's lines about trouble it met at start, to be shown above the views; none without a host. */
export function hostNotices(ipc: NativeIpc | undefined = globalThis.window?.nativeIpc): string[] {
  const notices = ipc?.metadata?.notices;
  return Array.isArray(notices) ? notices.filter((n): n is string => typeof n === "string" && n !== "") : [];
}

/**
 * Builds the desktop platform over the host's bridge. It sends nothing and subscribes to nothing
 * until a member is called. Without a host bridge (a plain browser) only the fixed members exist.
 */
export function createDesktopPlatform(ipc: NativeIpc | undefined = globalThis.window?.nativeIpc): Platform {
  const platform: Platform = { kind: "desktop", oauthReturnUrl: oauthReturnAddress };
  if (!ipc) return platform;

  platform.openExternal = async (url) => {
    await ipc.invoke("plugin:opener|open_url", { url });
  };

  platform.onDeepLink = async (handler) => {
    let active = true;
    const callbackId = ipc.registerCallback((event: HostEvent<unknown>) => {
      const links = Array.isArray(event?.payload) ? event.payload : [];
      for (const link of links) if (active) handler(String(link));
    });
    let eventId: number;
    try {
      eventId = await ipc.invoke("plugin:event|listen", {
        event: deepLinkEvent,
        target: { kind: "Any" },
        handler: callbackId,
      });
    } catch (error) {
      ipc.unregisterCallback(callbackId); // nothing will ever be delivered to it
      throw error;
    }
    return () => {
      active = false;
      ipc.unregisterCallback(callbackId);
      void ipc.invoke("plugin:event|unlisten", { event: deepLinkEvent, eventId }).catch(ignore);
    };
  };

  platform.registerQuickAddHotkey = async (handler) => {
    const channel = new IpcChannel<HotkeyMessage>(ipc);
    channel.onmessage = (message) => {
      if (message?.state !== "Pressed") return;
      const label = ipc.metadata.currentWindow.label;
      ipc
        .invoke("plugin:window|show", { label })
        .then(() => ipc.invoke("plugin:window|set_focus", { label }))
        .catch(ignore);
      handler();
    };
    await ipc.invoke("plugin:global-shortcut|register", { shortcuts: [quickAddHotkey], handler: channel });
    return () => {
      // The channel stays open until the host ends it; released presses reach nothing.
      channel.onmessage = ignore;
      void ipc.invoke("plugin:global-shortcut|unregister", { shortcuts: [quickAddHotkey] }).catch(ignore);
    };
  };

  platform.notify = async (title, body) => {
    const WebNotification = globalThis.Notification;
    if (!WebNotification) return;
    let granted: boolean;
    if (WebNotification.permission !== "default") granted = WebNotification.permission === "granted";
    else granted = (await ipc.invoke("plugin:notification|is_permission_granted", {})) === true;
    if (!granted) {
      const answer = await WebNotification.requestPermission();
      if (answer !== "granted") return;
    }
    new WebNotification(title, { title, body } as NotificationOptions);
  };

  platform.setLaunchAtLogin = async (enabled) => {
    const current = await ipc.invoke("plugin:autostart|is_enabled", {});
    if (current === enabled) return;
    await ipc.invoke(enabled ? "plugin:autostart|enable" : "plugin:autostart|disable", {});
  };

  return platform;
}
