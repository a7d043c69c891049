// Desktop start: cold start to the first paint of the page, and the memory (PSS summed over the
// process and its web processes) after 5 s idle, for a minimal GTK + WebKitGTK window of our own
// loading a one-line page and for the Rizori desktop app, interleaved round by round in one
// X server and one D-Bus session. Each start gets fresh XDG folders, so no run reuses another's
// profile. Goal: the app's start within 1.2x of the minimal window's, its memory within 1.15x.
// A third program, the same shell with the small probe page of the desktop tests embedded in
// place of the front end, shows what the shell itself costs apart from the front end's script;
// a fourth, the minimal window loading the same front end from loopback http, shows what the
// front end costs in a bare web view.   (RIZORI_DIST: the front end served to it, default dist/)
//   npx tsx bench/desktop-start.ts [rounds]     (RIZORI_NATIVE_BUILD: default build/native)
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { Session, XServer, appBinary, probeBinary, sleep, waitFor } from "../testing/desktop-harness";
import { serveDist } from "../testing/static-server";

const rounds = Number(process.argv[2] ?? 5);
const idleMs = 5000;
const out = resolve("build/bench-desktop");
mkdirSync(out, { recursive: true });

const buildDir = resolve(process.env.RIZORI_NATIVE_BUILD ?? "build/native");
if (!existsSync(appBinary) || !existsSync(probeBinary)) {
  execFileSync("cmake", ["-S", "native", "-B", buildDir, "-DCMAKE_BUILD_TYPE=RelWithDebInfo", `-DRIZORI_DIST=${resolve("dist")}`], { stdio: "inherit" });
  execFileSync("cmake", ["--build", buildDir, "--target", "rizori", "rizori-probe", "-j", "8"], { stdio: "inherit" });
}
const flags = (libs: string) => execFileSync("pkg-config", ["--cflags", "--libs", ...libs.split(" ")], { encoding: "utf8" }).trim().split(/\s+/);
const minimal = join(out, "minimal-window");
const probe = join(out, "paint-probe");
execFileSync("g++", ["-std=c++20", "-O2", "bench/desktop-start-minimal.cpp", "-o", minimal, ...flags("gtk+-3.0 webkit2gtk-4.1")], { stdio: "inherit" });
execFileSync("g++", ["-std=c++20", "-O2", "bench/desktop-start-probe.cpp", "-o", probe, ...flags("x11")], { stdio: "inherit" });

/** PSS in kB of `pid` and every process below it. */
function pssTree(pid: number): number {
  const parents = new Map<number, number[]>();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      parents.set(ppid, [...(parents.get(ppid) ?? []), Number(entry)]);
    } catch {
      // gone meanwhile
    }
  }
  let total = 0;
  const walk = (p: number) => {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
      total += Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0);
    } catch {
      // gone meanwhile
    }
    for (const child of parents.get(p) ?? []) walk(child);
  };
  walk(pid);
  return total;
}

const median = (xs: number[]) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function measure(session: Session, binary: string, round: number, name: string, args: string[] = []) {
  const home = join(session.dir, `${name}-${round}`);
  const env: NodeJS.ProcessEnv = {};
  for (const [key, folder] of [["XDG_RUNTIME_DIR", "run"], ["XDG_DATA_HOME", "data"], ["XDG_CONFIG_HOME", "config"], ["XDG_CACHE_HOME", "cache"]]) {
    env[key] = join(home, folder);
    mkdirSync(env[key]!, { recursive: true, mode: 0o700 });
  }
  const watcher = session.spawn(probe, ["30000"]);
  await waitFor("the paint probe", () => watcher.stdout.includes("ready"));
  const started = Date.now();
  const app = session.spawn(binary, args, env);
  const seen = await watcher.exited;
  const painted = /painted ([\d.]+)/.exec(seen.stdout);
  if (!painted) throw new Error(`${name}: no paint within 30 s (${app.stderr})`);
  const startMs = Number(painted[1]) - started;
  await sleep(idleMs);
  const pssKb = pssTree(app.pid);
  app.signal("SIGTERM");
  await app.exited;
  return { startMs, pssKb };
}

