// The staged install: the executable, the icon sizes and a desktop entry that registers the
// rizori: link scheme, which the desktop's own lookup then finds, and which xdg-open (without a
// desktop environment) and gio open both start the program through.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { spawnSync } from "node:child_process";
import { afterEach, describe, expect, test } from "vitest";
import { appBinary, waitFor } from "../testing/desktop-harness";

const script = resolve(__dirname, "../native/packaging/install.sh");
let dest: string | undefined;

afterEach(() => {
  if (dest) rmSync(dest, { recursive: true, force: true });
  dest = undefined;
});

/** The environment of a desktop that finds what is installed under `root`, with a home of its own. */
const desktopEnv = (root: string, home: string) => ({
  PATH: process.env.PATH,
  LANG: "C.UTF-8",
  HOME: home,
  XDG_DATA_HOME: join(home, "data"),
  XDG_CONFIG_HOME: join(home, "config"),
  XDG_DATA_DIRS: join(root, "share"),
});

test("installs the app, its icons and a handler of rizori: links", () => {
  dest = mkdtempSync(join(tmpdir(), "rizori-install-"));
  const root = join(dest, "opt/rizori");
  // A real install into a prefix of its own, with a home of its own for the desktop's caches.
  const home = join(dest, "home");
  const env = desktopEnv(root, home);
  const out = spawnSync(script, [appBinary], { env: { ...env, PREFIX: root }, encoding: "utf8" });
  expect(out.status, out.stderr).toBe(0);
  expect(statSync(join(root, "bin/rizori")).mode & 0o777).toBe(0o755);
  // The entry program finds the shell it runs under lib/rizori.
  expect(statSync(join(root, "lib/rizori/rizori-shell")).mode & 0o777).toBe(0o755);
  for (const size of [16, 24, 32, 48, 64, 128, 256]) {
    const icon = join(root, `share/icons/hicolor/${size}x${size}/apps/rizori.png`);
    expect(spawnSync("identify", ["-format", "%w %h", icon], { encoding: "utf8" }).stdout).toBe(`${size} ${size}`);
  }
  const entry = readFileSync(join(root, "share/applications/rizori.desktop"), "utf8");
  // A path with nothing to quote stands bare: every opener reads it.
  expect(entry).toContain(`Exec=${root}/bin/rizori %u\n`);
  expect(entry).toContain("MimeType=x-scheme-handler/rizori;\n");
  expect(entry).toContain("Icon=rizori\n");

  // The desktop's lookup (GIO) finds the entry as a handler of the scheme.
  const gio = spawnSync("gio", ["mime", "x-scheme-handler/rizori"], { encoding: "utf8", env });
  expect(gio.stdout).toContain("rizori.desktop");
});

/** A stand-in for the built executable that writes down the arguments it was started with. */
function recordingBinary(dir: string): { binary: string; started: () => string[][] } {
  mkdirSync(dir, { recursive: true });
  const log = join(dir, "started.log");
  const binary = join(dir, "rizori");
  for (const file of [binary, `${binary}-shell`])
    writeFileSync(file, `#!/bin/sh\nprintf '%s|' "$@" >> '${log}'\nprintf '\\n' >> '${log}'\n`, { mode: 0o755 });
  const started = () =>
    existsSync(log)
      ? readFileSync(log, "utf8")
          .split("\n")
          .filter(Boolean)
          .map((line) => line.split("|").slice(0, -1))
      : [];
  return { binary, started };
}

describe("the installed entry starts the program with the link as its only argument", () => {
  const link = "rizori://oauth-done?account_connected=1&state=a%20b";
  test.each([
    // No desktop environment in sight: xdg-open reads the entry itself, and takes a quoted
    // program for a file name.
    { opener: "xdg-open", prefix: "opt/rizori", quoted: false },
    { opener: "gio", prefix: "opt/rizori", quoted: false },
    // A path that needs quoting is quoted; GIO reads the quotes.
    { opener: "gio", prefix: "opt/my apps $HOME", quoted: true },
  ])("$opener, installed under $prefix", async ({ opener, prefix, quoted }) => {
    dest = mkdtempSync(join(tmpdir(), "rizori-install-"));
    const root = join(dest, prefix);
    const home = join(dest, "home");
    const { binary, started } = recordingBinary(join(dest, "build"));
    // A display, but no desktop environment variables: xdg-open's generic mode.
    const env = { ...desktopEnv(root, home), DISPLAY: ":97" };
    const out = spawnSync(script, [binary], { env: { ...env, PREFIX: root }, encoding: "utf8" });
    expect(out.status, out.stderr).toBe(0);
    const exec = /^Exec=(.*)$/m.exec(readFileSync(join(root, "share/applications/rizori.desktop"), "utf8"))![1];
    expect(exec.startsWith('"')).toBe(quoted);
    const args = opener === "gio" ? ["open", link] : [link];
    const opened = spawnSync(opener, args, { env, encoding: "utf8", timeout: 15000 });
    expect(opened.status, `${opened.stdout}${opened.stderr}`).toBe(0);
    const runs = await waitFor("the program to start", () => (started().length ? started() : undefined), 10000);
    expect(runs).toEqual([[link]]);
  });
});

test("refuses to install without a built executable", () => {
  dest = mkdtempSync(join(tmpdir(), "rizori-install-"));
  const out = spawnSync(script, [join(dest, "missing")], { env: { ...process.env, DESTDIR: dest }, encoding: "utf8" });
  expect(out.status).not.toBe(0);
  expect(out.stderr).toContain("no executable at");
});
