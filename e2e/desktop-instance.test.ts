// One instance per user: a second start hands its link to the running program and exits 0.
import { existsSync, readlinkSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, test } from "vitest";
import { desktopSuite } from "../testing/desktop-suite";
import {
  ProbeServer,
  Session,
  attachProbe,
  focusedWindow,
  identifier,
  mainWindow,
  probeBinary,
  sleep,
  waitFor,
  x11Helper,
} from "../testing/desktop-harness";

const desktop = desktopSuite();
let session: Session;
let probe: ProbeServer | undefined;

async function runningProbe() {
  session = await desktop.session();
  const { app, window: id, probe: attached } = await desktop.startProbe(session);
  probe = attached;
  return { app, id: Number(id).toString() };
}

describe("a second start", () => {
  test("with a return link: the page gets the event, the window comes forward, the second start exits 0 at once", async () => {
    const { app, id } = await runningProbe();
    session.exec(x11Helper, ["unfocus"]);
    await waitFor("the focus to leave the window", () => focusedWindow(session) !== id);

    const second = session.spawn(probeBinary, ["rizori://oauth-done?account_connected=1"]);
    const exit = await second.exited;
    expect(exit.code).toBe(0);
    // It waits for no time-out: the running instance answers straight away.
    expect(exit.ms).toBeLessThan(2000);
    expect(await probe!.report("link")).toEqual({ kind: "link", link: "rizori://oauth-done?account_connected=1" });
    await waitFor("window main to have the focus", () => focusedWindow(session) === id, 5000);
    expect(await probe!.run(`return await ipc.invoke("plugin:deep-link|get_current", {});`)).toEqual({
      ok: true,
      value: ["rizori://oauth-done?account_connected=1"],
    });
    expect(app.running()).toBe(true);
  });

  test.each([
    ["no argument", [], null],
    ["a link and one more argument", ["rizori://oauth-done", "extra"], null],
    ["an empty argument", [""], null],
    ["a web address", ["https://example.org/"], null],
    ["a path whose drive letter looks like a scheme", ["C:\\Users\\me"], null],
    ["a link with the scheme in capitals", ["RIZORI://oauth-done?x=1"], "rizori://oauth-done?x=1"],
  ])(
    "with %s: shows and focuses the window, exits 0, and emits only a link of our scheme",
    async (_what, args, emitted) => {
      const { id } = await runningProbe();
      session.exec(x11Helper, ["unfocus"]);
      await waitFor("the focus to leave the window", () => focusedWindow(session) !== id);
      const exit = await session.spawn(probeBinary, args as string[]).exited;
      expect(exit.code).toBe(0);
      await waitFor("window main to have the focus", () => focusedWindow(session) === id, 5000);
      // A marker link afterwards proves the event of the start under test would have arrived first.
      await session.spawn(probeBinary, ["rizori://marker"]).exited;
      await probe!.report("link", (r) => r.link === "rizori://marker");
      const links = probe!.reports.filter((r) => r.kind === "link").map((r) => r.link);
      expect(links).toEqual(emitted ? [emitted, "rizori://marker"] : ["rizori://marker"]);
    },
  );

  /** A first instance that holds the lock and accepts connections, then says nothing. */
  async function muteInstance() {
    session = await desktop.session();
    const runtime = session.env.XDG_RUNTIME_DIR!;
    const socket = join(runtime, `${identifier}.sock`);
    const mute = session.spawn("flock", [
      join(runtime, `${identifier}.lock`),
      "/usr/bin/python3",
      "-c",
      `import socket, sys, time
s = socket.socket(socket.AF_UNIX); s.bind(${JSON.stringify(socket)}); s.listen(4)
print("ready", flush=True)
peers = []
while True:
    c, _ = s.accept(); peers.append(c)`,
    ]);
    await waitFor("the mute instance", () => mute.stdout.includes("ready"));
    return mute;
  }

  test("with a first instance that holds the lock but never answers: exits 0 after the 10 s answer time-out", async () => {
    await muteInstance();
    const exit = await session.spawn(probeBinary, ["rizori://oauth-done"]).exited;
    expect(exit.code).toBe(0);
    expect(exit.ms).toBeGreaterThanOrEqual(9500);
    expect(exit.ms).toBeLessThan(20000);
  }, 30000);

  test.each(["SIGTERM", "SIGINT", "SIGHUP"] as const)(
    "waiting on a first instance that never answers, %s ends it at once with exit code 0",
    async (signal) => {
      await muteInstance();
      const second = session.spawn(probeBinary, ["rizori://oauth-done"]);
      // Well into the wait for the answer: the connection is made within the first attempts.
      await sleep(1500);
      const sent = Date.now();
      second.signal(signal);
      const exit = await second.exited;
      expect(exit).toMatchObject({ code: 0, signal: null });
      expect(Date.now() - sent).toBeLessThan(1500);
    },
  );

  /** Holds the lock and never listens, as a first instance still starting (or broken) would. */
  async function lockHolder() {
    session = await desktop.session();
    const holder = session.spawn("flock", [join(session.env.XDG_RUNTIME_DIR!, `${identifier}.lock`), "sleep", "60"]);
    await sleep(200);
    expect(holder.running()).toBe(true);
  }

  test("with the lock held and no socket, a SIGTERM between its connection attempts ends it at once with 0", async () => {
    await lockHolder();
    const second = session.spawn(probeBinary);
    // The shell runs in place of the entry program: its 40 attempts, about a second, follow.
    await waitFor("the shell", () => readlinkSync(`/proc/${second.pid}/exe`).endsWith("rizori-probe-shell"), 5000, 5);
    const sent = Date.now();
    second.signal("SIGTERM");
    const exit = await second.exited;
    expect(exit).toMatchObject({ code: 0, signal: null });
    expect(Date.now() - sent).toBeLessThan(700);
  });

  test("with the lock held and no socket: gives up after its connection attempts and exits 0", async () => {
    await lockHolder();
    const exit = await session.spawn(probeBinary).exited;
    expect(exit.code).toBe(0);
    expect(exit.ms).toBeGreaterThanOrEqual(900); // 40 attempts, 25 ms apart
    expect(exit.ms).toBeLessThan(8000);
  });
});