async function main() {
  const x = await XServer.start();
  const session = await Session.start(x);
  type Figures = { startMs: number; pssKb: number }[];
  type Name = "minimal" | "app" | "shell" | "bare";
  const results: Record<Name, Figures> = { minimal: [], app: [], shell: [], bare: [] };
  const site = await serveDist();
  try {
    // One warm-up of each: the first start of all pays for loading the libraries from disk.
    await measure(session, minimal, -1, "minimal");
    await measure(session, appBinary, -1, "app");
    await measure(session, probeBinary, -1, "shell");
    await measure(session, minimal, -1, "bare", [site.url + "/"]);
    for (let round = 0; round < rounds; round++) {
      const order: [Name, string, string[]][] = [
        ["minimal", minimal, []],
        ["app", appBinary, []],
        ["shell", probeBinary, []],
        ["bare", minimal, [site.url + "/"]],
      ];
      if (round % 2) order.reverse();
      for (const [name, binary, args] of order) {
        const r = await measure(session, binary, round, name, args);
        results[name].push(r);
        console.log(`round ${round + 1} ${name.padEnd(8)} start ${r.startMs.toFixed(0)} ms  PSS ${(r.pssKb / 1024).toFixed(1)} MiB`);
      }
    }
  } finally {
    await site.close();
    await session.stop();
    await x.stop();
  }
  const startMin = median(results.minimal.map((r) => r.startMs));
  const startApp = median(results.app.map((r) => r.startMs));
  const memMin = median(results.minimal.map((r) => r.pssKb)) / 1024;
  const memApp = median(results.app.map((r) => r.pssKb)) / 1024;
  const startShell = median(results.shell.map((r) => r.startMs));
  const memShell = median(results.shell.map((r) => r.pssKb)) / 1024;
  const startBare = median(results.bare.map((r) => r.startMs));
  const memBare = median(results.bare.map((r) => r.pssKb)) / 1024;
  const spread = (xs: number[]) => `${Math.min(...xs).toFixed(0)}..${Math.max(...xs).toFixed(0)}`;
  console.log(`\n${rounds} rounds, medians (spread):`);
  console.log(`start to first paint: minimal ${startMin.toFixed(0)} ms (${spread(results.minimal.map((r) => r.startMs))}), app ${startApp.toFixed(0)} ms (${spread(results.app.map((r) => r.startMs))}), ratio ${(startApp / startMin).toFixed(2)} (goal <= 1.2)`);
  console.log(`PSS after ${idleMs / 1000} s idle: minimal ${memMin.toFixed(1)} MiB, app ${memApp.toFixed(1)} MiB, ratio ${(memApp / memMin).toFixed(2)} (goal <= 1.15)`);
  console.log(`the shell with a one-line page: start ${startShell.toFixed(0)} ms (ratio ${(startShell / startMin).toFixed(2)}), PSS ${memShell.toFixed(1)} MiB (ratio ${(memShell / memMin).toFixed(2)})`);
  console.log(`the minimal window with the front end over http: start ${startBare.toFixed(0)} ms (ratio ${(startBare / startMin).toFixed(2)}), PSS ${memBare.toFixed(1)} MiB (ratio ${(memBare / memMin).toFixed(2)})`);
  const startRatio = startApp / startMin;
  const memRatio = memApp / memMin;
  console.log(
    "BENCH-RESULT " +
      JSON.stringify({
        bench: "desktop-start",
        rows: [
          { figure: "start to first paint, minimal window (ms, median)", value: Math.round(startMin) },
          { figure: "start to first paint, Rizori (ms, median)", value: Math.round(startApp) },
          { figure: "start ratio Rizori / minimal", value: Number(startRatio.toFixed(2)), goal: "<= 1.2", met: startRatio <= 1.2 },
          { figure: "PSS after 5 s idle, minimal window (MiB, median)", value: Number(memMin.toFixed(1)) },
          { figure: "PSS after 5 s idle, Rizori (MiB, median)", value: Number(memApp.toFixed(1)) },
          { figure: "memory ratio Rizori / minimal", value: Number(memRatio.toFixed(2)), goal: "<= 1.15", met: memRatio <= 1.15 },
          { figure: "start ratio, the shell with a one-line page / minimal", value: Number((startShell / startMin).toFixed(2)) },
          { figure: "memory ratio, the shell with a one-line page / minimal", value: Number((memShell / memMin).toFixed(2)) },
          { figure: "start ratio, the minimal window with the front end / minimal", value: Number((startBare / startMin).toFixed(2)) },
          { figure: "memory ratio, the minimal window with the front end / minimal", value: Number((memBare / memMin).toFixed(2)) },
        ],
      }),
  );
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
