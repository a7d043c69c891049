// Desktop start: start to the first paint of the page, and the memory after 5 s idle (PSS summed
// over the process and its web processes, and beside it the private memory, USS, which other
// WebKit processes on the machine do not shift), for a minimal GTK + WebKitGTK window of our own
// loading a one-line page and for the Rizori desktop app, interleaved round by round in one
// X server and one D-Bus session. Goal: the app's start within 1.2x of the minimal window's, its
// PSS within 1.15x, in all four cases:
//   - first-ever start: fresh profile and cache folders (so also no shader cache), each start;
//   - warm start: the same profile and cache folders as the start before, as every later start
//     of a real user;
// each for the first-run connect screen and for a signed-in start (a session stored in the
// profile's local storage, against the loopback planning server). The session is made once by
// signing in on the connect screen through WebKit's WebDriver; a first-ever signed-in start gets
// a copy of that profile and fresh caches. The minimal window gets fresh and warm folders alike.
// Two more programs, measured on first-ever starts only, split the cost: the same shell with the
// small probe page of the desktop tests embedded in place of the front end (what the shell costs
// apart from the front end), and the minimal window loading the same front end from loopback
// http (what the front end costs in a bare web view).   (RIZORI_DIST: default dist/)
//   npx tsx bench/desktop-start.ts [rounds]     (RIZORI_NATIVE_BUILD: default build/native)
import { execFileSync } from "node:child_process";
import { cpSync, existsSync, mkdirSync, readdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { Session, XServer, appBinary, identifier, probeBinary, sleep, waitFor } from "../testing/desktop-harness";
import { signIn, startAutomatedApp } from "../testing/desktop-road-app";
import { startPlanningServer, type PlanningServer } from "../testing/planning-server";
import { serveDist } from "../testing/static-server";

const rounds = Number(process.argv[2] ?? 7);
const idleMs = 5000;
const out = resolve("build/bench-desktop");
mkdirSync(out, { recursive: true });

const buildDir = resolve(process.env.RIZORI_NATIVE_BUILD ?? "build/native");
if (!existsSync(appBinary) || !existsSync(probeBinary)) {
  execFileSync(
    "cmake",
    ["-S", "native", "-B", buildDir, "-DCMAKE_BUILD_TYPE=RelWithDebInfo", `-DRIZORI_DIST=${resolve("dist")}`],
    { stdio: "inherit" },
  );
  execFileSync("cmake", ["--build", buildDir, "--target", "rizori", "rizori-probe", "-j", "8"], { stdio: "inherit" });
}
const flags = (libs: string) =>
  execFileSync("pkg-config", ["--cflags", "--libs", ...libs.split(" ")], { encoding: "utf8" })
    .trim()
    .split(/\s+/);
const minimal = join(out, "minimal-window");
const probe = join(out, "paint-probe");
execFileSync(
  "g++",
  ["-std=c++20", "-O2", "bench/desktop-start-minimal.cpp", "-o", minimal, ...flags("gtk+-3.0 webkit2gtk-4.1")],
  { stdio: "inherit" },
);
execFileSync("g++", ["-std=c++20", "-O2", "bench/desktop-start-probe.cpp", "-o", probe, ...flags("x11")], {
  stdio: "inherit",
});

interface Memory {
  pssKb: number;
  ussKb: number;
}

/** PSS and USS in kB of `pid` and every process below it. */
function memoryTree(pid: number): Memory {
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
  const total: Memory = { pssKb: 0, ussKb: 0 };
  const field = (rollup: string, name: string) =>
    Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(rollup)?.[1] ?? 0);
  const walk = (p: number) => {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, "utf8");
      total.pssKb += field(rollup, "Pss");
      total.ussKb += field(rollup, "Private_Clean") + field(rollup, "Private_Dirty");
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

const xdgFolders = [
  ["XDG_RUNTIME_DIR", "run"],
  ["XDG_DATA_HOME", "data"],
  ["XDG_CONFIG_HOME", "config"],
  ["XDG_CACHE_HOME", "cache"],
] as const;

/** The XDG folders of one start below `home`, made when missing (a warm start finds them filled). */
function folders(home: string): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = {};
  for (const [key, folder] of xdgFolders) {
    env[key] = join(home, folder);
    mkdirSync(env[key]!, { recursive: true, mode: 0o700 });
  }
  return env;
}

interface Figures extends Memory {
  startMs: number;
}

