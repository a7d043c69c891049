// The real executable under Xvfb: its window, the embedded origin, the command bridge and the
// exit codes.
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, test } from "vitest";
import { desktopSuite } from "../testing/desktop-suite";
import {
  ProbeServer,
  Session,
  appBinary,
  attachProbe,
  bridgeSecret,
  identifier,
  mainWindow,
  probeBinary,
  sleep,
  waitFor,
  windowGeometry,
  x11Helper,
} from "../testing/desktop-harness";

const desktop = desktopSuite();
let session: Session;
let probe: ProbeServer | undefined;

describe("the test X server", () => {
  test("keeps running as it is when its last client leaves, so a program starting then can connect", async () => {
    // A server that resets whenever no client is left refuses connections while it does so:
    // a start that meets that moment fails with "cannot open display".
    session = await desktop.session();
    expect(session.exec("xprop", ["-root", "-f", "_RIZORI_TEST", "8s", "-set", "_RIZORI_TEST", "kept"]).status).toBe(0);
    await sleep(200);
    expect(session.exec("xprop", ["-root", "_RIZORI_TEST"]).stdout).toContain('"kept"');
  });
});

describe("window main", () => {
  test("is titled Rizori at 1100 x 760, with a minimum of 720 x 480 that holds", async () => {
    session = await desktop.session();
    const app = session.spawn(appBinary);
    const id = await mainWindow(session, app.pid);
    expect(windowGeometry(session, id)).toEqual({ width: 1100, height: 760 });
    const hints = session.exec("xprop", ["-id", id, "WM_NORMAL_HINTS", "_NET_WM_NAME", "WM_CLASS"]).stdout;
    expect(hints).toContain("program specified minimum size: 720 by 480");
    expect(hints).toContain('_NET_WM_NAME(UTF8_STRING) = "Rizori"');
    // Our own icon, embedded in the executable (the toolkit puts the sizes up to 128 px on X).
    const icon = session.exec("xprop", ["-id", id, "_NET_WM_ICON"]).stdout;
    for (const size of [16, 24, 32, 48, 64, 128]) expect(icon).toContain(`Icon (${size} x ${size})`);

    // With no window manager to enforce the hints, the toolkit itself must refuse a smaller size.
    session.exec("xdotool", ["windowsize", id, "300", "200"]);
    await sleep(500);
    const size = windowGeometry(session, id)!;
    expect(size.width).toBeGreaterThanOrEqual(720);
    expect(size.height).toBeGreaterThanOrEqual(480);
    session.exec("xdotool", ["windowsize", id, "900", "600"]);
    await waitFor("the window to take a size above the minimum", () => windowGeometry(session, id)?.width === 900);
  });

  test.each([
    ["a close request from the window system", "close"],
    ["SIGTERM", "SIGTERM"],
    ["SIGINT", "SIGINT"],
    ["SIGHUP", "SIGHUP"],
  ])("ends with exit code 0 on %s, although the tray icon exists", async (_what, how) => {
    session = await desktop.session();
    const app = session.spawn(appBinary);
    const id = await mainWindow(session, app.pid);
    if (how === "close") expect(session.exec(x11Helper, ["close", id]).status).toBe(0);
    else app.signal(how as NodeJS.Signals);
    const exit = await app.exited;
    expect(exit).toMatchObject({ code: 0, signal: null });
    // The socket and the tray image go with the process; the lock file may stay.
    expect(session.exec("ls", [session.env.XDG_RUNTIME_DIR!]).stdout).not.toMatch(/\.sock|tray/);
  });

  test("without a display the start fails with exit code 101 and the fixed text", async () => {
    session = await desktop.session();
    const app = session.spawn(appBinary, [], { DISPLAY: "" });
    const exit = await app.exited;
    expect(exit.code).toBe(101);
    expect(exit.stderr).toContain("error while running Rizori: cannot open display");
  });
});

describe("the embedded front end", () => {
  test("loads from the executable on the app origin, and its local storage survives a restart", async () => {
    session = await desktop.session();
    probe = await desktop.probeServer();
    let app = session.spawn(probeBinary);
    await mainWindow(session, app.pid);
    const attached = await attachProbe(session, probe);
    expect(attached).toMatchObject({ ipc: "object", label: "main" });
    const first = await probe.run(`
      localStorage.setItem("rizori.session", "kept");
      const script = document.querySelector("script[type=module]");
      const js = await fetch("/assets/probe.js");
      const missing = await fetch("/assets/missing-abc.js");
      return { origin: location.origin, href: location.href, scriptSrc: script.src,
        jsType: js.headers.get("content-type"), missingType: missing.headers.get("content-type"),
        missingIsEntry: (await missing.text()).includes("<title>Rizori probe</title>") };`);
    expect(first).toEqual({
      ok: true,
      value: {
        origin: "rizori-app://localhost",
        href: "rizori-app://localhost/index.html",
        scriptSrc: "rizori-app://localhost/assets/probe.js",
        jsType: "text/javascript",
        missingType: "text/javascript",
        missingIsEntry: true,
      },
    });
    app.signal("SIGTERM");
    expect((await app.exited).code).toBe(0);

    probe.reports.length = 0;
    app = session.spawn(probeBinary);
    await mainWindow(session, app.pid);
    await attachProbe(session, probe);
    expect(await probe.run(`return localStorage.getItem("rizori.session");`)).toEqual({ ok: true, value: "kept" });
    // The profile lives under the application's identifier in the user's data folder.
    expect(readdirSync(join(session.env.XDG_DATA_HOME!, identifier)).length).toBeGreaterThan(0);
  });
});

