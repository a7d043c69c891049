// A helper of the benchmarks: the minimal GTK + WebKitGTK window of our own (the baseline of the
// desktop start, and the real engine for page benchmarks), and the web-process settings the app
// gives its own web view.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";

/** What the app sets for its web processes (native/src/linux/gtk_app.cpp) unless the environment does. */
export const APP_WEB_PROCESS_ENV: NodeJS.ProcessEnv = { WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1" };
/** The minimal window's argument that gives its web context the app's cache model. */
export const LIKE_APP_ARG = "--like-app";

const flags = (libs: string) =>
  execFileSync("pkg-config", ["--cflags", "--libs", ...libs.split(" ")], { encoding: "utf8" })
    .trim()
    .split(/\s+/);

/** Builds the minimal window into `out` (default build/bench-desktop); answers its path. */
export function buildMinimalWindow(out = resolve("build/bench-desktop")): string {
  mkdirSync(out, { recursive: true });
  const binary = join(out, "minimal-window");
  execFileSync(
    "g++",
    ["-std=c++20", "-O2", "bench/desktop-start-minimal.cpp", "-o", binary, ...flags("gtk+-3.0 webkit2gtk-4.1")],
    { stdio: "inherit" },
  );
  return binary;
}

/** Builds a one-file X11 helper the same way. */
export function buildX11Tool(source: string, name: string, out = resolve("build/bench-desktop")): string {
  mkdirSync(out, { recursive: true });
  const binary = join(out, name);
  execFileSync("g++", ["-std=c++20", "-O2", source, "-o", binary, ...flags("x11")], { stdio: "inherit" });
  return binary;
}