async function measure(session: Session, binary: string, home: string, args: string[] = []): Promise<Figures> {
  const env = folders(home);
  const watcher = session.spawn(probe, ["30000"]);
  await waitFor("the paint probe", () => watcher.stdout.includes("ready"));
  const started = Date.now();
  const app = session.spawn(binary, args, env);
  const seen = await watcher.exited;
  const painted = /painted ([\d.]+)/.exec(seen.stdout);
  if (!painted) throw new Error(`${binary}: no paint within 30 s (${app.stderr})`);
  const startMs = Number(painted[1]) - started;
  await sleep(idleMs);
  const memory = memoryTree(app.pid);
  app.signal("SIGTERM");
  await app.exited;
  return { startMs, ...memory };
}

/**
 * A profile holding a session against `server`: signed in once on the connect screen, then the
 * app is ended the ordinary way so local storage is written out. A start with a copy of it must
 * show the signed-in frame.
 */
async function signedInProfile(session: Session, server: PlanningServer, home: string): Promise<string> {
  const app = await startAutomatedApp(session, folders(home));
  try {
    await signIn(app.wd, server);
    await sleep(1000);
  } finally {
    app.run.signal("SIGTERM");
    await app.run.exited;
    await app.stop();
  }
  const check = join(home, "..", "signed-in-check");
  copyProfile(home, check);
  const again = await startAutomatedApp(session, folders(check));
  try {
    await again.wd.waitFor(
      "the signed-in frame from the stored session",
      "return !!document.querySelector('.app nav');",
      30_000,
    );
  } finally {
    await again.stop();
  }
  return home;
}

/** A first-ever start with a stored session: the profile of `from`, and nothing else. */
function copyProfile(from: string, to: string) {
  const data = join(to, "data");
  mkdirSync(data, { recursive: true, mode: 0o700 });
  cpSync(join(from, "data", identifier), join(data, identifier), { recursive: true });
}

type CaseName =
  | "minimal fresh"
  | "minimal warm"
  | "connect fresh"
  | "connect warm"
  | "signed-in fresh"
  | "signed-in warm"
  | "shell"
  | "bare";

