// The shell on a machine in trouble: a runtime folder or a profile on a file system that is full
// or read-only (a small tmpfs, mounted as root where the machine allows it), an X server that
// goes away, and a start with its standard descriptors closed.
import { existsSync, readFileSync, readdirSync, readlinkSync } from "node:fs";
import { join, resolve } from "node:path";
import { describe, expect, test } from "vitest";
import { desktopSuite } from "../testing/desktop-suite";
import {
  ProbeServer,
  Session,
  SmallDisk,
  XServer,
  appBinary,
  busNameOwned,
  identifier,
  mainWindow,
  probeBinary,
  sleep,
  waitFor,
} from "../testing/desktop-harness";
import { signIn, startAutomatedApp, waitLive, type AutomatedApp } from "../testing/desktop-road-app";

const desktop = desktopSuite();
let session: Session;
let probe: ProbeServer | undefined;
let app: AutomatedApp | undefined;

const noDisk = SmallDisk.unavailable;
if (noDisk) console.warn(`desktop-trouble: the full and read-only folder tests are skipped: ${noDisk}`);
/** A small disk on `dir` for this test; released after it, before its session goes. */
const disk = (dir: string) => {
  const d = SmallDisk.mount(dir);
  desktop.afterTest(() => d.release());
  return d;
};
const watcherTemplate = resolve(__dirname, "../native/linux-tests/status_notifier_watcher.py");
const uid = process.getuid!();

describe.skipIf(noDisk)("a runtime folder on a full or read-only file system", () => {
  test.each([
    { what: "full", runtime: "full", temp: "fine", instance: "runtime", image: "own folder" },
    { what: "read-only", runtime: "readOnly", temp: "fine", instance: "fallback", image: "fallback" },
    {
      what: "read-only, the temporary folder full",
      runtime: "readOnly",
      temp: "full",
      instance: "fallback",
      image: "theme",
    },
  ] as const)(
    "$what: the window opens, the tray item comes up, and a second start still hands its link over",
    async ({ runtime, temp, instance, image }) => {
      session = await desktop.session();
      const runtimeDisk = disk(session.env.XDG_RUNTIME_DIR!);
      if (temp === "full") disk(session.env.TMPDIR!).full();
      if (runtime === "full") runtimeDisk.full();
      else await runtimeDisk.readOnly();
      const watcher = session.spawn("/usr/bin/python3", ["-m", "dbusmock", "-t", watcherTemplate]);
      await waitFor("the watcher", () => busNameOwned(session, "org.kde.StatusNotifierWatcher"));

      const started = await desktop.startProbe(session);
      probe = started.probe;
      const second = await session.spawn(probeBinary, ["rizori://oauth-done?trouble=1"]).exited;
      expect(second.code).toBe(0);
      expect(second.ms).toBeLessThan(5000);
      expect(await probe.report("link", (r) => r.link === "rizori://oauth-done?trouble=1")).toBeTruthy();
      await waitFor("the tray item", () => /RegisterStatusNotifierItem/.test(watcher.stdout), 45_000).catch((error) => {
        throw new Error(`${error}\napp: ${started.app.stderr}\nwatcher: ${watcher.stdout}${watcher.stderr}`);
      });

      const fallback = join(session.env.TMPDIR!, `rizori-${uid}`);
      const socketFolder = instance === "runtime" ? session.env.XDG_RUNTIME_DIR! : fallback;
      expect(readdirSync(socketFolder)).toContain(`${identifier}.sock`);
      const trayImage = `${identifier}-tray.png`;
      const ownFolders = readdirSync(session.env.TMPDIR!).filter((f) => f.startsWith("rizori-tray-"));
      if (image === "own folder") {
        expect(ownFolders.some((f) => readdirSync(join(session.env.TMPDIR!, f)).includes(trayImage))).toBe(true);
      } else if (image === "fallback") {
        expect(readdirSync(fallback)).toContain(trayImage);
      } else {
        expect(started.app.stderr).toContain(`showing the theme's icon "rizori" instead`);
      }
      expect(started.app.running()).toBe(true);
    },
    90_000,
  );
});

/** Ends the automated app as a log-off would, so its profile is written out. */
async function endApp(running: AutomatedApp) {
  running.run.signal("SIGTERM");
  expect((await running.run.exited).code).toBe(0);
  await running.driver.stop();
  await running.run.stop(); // its web processes too
}

const noticeText = "return document.querySelector('.host-notices')?.textContent ?? null;";

