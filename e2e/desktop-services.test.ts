// The opener, notifications and launch at login of the real executable, each against a stand-in
// of the desktop: a recording default browser, a mock notification daemon, a folder of our own.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, test } from "vitest";
import { desktopSuite } from "../testing/desktop-suite";
import { ProbeServer, Session, busNameOwned, identifier, probeBinary, waitFor } from "../testing/desktop-harness";

const desktop = desktopSuite();
let session: Session;
let probe: ProbeServer | undefined;

async function startProbe() {
  const { app, probe: attached } = await desktop.startProbe(session);
  probe = attached;
  return app;
}

/** A default program for web addresses that only writes down what it was asked to open. */
function installRecorder(): string {
  const opened = join(session.dir, "opened.txt");
  const script = join(session.dir, "record.sh");
  writeFileSync(script, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a" >> '${opened}'; done\n`);
  chmodSync(script, 0o755);
  const apps = join(session.env.XDG_DATA_HOME!, "applications");
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    join(apps, "recorder.desktop"),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
  );
  writeFileSync(
    join(session.env.XDG_CONFIG_HOME!, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=recorder.desktop\nx-scheme-handler/https=recorder.desktop\n",
  );
  return opened;
}

const openedLines = (file: string) => (existsSync(file) ? readFileSync(file, "utf8").split("\n").filter(Boolean) : []);

test("open_url hands http and https addresses to the default program, as one argument each", async () => {
  session = await desktop.session();
  const opened = installRecorder();
  await startProbe();
  const address = "https://accounts.example.org/auth?client=rizori&state=x';$(id)&redirect=rizori://oauth-done";
  expect(
    await probe!.run(`return await ipc.invoke("plugin:opener|open_url", { url: ${JSON.stringify(address)} });`),
  ).toEqual({ ok: true, value: null });
  expect(
    await probe!.run(`return await ipc.invoke("plugin:opener|open_url", { url: "http://127.0.0.1:9/x" });`),
  ).toEqual({ ok: true, value: null });
  expect(await probe!.run(`return await ipc.invoke("plugin:opener|open_url", { url: "file:///etc/passwd" });`)).toEqual(
    {
      ok: false,
      error: "Not allowed to open url file:///etc/passwd",
    },
  );
  await waitFor("both addresses", () => openedLines(opened).length === 2);
  expect(openedLines(opened).sort()).toEqual(["http://127.0.0.1:9/x", address].sort());
});

test("the opened program gets the environment the app was started with, not the web view's own settings", async () => {
  session = await desktop.session();
  const opened = installRecorder();
  // The recorder also writes down whether the shell's painting setting reached it.
  const script = join(session.dir, "record.sh");
  writeFileSync(
    script,
    `#!/bin/sh\nprintf '%s\\n' "painting:\${WEBKIT_SKIA_ENABLE_CPU_RENDERING-unset}" >> '${opened}'\n`,
  );
  await startProbe();
  expect(
    await probe!.run(`return await ipc.invoke("plugin:opener|open_url", { url: "https://example.org/" });`),
  ).toEqual({ ok: true, value: null });
  await waitFor("the address", () => openedLines(opened).length === 1);
  expect(openedLines(opened)).toEqual(["painting:unset"]);
});

test("the link interceptor sends target=_blank and Ctrl clicks to the opener, and leaves plain clicks alone", async () => {
  session = await desktop.session();
  const opened = installRecorder();
  await startProbe();
  const result = await probe!.run(`
    const seen = [];
    const link = (href, target) => { const a = document.createElement("a"); a.href = href; if (target) a.target = target;
      a.textContent = href; document.body.append(a);
      a.addEventListener("click", (e) => { seen.push([href, e.defaultPrevented]); e.preventDefault(); }); return a; };
    link("https://example.org/blank", "_blank").click();
    link("https://example.org/plain").click();
    link("https://example.org/ctrl").dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, ctrlKey: true }));
    link("https://example.org/alt", "_blank").dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, altKey: true }));
    link("mailto:someone@example.org", "_blank").click();
    return seen;`);
  expect(result).toEqual({
    ok: true,
    value: [
      ["https://example.org/blank", true],
      ["https://example.org/plain", false],
      ["https://example.org/ctrl", true],
      ["https://example.org/alt", false],
      // Intercepted, and then refused by the opener's scope: nothing opens.
      ["mailto:someone@example.org", true],
    ],
  });
  await waitFor("the two opened links", () => openedLines(opened).length === 2);
  expect(openedLines(opened).sort()).toEqual(["https://example.org/blank", "https://example.org/ctrl"]);
});

test("a page notification reaches the desktop's notification service", async () => {
  session = await desktop.session();
  const daemon = session.spawn("/usr/bin/python3", ["-m", "dbusmock", "-t", "notification_daemon"]);
  await waitFor("the notification daemon", () => busNameOwned(session, "org.freedesktop.Notifications"));
  await startProbe();
  // The platform bridge's way: permission first, then the page's notification constructor.
  const result = await probe!.run(`
    const before = Notification.permission;
    Notification.permission = "denied";
    const granted = await ipc.invoke("plugin:notification|is_permission_granted", {});
    const asked = await Notification.requestPermission();
    new Notification("Stand-up", { title: "Stand-up", body: "Starts in 5 minutes" });
    return { before, granted, asked, after: Notification.permission };`);
  expect(result).toEqual({ ok: true, value: { before: "default", granted: true, asked: "granted", after: "granted" } });
  await waitFor("the Notify call", () => /Notify "Rizori" 0 "" "Stand-up" "Starts in 5 minutes"/.test(daemon.stdout));
});

test("launch at login writes, reports and removes the autostart entry", async () => {
  session = await desktop.session();
  await startProbe();
  const entry = join(session.env.XDG_CONFIG_DIRS!, "autostart", `${identifier}.desktop`);
  const call = async (command: string) =>
    (await probe!.run(`return await ipc.invoke("plugin:autostart|${command}", {});`)).value;
  expect(await call("is_enabled")).toBe(false);
  expect(await call("enable")).toBe(null);
  expect(await call("is_enabled")).toBe(true);
  const text = readFileSync(entry, "utf8");
  expect(text).toContain("[Desktop Entry]\nType=Application\n");
  expect(text).toContain(`Exec="${probeBinary}"\n`);
  expect(existsSync(join(session.env.XDG_CONFIG_HOME!, "autostart", `${identifier}.desktop`))).toBe(false);
  expect(await call("disable")).toBe(null);
  expect(await call("is_enabled")).toBe(false);
  expect(existsSync(entry)).toBe(false);
});