describe("the command bridge", () => {
  test("runs a granted command, refuses others with the exact text, and serialises channels", async () => {
    session = await desktop.session();
    const { app, probe: attached } = await desktop.startProbe(session);
    probe = attached;

    const cases: [string, any][] = [
      [
        `return await ipc.invoke("plugin:window|show", { label: ipc.metadata.currentWindow.label });`,
        { ok: true, value: null },
      ],
      [`return await ipc.invoke("plugin:window|set_focus", { label: "main" });`, { ok: true, value: null }],
      [
        `return await ipc.invoke("plugin:window|close", { label: "main" });`,
        { ok: false, error: "Command plugin:window|close not allowed by ACL" },
      ],
      [
        `return await ipc.invoke("plugin:window|hide", { label: "main" });`,
        { ok: false, error: "Command plugin:window|hide not allowed by ACL" },
      ],
      [
        `return await ipc.invoke("plugin:opener|open_url", { url: "mailto:someone@example.org" });`,
        { ok: false, error: "Not allowed to open url mailto:someone@example.org" },
      ],
      [`return await ipc.invoke("plugin:deep-link|get_current", {});`, { ok: true, value: [probe.attachLink] }],
      [`return await ipc.invoke("plugin:notification|request_permission", {});`, { ok: true, value: "granted" }],
      // A channel goes over the wire as its marker text, through toJSON or the host's own hook.
      [
        `const ch = { __ipcSerialize__: () => "__CHANNEL__:" + ipc.registerCallback(() => {}) };
        return await ipc.invoke("plugin:global-shortcut|register", { shortcuts: ["Nonsense+Key"], handler: ch });`,
        { ok: false, error: "invalid shortcut: Nonsense+Key" },
      ],
    ];
    for (const [code, expected] of cases) expect(await probe.run(code), code).toEqual(expected);
    expect(app.running()).toBe(true);
  });

  test("refuses every command from a page of another origin and from a foreign frame, whatever it knows", async () => {
    session = await desktop.session();
    const { app, probe: attached } = await desktop.startProbe(session);
    probe = attached;
    const secret = await bridgeSecret(app);
    const shut = ["no handler", "no handler", "no handler"];

    // A frame of another origin inside our page, handed the real secret: the handler lives in a
    // world only our top frame's own script runs in, so the frame has nothing to post to.
    await probe.run(`const f = document.createElement("iframe");
      f.src = "http://127.0.0.1:${probe.port}/frame.html?secret=${secret}"; document.body.append(f);`);
    expect(await probe.report("frame")).toEqual({
      kind: "frame",
      hasPort: false,
      hasIpc: "undefined",
      topIpc: "blocked",
      answers: shut,
    });
    // Our page still calls, through the same bridge.
    expect(await probe.run(`return await ipc.invoke("plugin:window|show", { label: "main" });`)).toEqual({
      ok: true,
      value: null,
    });

    // The whole view on another origin: neither our script nor the handler is there.
    void probe.run(`location.href = "http://127.0.0.1:${probe.port}/foreign.html?secret=${secret}";`).catch(() => {});
    expect(await probe.report("foreign")).toEqual({
      kind: "foreign",
      hasPort: false,
      hasIpc: "undefined",
      topIpc: "no parent",
      answers: shut,
    });
    expect(app.running()).toBe(true);
  });
});

describe("a reloaded page", () => {
  test("gets host events only through its own subscriptions", async () => {
    session = await desktop.session();
    const { app, probe: attached } = await desktop.startProbe(session);
    probe = attached;
    // The page goes away without unsubscribing; the new page registers its own callbacks.
    probe.reports.length = 0;
    void probe.run(`location.reload();`).catch(() => {});
    await sleep(1000);
    await attachProbe(session, probe);
    const result = await probe.run(`
      window.strays = [];
      for (let i = 0; i < 5; i++) ipc.registerCallback((payload) => window.strays.push(payload));
      return "ready";`);
    expect(result).toEqual({ ok: true, value: "ready" });
    await session.spawn(probeBinary, ["rizori://after-reload"]).exited;
    await probe.report("link", (r) => r.link === "rizori://after-reload");
    expect(await probe.run(`return window.strays;`)).toEqual({ ok: true, value: [] });
    expect(
      await probe.run(`return window.probeLinks.filter((e) => e.payload[0] === "rizori://after-reload").length;`),
    ).toEqual({ ok: true, value: 1 });
  });
});