describe.skipIf(noDisk)("a profile on a full or read-only file system", () => {
  test.each([
    ["full", "no space left on device"],
    ["read-only", "read-only file system"],
  ])(
    "%s: the page says which folder can't be written and why, and the stored session is used",
    async (trouble, cause) => {
      session = await desktop.session();
      const server = await desktop.planningServer();
      const data = disk(session.env.XDG_DATA_HOME!);
      app = await startAutomatedApp(session);
      desktop.afterTest(() => app?.stop());
      await signIn(app.wd, server);
      await sleep(500);
      await endApp(app);
      if (trouble === "full") data.full();
      else await data.readOnly();

      app = await startAutomatedApp(session);
      const line = `Can't write ${join(session.env.XDG_DATA_HOME!, identifier)}: ${cause}`;
      expect(await app.wd.waitFor("the notice", noticeText, 20_000)).toBe(line);
      expect(app.run.stderr).toContain(line);
      // Signed in with the session stored before: the frame, not the connect screen.
      await waitLive(app.wd);
      expect(await app.wd.execute("return !!document.querySelector('form.login');")).toBe(false);
    },
    120_000,
  );

  test("a fresh profile with a full cache folder: the connect screen comes up and says so (caching elsewhere)", async () => {
    session = await desktop.session();
    disk(session.env.XDG_CACHE_HOME!).full();
    app = await startAutomatedApp(session);
    desktop.afterTest(() => app?.stop());
    const line = `Can't write ${join(session.env.XDG_CACHE_HOME!, identifier)}: no space left on device`;
    expect(await app.wd.waitFor("the notice", noticeText, 20_000)).toBe(line);
    await app.wd.waitFor("the connect screen", "return !!document.querySelector('form.login');", 20_000);
  }, 90_000);
});

describe.skipIf(noDisk)("a web process that keeps dying", () => {
  test("gives way to a plain message in the window, with the trouble met at start", async () => {
    session = await desktop.session();
    // Nowhere to cache, not even in a folder of its own: every web process dies as it starts.
    disk(session.env.XDG_CACHE_HOME!).full();
    disk(session.env.TMPDIR!).full();
    const run = session.spawn(appBinary);
    const window = await mainWindow(session, run.pid);
    const cache = `Can't write ${join(session.env.XDG_CACHE_HOME!, identifier)}: no space left on device`;
    await waitFor(
      "the message",
      () => run.stderr.includes("Rizori's page stopped working several times in a row."),
      60_000,
    );
    expect(run.stderr).toMatch(
      new RegExp(`It loads again in \\d+ seconds\\.\\n${cache.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}`),
    );
    // Painted text, not an empty window.
    const file = join(session.dir, "stopped.png");
    expect(session.exec("import", ["-window", window, file]).status).toBe(0);
    const colours = Number(session.exec("convert", [file, "-format", "%k", "info:"]).stdout.trim());
    expect(colours).toBeGreaterThan(2);
    expect(run.running()).toBe(true);
  }, 90_000);
});

describe("exit statuses", () => {
  test("an X server that goes away ends the app with 101, as every fatal stop", async () => {
    const own = await XServer.start();
    session = await desktop.session({ DISPLAY: own.display });
    const run = session.spawn(appBinary);
    await mainWindow(session, run.pid);
    await own.stop();
    const exit = await run.exited;
    expect(exit).toMatchObject({ code: 101, signal: null });
    expect(exit.stderr).toContain("fatal: lost the connection to the X server");
  });

  test("started with descriptors 0 to 2 closed, each gets /dev/null before anything is opened", async () => {
    session = await desktop.session();
    // A start that has something to say on standard error: a cache folder it can't make.
    session.exec("touch", [join(session.env.HOME!, "not-a-folder")]);
    const run = session.spawn("sh", ["-c", 'exec "$0" <&- >&- 2>&-', appBinary], {
      XDG_CACHE_HOME: join(session.env.HOME!, "not-a-folder"),
    });
    await mainWindow(session, run.pid);
    const shell = session.exec("pgrep", ["-f", "-P", String(run.pid), "rizori-shell"]).stdout.trim() || String(run.pid);
    for (const fd of [0, 1, 2]) expect(readlinkSync(`/proc/${shell}/fd/${fd}`)).toBe("/dev/null");
    const lock = join(session.env.XDG_RUNTIME_DIR!, `${identifier}.lock`);
    expect(existsSync(lock)).toBe(true);
    expect(readFileSync(lock, "utf8")).toBe("");
  });
});
