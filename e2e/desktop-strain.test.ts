// The shell under strain: signals during start-up, a runtime folder too long for a socket, a web
// process that dies, the profile's modes, a notification service that never answers and frames
// of other origins.
import { chmodSync, mkdirSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, test } from "vitest";
import { desktopSuite } from "../testing/desktop-suite";
import {
  ProbeServer,
  Session,
  appBinary,
  attachProbe,
  identifier,
  mainWindow,
  probeBinary,
  sleep,
  waitFor,
} from "../testing/desktop-harness";

const desktop = desktopSuite();
let session: Session;
let probe: ProbeServer | undefined;

async function startProbe() {
  const { app, probe: attached } = await desktop.startProbe(session);
  probe = attached;
  return app;
}

/** Every file and folder below `dir` with its permission bits. */
function modes(dir: string): { path: string; mode: number; folder: boolean }[] {
  const out: { path: string; mode: number; folder: boolean }[] = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name);
    if (entry.isSymbolicLink()) continue;
    out.push({ path, mode: statSync(path).mode & 0o777, folder: entry.isDirectory() });
    if (entry.isDirectory()) out.push(...modes(path));
  }
  return out;
}

describe("a signal during start-up", () => {
  test.each([50, 150, 400])("SIGTERM %i ms after the start ends the program with exit code 0", async (delay) => {
    session = await desktop.session();
    const app = session.spawn(appBinary);
    await sleep(delay);
    app.signal("SIGTERM");
    expect(await app.exited).toMatchObject({ code: 0, signal: null });
  });
});

describe("a runtime folder of 130 characters", () => {
  test("still hands a link over, through the private fallback folder", async () => {
    session = await desktop.session();
    let deep = join(session.dir, "runtime-of-a-long-name");
    while (deep.length < 130) deep += "/deeper";
    deep = deep.slice(0, 130).replace(/\/$/, "x");
    mkdirSync(deep, { recursive: true, mode: 0o700 });
    session.env.XDG_RUNTIME_DIR = deep;
    const app = await startProbe();
    const second = session.spawn(probeBinary, ["rizori://oauth-done?long=1"]);
    const exit = await second.exited;
    expect(exit.code).toBe(0);
    expect(exit.ms).toBeLessThan(5000);
    expect(await probe!.report("link")).toEqual({ kind: "link", link: "rizori://oauth-done?long=1" });
    const fallback = join(session.env.TMPDIR!, `rizori-${process.getuid!()}`);
    expect(readdirSync(fallback)).toContain(`${identifier}.sock`);
    expect(statSync(fallback).mode & 0o777).toBe(0o700);
    expect(app.running()).toBe(true);
  });

  test("with no private folder to be had, both starts run and the first says so on standard error", async () => {
    session = await desktop.session();
    // A runtime folder others may enter, and a fallback folder others may write to.
    chmodSync(session.env.XDG_RUNTIME_DIR!, 0o755);
    const taken = join(session.env.TMPDIR!, `rizori-${process.getuid!()}`);
    mkdirSync(taken, { recursive: true });
    chmodSync(taken, 0o777);
    const app = session.spawn(appBinary);
    await mainWindow(session, app.pid);
    expect(app.stderr).toContain("single instance is off");
    expect(app.stderr).toContain(`${taken}: others may write to it`);
    expect(app.running()).toBe(true);
  });
});

describe("a web process that dies", () => {
  test("is replaced and the page loads again, links and all", async () => {
    session = await desktop.session();
    const app = await startProbe();
    const webProcesses = () =>
      session
        .exec("pgrep", ["-P", String(app.pid), "-f", "WebKitWebProcess"])
        .stdout.split("\n")
        .filter(Boolean)
        .map(Number);
    const [victim] = (await waitFor("the web process", () => (webProcesses().length ? webProcesses() : undefined)))!;
    process.kill(victim, "SIGKILL");
    // The page of the new process attaches again, and links reach it.
    await attachProbe(session, probe!, probeBinary, 1);
    expect(webProcesses()).not.toContain(victim);
    expect((await session.spawn(probeBinary, ["rizori://after-crash"]).exited).code).toBe(0);
    expect(await probe!.report("link", (r) => r.link === "rizori://after-crash")).toBeTruthy();
    expect(app.running()).toBe(true);
  }, 60000);
});

describe("the profile", () => {
  test("its folders are 0700 and nothing in them is open to others, also when an older start left them open", async () => {
    session = await desktop.session();
    const data = join(session.env.XDG_DATA_HOME!, identifier);
    const cache = join(session.env.XDG_CACHE_HOME!, identifier);
    for (const dir of [data, cache]) {
      mkdirSync(dir, { recursive: true });
      chmodSync(dir, 0o755);
    }
    await startProbe();
    expect(
      await probe!.run(`localStorage.setItem("rizori.token", "secret"); return localStorage.getItem("rizori.token");`),
    ).toEqual({
      ok: true,
      value: "secret",
    });
    await waitFor(
      "local storage on disk",
      () => modes(data).some((f) => !f.folder && /localstorage/i.test(f.path)),
      15000,
      200,
    );
    for (const dir of [data, cache]) expect(statSync(dir).mode & 0o777, dir).toBe(0o700);
    const open = [...modes(data), ...modes(cache)].filter((f) => (f.mode & 0o077) !== 0);
    expect(open).toEqual([]);
  });
});

/** A notification service that takes every Notify call and never answers it. */
const muteNotifications = `
import dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
name = dbus.service.BusName("org.freedesktop.Notifications", bus)
class Mute(dbus.service.Object):
    @dbus.service.method("org.freedesktop.Notifications", in_signature="susssasa{sv}i", out_signature="u", async_callbacks=("ok", "err"))
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout, ok=None, err=None):
        print("Notify", summary, flush=True)
Mute(bus, "/org/freedesktop/Notifications")
print("ready", flush=True)
GLib.MainLoop().run()
`;

describe("a notification service that never answers", () => {
  test("leaves the window responsive: a second start is handled in its usual time, and the call fails later", async () => {
    session = await desktop.session();
    const mute = session.spawn("/usr/bin/python3", ["-c", muteNotifications]);
    await waitFor("the mute notification service", () => mute.stdout.includes("ready"));
    await startProbe();
    expect(
      await probe!.run(`
      window.notified = ipc.invoke("plugin:notification|notify", { options: { title: "Hung", body: "never shown" } })
        .then(() => "shown", (error) => "failed: " + error);
      return "asked";`),
    ).toEqual({ ok: true, value: "asked" });
    await waitFor("the Notify call", () => mute.stdout.includes("Notify Hung"));

    const second = await session.spawn(probeBinary, ["rizori://while-notifying"]).exited;
    expect(second.code).toBe(0);
    expect(second.ms).toBeLessThan(3000);
    expect(await probe!.report("link", (r) => r.link === "rizori://while-notifying")).toBeTruthy();
    expect(await probe!.run(`return await ipc.invoke("plugin:deep-link|get_current", {});`)).toEqual({
      ok: true,
      value: ["rizori://while-notifying"],
    });
    // The page hears of it once the call's time-out has passed.
    const outcome = await probe!.run(`return await window.notified;`, 30000);
    expect(outcome.ok).toBe(true);
    expect(outcome.value).toMatch(/^failed: /);
  }, 60000);
});