describe("links handed over before the page listens", () => {
  test("reach the page's first listener once each, in the order they came", async () => {
    session = await desktop.session();
    probe = await desktop.probeServer();
    session.spawn(probeBinary);
    // From the moment the first instance listens; its page loads meanwhile.
    const socket = join(session.env.XDG_RUNTIME_DIR!, `${identifier}.sock`);
    await waitFor("the first instance to listen", () => existsSync(socket), 15000, 5);
    const links = Array.from({ length: 10 }, (_, i) => `rizori://oauth-done?n=${i}`);
    for (const link of links) expect((await session.spawn(probeBinary, [link]).exited).code).toBe(0);
    const attached = await attachProbe(session, probe);
    expect(attached.early).toEqual(links);
    // And nothing twice: every event the page got is one of these or an attach link.
    const seen = await probe.run(`return window.probeLinks.flatMap((e) => e.payload);`);
    expect(seen.value.filter((l: string) => l !== probe!.attachLink)).toEqual(links);
  });
});

describe("a cold start with a link", () => {
  test("starts normally; the link becomes the current link and reaches no page", async () => {
    session = await desktop.session();
    probe = await desktop.probeServer();
    const app = session.spawn(probeBinary, ["rizori://oauth-done?account_connected=1"]);
    await mainWindow(session, app.pid);
    const attached = await attachProbe(session, probe);
    expect(attached.early).toEqual([]);
    // Every event the page saw is an attach link of the test; the starting link is not among them.
    const links = await probe.run(`return window.probeLinks.flatMap((e) => e.payload);`);
    expect(links.ok).toBe(true);
    expect(links.value.length).toBeGreaterThan(0);
    expect(links.value.filter((l: string) => l !== probe!.attachLink)).toEqual([]);
  });
});

describe("a minimized window", () => {
  test("stays minimized through a second start and through the window commands", async () => {
    const { id } = await runningProbe();
    // Without a window manager, an unmap the program did not ask for is how it sees iconifying.
    session.exec("xdotool", ["windowunmap", "--sync", id]);
    const mapState = () => /Map State: (\w+)/.exec(session.exec("xwininfo", ["-id", id]).stdout)?.[1];
    expect(mapState()).toBe("IsUnMapped");
    await sleep(300);
    expect((await session.spawn(probeBinary, ["rizori://oauth-done"]).exited).code).toBe(0);
    await probe!.report("link", (r) => r.link === "rizori://oauth-done");
    expect(
      await probe!.run(`await ipc.invoke("plugin:window|show", { label: "main" });
      await ipc.invoke("plugin:window|set_focus", { label: "main" }); return "asked";`),
    ).toEqual({ ok: true, value: "asked" });
    await sleep(500);
    expect(mapState()).toBe("IsUnMapped");
    expect(focusedWindow(session)).not.toBe(id);
  });
});
