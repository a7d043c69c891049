import { describe, expect, test, vi } from "vitest";
import { createDesktopPlatform, IpcChannel, ipcSerializeKey, type NativeIpc } from "./platform-bridge";

interface Call {
  command: string;
  args: unknown;
}

/** A host bridge that records every command (arguments as JSON would carry them) and answers from a table. */
function fakeIpc(answers: Record<string, (args: any) => unknown> = {}) {
  const calls: Call[] = [];
  const callbacks = new Map<number, (payload: any) => void>();
  const released: number[] = [];
  let nextId = 10;
  const ipc: NativeIpc = {
    invoke: (async (command: string, args: unknown) => {
      calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
      const answer = answers[command];
      return answer ? answer(args) : undefined;
    }) as NativeIpc["invoke"],
    registerCallback: (callback) => {
      const id = nextId++;
      callbacks.set(id, callback);
      return id;
    },
    unregisterCallback: (id) => {
      released.push(id);
      callbacks.delete(id);
    },
    metadata: { currentWindow: { label: "main" } },
  };
  const deliver = (id: number, payload: unknown) => callbacks.get(id)?.(payload);
  return { ipc, calls, callbacks, released, deliver };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("IpcChannel delivery order", () => {
  test.each<[string, Array<{ index: number; message?: string; end?: true }>, string[], boolean]>([
    [
      "in order",
      [
        { index: 0, message: "a" },
        { index: 1, message: "b" },
      ],
      ["a", "b"],
      false,
    ],
    [
      "1 before 0",
      [
        { index: 1, message: "b" },
        { index: 0, message: "a" },
      ],
      ["a", "b"],
      false,
    ],
    [
      "2, 0, 1",
      [
        { index: 2, message: "c" },
        { index: 0, message: "a" },
        { index: 1, message: "b" },
      ],
      ["a", "b", "c"],
      false,
    ],
    [
      "end in turn",
      [
        { index: 0, message: "a" },
        { index: 1, end: true },
      ],
      ["a"],
      true,
    ],
    [
      "end ahead of message 1",
      [
        { index: 0, message: "a" },
        { index: 2, end: true },
        { index: 1, message: "b" },
      ],
      ["a", "b"],
      true,
    ],
    [
      "end ahead, message 1 missing",
      [
        { index: 0, message: "a" },
        { index: 2, end: true },
      ],
      ["a"],
      false,
    ],
    [
      "a repeated index is dropped",
      [
        { index: 0, message: "a" },
        { index: 0, message: "again" },
      ],
      ["a"],
      false,
    ],
  ])("%s", (_name, envelopes, delivered, releasedAtEnd) => {
    const host = fakeIpc();
    const channel = new IpcChannel<string>(host.ipc);
    const seen: string[] = [];
    const releasedWhenSeen: boolean[] = [];
    channel.onmessage = (m) => {
      seen.push(m);
      releasedWhenSeen.push(host.released.includes(channel.id));
    };
    for (const e of envelopes) host.deliver(channel.id, e);
    expect(seen).toEqual(delivered);
    expect(releasedWhenSeen.every((r) => !r)).toBe(true); // never released before a message was delivered
    expect(host.released.includes(channel.id)).toBe(releasedAtEnd);
  });

  test("a throwing handler does not stop delivery; the error surfaces in a later microtask", async () => {
    const host = fakeIpc();
    const channel = new IpcChannel<string>(host.ipc);
    const seen: string[] = [];
    channel.onmessage = (m) => {
      seen.push(m);
      if (m === "a") throw new Error("boom");
    };
    const errors: unknown[] = [];
    const onError = (e: unknown) => errors.push(e);
    process.on("uncaughtException", onError);
    try {
      host.deliver(channel.id, { index: 1, message: "b" });
      expect(() => host.deliver(channel.id, { index: 0, message: "a" })).not.toThrow();
      expect(seen).toEqual(["a", "b"]);
      expect(errors).toEqual([]);
      await flush();
      expect(errors).toHaveLength(1);
      expect((errors[0] as Error).message).toBe("boom");
    } finally {
      process.off("uncaughtException", onError);
    }
  });

  test("the channel is serialised as its prefix and id, through JSON and the host's hook", () => {
    const host = fakeIpc();
    const channel = new IpcChannel(host.ipc);
    expect(JSON.stringify({ handler: channel })).toBe(`{"handler":"__CHANNEL__:${channel.id}"}`);
    expect((channel as any)[ipcSerializeKey]()).toBe(`__CHANNEL__:${channel.id}`);
  });
});

describe("desktop platform commands", () => {
  test("creating the platform sends nothing", () => {
    const host = fakeIpc();
    const platform = createDesktopPlatform(host.ipc);
    expect(platform.kind).toBe("desktop");
    expect(platform.oauthReturnUrl).toBe("rizori://oauth-done");
    expect(host.calls).toEqual([]);
    expect(host.callbacks.size).toBe(0);
  });

  test("without a host bridge only the fixed members exist", () => {
    expect(createDesktopPlatform(undefined)).toEqual({ kind: "desktop", oauthReturnUrl: "rizori://oauth-done" });
  });

  test("openExternal sends the address alone; a refusal rejects", async () => {
    const host = fakeIpc({
      "plugin:opener|open_url": (args) => {
        if (args.url.startsWith("file:")) throw new Error("Not allowed to open url " + args.url);
      },
    });
    const platform = createDesktopPlatform(host.ipc);
    await platform.openExternal!("https://example.org/a");
    expect(host.calls).toEqual([{ command: "plugin:opener|open_url", args: { url: "https://example.org/a" } }]);
    await expect(platform.openExternal!("file:///etc/passwd")).rejects.toThrow("Not allowed to open url");
  });

  test("deep links: listen and unlisten records, every address in order, nothing after release", async () => {
    const host = fakeIpc({ "plugin:event|listen": () => 7 });
    const platform = createDesktopPlatform(host.ipc);
    const links: string[] = [];
    const release = await platform.onDeepLink!((l) => links.push(l));
    const [callbackId] = [...host.callbacks.keys()];
    expect(host.calls).toEqual([
      {
        command: "plugin:event|listen",
        args: { event: "deep-link://new-url", target: { kind: "Any" }, handler: callbackId },
      },
    ]);
    host.deliver(callbackId, { event: "deep-link://new-url", id: 7, payload: ["rizori://a", "rizori://b"] });
    expect(links).toEqual(["rizori://a", "rizori://b"]);

    const deliverLater = host.callbacks.get(callbackId)!;
    release();
    expect(host.released).toEqual([callbackId]);
    expect(host.calls[1]).toEqual({
      command: "plugin:event|unlisten",
      args: { event: "deep-link://new-url", eventId: 7 },
    });
    deliverLater({ event: "deep-link://new-url", id: 7, payload: ["rizori://late"] });
    expect(links).toEqual(["rizori://a", "rizori://b"]);
  });

  test("hotkey: register and unregister records, press shows then focuses, released presses reach nothing", async () => {
    let showDone!: () => void;
    const host = fakeIpc({
      "plugin:window|show": () => new Promise<void>((r) => (showDone = r)),
    });
    const platform = createDesktopPlatform(host.ipc);
    const handler = vi.fn();
    const release = await platform.registerQuickAddHotkey!(handler);
    const [channelId] = [...host.callbacks.keys()];
    expect(host.calls).toEqual([
      {
        command: "plugin:global-shortcut|register",
        args: { shortcuts: ["CommandOrControl+Shift+Space"], handler: `__CHANNEL__:${channelId}` },
      },
    ]);

    const msg = (index: number, state: string) => ({
      index,
      message: { shortcut: "CommandOrControl+Shift+Space", id: 1, state },
    });
    host.deliver(channelId, msg(0, "Released"));
    expect(handler).not.toHaveBeenCalled();
    expect(host.calls).toHaveLength(1);

    host.deliver(channelId, msg(1, "Pressed"));
    // The handler runs in the same turn as the show request, before show has answered.
    expect(handler).toHaveBeenCalledTimes(1);
    expect(host.calls.map((c) => c.command)).toEqual(["plugin:global-shortcut|register", "plugin:window|show"]);
    expect(host.calls[1].args).toEqual({ label: "main" });
    showDone();
    await flush();
    expect(host.calls[2]).toEqual({ command: "plugin:window|set_focus", args: { label: "main" } });

    release();
    expect(host.calls[3]).toEqual({
      command: "plugin:global-shortcut|unregister",
      args: { shortcuts: ["CommandOrControl+Shift+Space"] },
    });
    host.deliver(channelId, msg(2, "Pressed"));
    expect(handler).toHaveBeenCalledTimes(1);
    // The page never closes the channel itself.
    expect(host.released).toEqual([]);
  });

  test("a press while the window is visible still shows, focuses and opens; a refused show skips focus", async () => {
    let refuse = false;
    const host = fakeIpc({
      "plugin:window|show": () => {
        if (refuse) throw new Error("window not found");
      },
    });
    const platform = createDesktopPlatform(host.ipc);
    const handler = vi.fn();
    await platform.registerQuickAddHotkey!(handler);
    const [channelId] = [...host.callbacks.keys()];
    const press = (index: number) =>
      host.deliver(channelId, { index, message: { shortcut: "x", id: 1, state: "Pressed" } });
    press(0);
    press(1);
    await flush();
    expect(handler).toHaveBeenCalledTimes(2);
    expect(host.calls.slice(1).map((c) => c.command)).toEqual([
      "plugin:window|show",
      "plugin:window|show",
      "plugin:window|set_focus",
      "plugin:window|set_focus",
    ]);
    refuse = true;
    press(2);
    await flush();
    expect(handler).toHaveBeenCalledTimes(3);
    expect(host.calls.at(-1)!.command).toBe("plugin:window|show");
  });

  test("a refused subscription rejects and releases its callback", async () => {
    const host = fakeIpc({
      "plugin:event|listen": () => {
        throw new Error("Command plugin:event|listen not allowed by ACL");
      },
    });
    await expect(createDesktopPlatform(host.ipc).onDeepLink!(() => {})).rejects.toThrow("not allowed by ACL");
    expect(host.callbacks.size).toBe(0);
  });

  test("a refused accelerator rejects the registration", async () => {
    const host = fakeIpc({
      "plugin:global-shortcut|register": () => {
        throw new Error("HotKey already registered");
      },
    });
    await expect(createDesktopPlatform(host.ipc).registerQuickAddHotkey!(() => {})).rejects.toThrow(
      "already registered",
    );
  });

  test.each<[boolean, boolean, string[]]>([
    [true, true, ["plugin:autostart|is_enabled"]],
    [false, false, ["plugin:autostart|is_enabled"]],
    [true, false, ["plugin:autostart|is_enabled", "plugin:autostart|enable"]],
    [false, true, ["plugin:autostart|is_enabled", "plugin:autostart|disable"]],
  ])("setLaunchAtLogin(%s) while enabled is %s", async (wanted, current, commands) => {
    const host = fakeIpc({ "plugin:autostart|is_enabled": () => current });
    await createDesktopPlatform(host.ipc).setLaunchAtLogin!(wanted);
    expect(host.calls.map((c) => c.command)).toEqual(commands);
  });
});

describe("notify", () => {
  function withNotification(permission: string, requestAnswer: string) {
    const made: unknown[][] = [];
    class FakeNotification {
      static permission = permission;
      static requestPermission = vi.fn(async () => requestAnswer);
      constructor(...args: unknown[]) {
        made.push(args);
      }
    }
    vi.stubGlobal("Notification", FakeNotification);
    return { made, FakeNotification };
  }

  test.each<[string, string, boolean | null, string, boolean, string[]]>([
    ["granted by the page", "granted", null, "denied", true, []],
    ["denied by the page, the request refused", "denied", null, "denied", false, []],
    ["default, the host grants", "default", true, "denied", true, ["plugin:notification|is_permission_granted"]],
    [
      "default, the host refuses, the request grants",
      "default",
      false,
      "granted",
      true,
      ["plugin:notification|is_permission_granted"],
    ],
    [
      "default, the host refuses, the request answers default",
      "default",
      false,
      "default",
      false,
      ["plugin:notification|is_permission_granted"],
    ],
  ])("%s", async (_name, permission, hostAnswer, requestAnswer, shown, commands) => {
    const { made } = withNotification(permission, requestAnswer);
    try {
      const host = fakeIpc({ "plugin:notification|is_permission_granted": () => hostAnswer });
      await createDesktopPlatform(host.ipc).notify!("Title", "Body");
      expect(host.calls.map((c) => c.command)).toEqual(commands);
      expect(made).toEqual(shown ? [["Title", { title: "Title", body: "Body" }]] : []);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