async function main() {
  const x = await XServer.start();
  const session = await Session.start(x);
  const site = await serveDist();
  const today = new Date();
  const at = (days: number, hour: number) =>
    new Date(Date.UTC(today.getUTCFullYear(), today.getUTCMonth(), today.getUTCDate() + days, hour)).toISOString();
  const server = await startPlanningServer({
    seed: {
      calendars: [
        {
          id: "cal-1",
          name: "Work",
          color: "#3a7",
          read_enabled: true,
          writable: true,
          access_role: "owner",
          is_default_write_target: true,
        },
      ],
      events: Array.from({ length: 12 }, (_, i) => ({
        id: `ev-${i}`,
        title: `Meeting ${i + 1}`,
        start_at: at(i % 6, 9 + (i % 5)),
        end_at: at(i % 6, 10 + (i % 5)),
        all_day: false,
        calendar_id: "cal-1",
      })),
      tasks: Array.from({ length: 8 }, (_, i) => ({
        id: `task-${i}`,
        title: `Task ${i + 1}`,
        status: "open" as const,
        priority: 1 + (i % 4),
      })),
    },
  });
  const results = new Map<CaseName, Figures[]>();
  let run = 0;
  try {
    const profile = await signedInProfile(session, server, join(session.dir, "signed-in-template"));
    const fresh = () => join(session.dir, `fresh-${run++}`);
    const freshSignedIn = () => {
      const home = fresh();
      copyProfile(profile, home);
      return home;
    };
    const warmSignedIn = join(session.dir, "signed-in-warm");
    copyProfile(profile, warmSignedIn);
    const cases: [CaseName, string, () => string, string[]][] = [
      ["minimal fresh", minimal, fresh, []],
      ["connect fresh", appBinary, fresh, []],
      ["signed-in fresh", appBinary, freshSignedIn, []],
      ["minimal warm", minimal, () => join(session.dir, "minimal-warm"), []],
      ["connect warm", appBinary, () => join(session.dir, "connect-warm"), []],
      ["signed-in warm", appBinary, () => warmSignedIn, []],
      ["shell", probeBinary, fresh, []],
      ["bare", minimal, fresh, [site.url + "/"]],
    ];
    // One start of each first: it pays for loading the libraries from disk, and fills the
    // folders of the warm starts.
    for (const [, binary, home, args] of cases) await measure(session, binary, home(), args);
    for (let round = 0; round < rounds; round++) {
      const order = round % 2 ? [...cases].reverse() : cases;
      for (const [name, binary, home, args] of order) {
        const r = await measure(session, binary, home(), args);
        results.set(name, [...(results.get(name) ?? []), r]);
        console.log(
          `round ${round + 1} ${name.padEnd(16)} start ${r.startMs.toFixed(0)} ms  PSS ${(r.pssKb / 1024).toFixed(1)} MiB  USS ${(r.ussKb / 1024).toFixed(1)} MiB`,
        );
      }
    }
  } finally {
    await server.close();
    await site.close();
    await session.stop();
    await x.stop();
  }

  const of = (name: CaseName, figure: keyof Figures) =>
    results.get(name)!.map((r) => (figure === "startMs" ? r[figure] : r[figure] / 1024));
  const med = (name: CaseName, figure: keyof Figures) => median(of(name, figure));
  const spread = (name: CaseName, figure: keyof Figures) => {
    const xs = of(name, figure);
    const digits = figure === "startMs" ? 0 : 1;
    return `${Math.min(...xs).toFixed(digits)}..${Math.max(...xs).toFixed(digits)}`;
  };
  const rows: { figure: string; value: number; goal?: string; met?: boolean }[] = [];
  console.log(`\n${rounds} rounds, medians (spread):`);
  const compare: [string, CaseName, CaseName][] = [
    ["first-ever start, connect screen", "connect fresh", "minimal fresh"],
    ["warm start, connect screen", "connect warm", "minimal warm"],
    ["first-ever start, signed in", "signed-in fresh", "minimal fresh"],
    ["warm start, signed in", "signed-in warm", "minimal warm"],
  ];
  for (const [label, app, base] of compare) {
    const start = med(app, "startMs") / med(base, "startMs");
    const pss = med(app, "pssKb") / med(base, "pssKb");
    const uss = med(app, "ussKb") / med(base, "ussKb");
    console.log(
      `${label}: start minimal ${med(base, "startMs").toFixed(0)} ms (${spread(base, "startMs")}), app ${med(app, "startMs").toFixed(0)} ms (${spread(app, "startMs")}), ratio ${start.toFixed(2)} (goal <= 1.2); ` +
        `PSS minimal ${med(base, "pssKb").toFixed(1)} MiB (${spread(base, "pssKb")}), app ${med(app, "pssKb").toFixed(1)} MiB (${spread(app, "pssKb")}), ratio ${pss.toFixed(2)} (goal <= 1.15); ` +
        `USS minimal ${med(base, "ussKb").toFixed(1)} MiB, app ${med(app, "ussKb").toFixed(1)} MiB, ratio ${uss.toFixed(2)}`,
    );
    rows.push(
      {
        figure: `${label}: start to first paint, minimal window (ms, median)`,
        value: Math.round(med(base, "startMs")),
      },
      { figure: `${label}: start to first paint, Rizori (ms, median)`, value: Math.round(med(app, "startMs")) },
      {
        figure: `${label}: start ratio Rizori / minimal`,
        value: Number(start.toFixed(2)),
        goal: "<= 1.2",
        met: start <= 1.2,
      },
      {
        figure: `${label}: PSS after 5 s idle, minimal window (MiB, median)`,
        value: Number(med(base, "pssKb").toFixed(1)),
      },
      { figure: `${label}: PSS after 5 s idle, Rizori (MiB, median)`, value: Number(med(app, "pssKb").toFixed(1)) },
      {
        figure: `${label}: memory ratio (PSS) Rizori / minimal`,
        value: Number(pss.toFixed(2)),
        goal: "<= 1.15",
        met: pss <= 1.15,
      },
      { figure: `${label}: memory ratio (USS, private) Rizori / minimal`, value: Number(uss.toFixed(2)) },
    );
  }
  for (const [label, name] of [
    ["the shell with a one-line page", "shell"],
    ["the minimal window with the front end", "bare"],
  ] as const) {
    const start = med(name, "startMs") / med("minimal fresh", "startMs");
    const pss = med(name, "pssKb") / med("minimal fresh", "pssKb");
    console.log(
      `${label} (first-ever): start ${med(name, "startMs").toFixed(0)} ms (ratio ${start.toFixed(2)}), PSS ${med(name, "pssKb").toFixed(1)} MiB (ratio ${pss.toFixed(2)})`,
    );
    rows.push(
      { figure: `start ratio, ${label} / minimal (first-ever)`, value: Number(start.toFixed(2)) },
      { figure: `memory ratio (PSS), ${label} / minimal (first-ever)`, value: Number(pss.toFixed(2)) },
    );
  }
  console.log("BENCH-RESULT " + JSON.stringify({ bench: "desktop-start", rows }));
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
