// The staged install: the executable, the icon sizes and a desktop entry that registers the
// rizori: link scheme, which the desktop's own lookup then finds.
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { spawnSync } from "node:child_process";
import { afterEach, expect, test } from "vitest";
import { appBinary } from "../testing/desktop-harness";

const script = resolve(__dirname, "../native/packaging/install.sh");
let dest: string | undefined;

afterEach(() => {
  if (dest) rmSync(dest, { recursive: true, force: true });
  dest = undefined;
});

test("installs the app, its icons and a handler of rizori: links", () => {
  dest = mkdtempSync(join(tmpdir(), "rizori-install-"));
  const root = join(dest, "opt/rizori");
  // A real install into a prefix of its own, with a home of its own for the desktop's caches.
  const home = join(dest, "home");
  const env = {
    PATH: process.env.PATH,
    LANG: "C.UTF-8",
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_DATA_DIRS: join(root, "share"),
  };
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
  expect(entry).toContain(`Exec="${root}/bin/rizori" %u\n`);
  expect(entry).toContain("MimeType=x-scheme-handler/rizori;\n");
  expect(entry).toContain("Icon=rizori\n");

  // The desktop's lookup (GIO) finds the entry as a handler of the scheme.
  const gio = spawnSync("gio", ["mime", "x-scheme-handler/rizori"], { encoding: "utf8", env });
  expect(gio.stdout).toContain("rizori.desktop");
});

test("refuses to install without a built executable", () => {
  dest = mkdtempSync(join(tmpdir(), "rizori-install-"));
  const out = spawnSync(script, [join(dest, "missing")], { env: { ...process.env, DESTDIR: dest }, encoding: "utf8" });
  expect(out.status).not.toBe(0);
  expect(out.stderr).toContain("no executable at");
});
