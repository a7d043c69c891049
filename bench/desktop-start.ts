// Desktop start: start to the first paint of the page, and the memory after 5 s idle (summed
// over the process and its web processes: PSS, PSS as if alone, and the private memory, USS), for a minimal GTK + WebKitGTK window of our own
// loading a one-line page and for the Rizori desktop app, interleaved round by round in one
// X server and one D-Bus session. The minimal window runs twice: plain, and like the app (the
// web-process settings the app gives its own web view: tiles painted on the CPU, the
// document-viewer cache model); both are reported, the goals are judged on the like-for-like one.
// Memory is read after 5 s idle as PSS as if alone (see `memoryTree`). Goal: the app's start
// within 1.2x of the like-for-like minimal window's, its PSS as if alone within 1.15x, in all
// four cases:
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
import { closeSync, cpSync, existsSync, mkdirSync, openSync, readdirSync, readFileSync, readSync } from "node:fs";
import { join, resolve } from "node:path";
import { Session, XServer, appBinary, identifier, probeBinary, sleep, waitFor } from "../testing/desktop-harness";
import { signIn, startAutomatedApp } from "../testing/desktop-road-app";
import { startPlanningServer, type PlanningServer } from "../testing/planning-server";
import { serveDist } from "../testing/static-server";
import { workCalendar } from "./lib/seed";
import { APP_WEB_PROCESS_ENV, LIKE_APP_ARG, buildMinimalWindow, buildX11Tool } from "./lib/webkit-window";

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
const minimal = buildMinimalWindow(out);
const probe = buildX11Tool("bench/desktop-start-probe.cpp", "paint-probe", out);

interface Memory {
  pssKb: number;
  ussKb: number;
  /** PSS as if the window were alone on the machine (see `memoryTree`). */
  aloneKb: number;
}

/**
 * The memory of `pid` and every process below it, in kB: PSS, USS, and PSS as if alone. PSS
 * charges a page of a file mapping (the libraries: WebKit, GTK, GLib) to every process that maps
 * it, so it falls by 50-65 MiB whenever another WebKit program on the machine maps the same
 * library pages, and rises when that one ends; one reading lands on either side. As if alone, each
 * resident page of a file mapped by the window's processes counts once, whoever else maps it (the
 * page frames from /proc/PID/pagemap); every other page counts as in PSS.
 */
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
  const total: Memory = { pssKb: 0, ussKb: 0, aloneKb: 0 };
  const filePages = new Set<bigint>();
  const walk = (p: number) => {
    try {
      const smaps = readFileSync(`/proc/${p}/smaps`, "utf8");
      const files: Array<[bigint, bigint]> = [];
      let file = false;
      for (const line of smaps.split("\n")) {
        const head = /^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \d+\s*(.*)$/.exec(line);
        if (head) {
          const name = head[3].trim();
          file = name.startsWith("/") && !name.startsWith("/memfd:") && !name.startsWith("/dev/");
          if (file) files.push([BigInt("0x" + head[1]), BigInt("0x" + head[2])]);
          continue;
        }
        const m = /^(\w+):\s+(\d+) kB/.exec(line);
        if (!m) continue;
        const kb = Number(m[2]);
        if (m[1] === "Pss") {
          total.pssKb += kb;
          if (!file) total.aloneKb += kb;
        } else if (m[1] === "Private_Clean" || m[1] === "Private_Dirty") {
          total.ussKb += kb;
        }
      }
      residentFrames(p, files, filePages);
    } catch (error) {
      if (error instanceof Error && error.message.includes("pagemap")) throw error;
      // gone meanwhile
    }
    for (const child of parents.get(p) ?? []) walk(child);
  };
  walk(pid);
  total.aloneKb += filePages.size * (PAGE / 1024);
  return total;
}

const PAGE = 4096;
const FRAME_BITS = (1n << 55n) - 1n;

/** Adds the page frames of the resident pages of `ranges` in process `p` to `frames`. */
function residentFrames(p: number, ranges: Array<[bigint, bigint]>, frames: Set<bigint>): void {
  const fd = openSync(`/proc/${p}/pagemap`, "r");
  try {
    for (const [from, to] of ranges) {
      const pages = Number((to - from) / BigInt(PAGE));
      const entries = Buffer.alloc(pages * 8);
      readSync(fd, entries, 0, entries.length, Number((from / BigInt(PAGE)) * 8n));
      for (let i = 0; i < pages; i++) {
        const entry = entries.readBigUInt64LE(i * 8);
        if (!(entry >> 63n)) continue;
        const frame = entry & FRAME_BITS;
        // Without CAP_SYS_ADMIN the kernel hides the frames as 0.
        if (frame === 0n) throw new Error("the page frames in /proc/PID/pagemap are hidden: run as root");
        frames.add(frame);
      }
    }
  } finally {
    closeSync(fd);
  }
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

async function measure(
  session: Session,
  binary: string,
  home: string,
  args: string[] = [],
  extraEnv: NodeJS.ProcessEnv = {},
): Promise<Figures> {
  const env = { ...folders(home), ...extraEnv };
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
  | "like-app fresh"
  | "like-app warm"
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
      calendars: [workCalendar],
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
    // The like-for-like baseline: the minimal window with the web-process settings the app gives
    // its own web view (tiles painted on the CPU, the document-viewer cache model).
    const likeApp = APP_WEB_PROCESS_ENV;
    const cases: [CaseName, string, () => string, string[], NodeJS.ProcessEnv][] = [
      ["minimal fresh", minimal, fresh, [], {}],
      ["like-app fresh", minimal, fresh, [LIKE_APP_ARG], likeApp],
      ["connect fresh", appBinary, fresh, [], {}],
      ["signed-in fresh", appBinary, freshSignedIn, [], {}],
      ["minimal warm", minimal, () => join(session.dir, "minimal-warm"), [], {}],
      ["like-app warm", minimal, () => join(session.dir, "like-app-warm"), [LIKE_APP_ARG], likeApp],
      ["connect warm", appBinary, () => join(session.dir, "connect-warm"), [], {}],
      ["signed-in warm", appBinary, () => warmSignedIn, [], {}],
      ["shell", probeBinary, fresh, [], {}],
      ["bare", minimal, fresh, [LIKE_APP_ARG, site.url + "/"], likeApp],
    ];
    // One start of each first: it pays for loading the libraries from disk, and fills the
    // folders of the warm starts.
    for (const [, binary, home, args, env] of cases) await measure(session, binary, home(), args, env);
    for (let round = 0; round < rounds; round++) {
      const order = round % 2 ? [...cases].reverse() : cases;
      for (const [name, binary, home, args, env] of order) {
        const r = await measure(session, binary, home(), args, env);
        results.set(name, [...(results.get(name) ?? []), r]);
        console.log(
          `round ${round + 1} ${name.padEnd(16)} start ${r.startMs.toFixed(0)} ms  PSS ${(r.pssKb / 1024).toFixed(1)} MiB  as if alone ${(r.aloneKb / 1024).toFixed(1)} MiB  USS ${(r.ussKb / 1024).toFixed(1)} MiB`,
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
  // Each app case against both baselines; the goals are judged on the like-for-like one.
  const compare: [string, CaseName, CaseName, CaseName][] = [
    ["first-ever start, connect screen", "connect fresh", "like-app fresh", "minimal fresh"],
    ["warm start, connect screen", "connect warm", "like-app warm", "minimal warm"],
    ["first-ever start, signed in", "signed-in fresh", "like-app fresh", "minimal fresh"],
    ["warm start, signed in", "signed-in warm", "like-app warm", "minimal warm"],
  ];
  const mib = (name: CaseName, figure: keyof Figures) => Number(med(name, figure).toFixed(1));
  for (const [label, app, base, plain] of compare) {
    const ratio = (figure: keyof Figures, to: CaseName = base) => med(app, figure) / med(to, figure);
    const start = ratio("startMs");
    const alone = ratio("aloneKb");
    console.log(
      `${label}: start like-for-like minimal ${med(base, "startMs").toFixed(0)} ms (${spread(base, "startMs")}), app ${med(app, "startMs").toFixed(0)} ms (${spread(app, "startMs")}), ratio ${start.toFixed(2)} (goal <= 1.2); ` +
        `PSS as if alone: like-for-like minimal ${mib(base, "aloneKb")} MiB (${spread(base, "aloneKb")}), app ${mib(app, "aloneKb")} MiB (${spread(app, "aloneKb")}), ratio ${alone.toFixed(2)} (goal <= 1.15); ` +
        `PSS: minimal ${mib(base, "pssKb")} MiB (${spread(base, "pssKb")}), app ${mib(app, "pssKb")} MiB (${spread(app, "pssKb")}), ratio ${ratio("pssKb").toFixed(2)}; ` +
        `USS ratio ${ratio("ussKb").toFixed(2)}; ` +
        `plain minimal: start ratio ${ratio("startMs", plain).toFixed(2)}, PSS as if alone ratio ${ratio("aloneKb", plain).toFixed(2)}`,
    );
    rows.push(
      {
        figure: `${label}: start to first paint, minimal window like the app (ms, median)`,
        value: Math.round(med(base, "startMs")),
      },
      { figure: `${label}: start to first paint, Rizori (ms, median)`, value: Math.round(med(app, "startMs")) },
      {
        figure: `${label}: start ratio Rizori / minimal like the app`,
        value: Number(start.toFixed(2)),
        goal: "<= 1.2",
        met: start <= 1.2,
      },
      {
        figure: `${label}: PSS as if alone after 5 s idle, minimal window like the app (MiB, median)`,
        value: mib(base, "aloneKb"),
      },
      { figure: `${label}: PSS as if alone after 5 s idle, Rizori (MiB, median)`, value: mib(app, "aloneKb") },
      {
        figure: `${label}: memory ratio (PSS as if alone) Rizori / minimal like the app`,
        value: Number(alone.toFixed(2)),
        goal: "<= 1.15",
        met: alone <= 1.15,
      },
      {
        figure: `${label}: memory ratio (PSS, shared with the machine) Rizori / minimal like the app`,
        value: Number(ratio("pssKb").toFixed(2)),
      },
      {
        figure: `${label}: memory ratio (USS, private) Rizori / minimal like the app`,
        value: Number(ratio("ussKb").toFixed(2)),
      },
      {
        figure: `${label}: start ratio Rizori / plain minimal window`,
        value: Number(ratio("startMs", plain).toFixed(2)),
      },
      {
        figure: `${label}: memory ratio (PSS as if alone) Rizori / plain minimal window`,
        value: Number(ratio("aloneKb", plain).toFixed(2)),
      },
    );
  }
  for (const [label, name] of [
    ["the shell with a one-line page", "shell"],
    ["the minimal window with the front end", "bare"],
  ] as const) {
    const start = med(name, "startMs") / med("like-app fresh", "startMs");
    const alone = med(name, "aloneKb") / med("like-app fresh", "aloneKb");
    console.log(
      `${label} (first-ever): start ${med(name, "startMs").toFixed(0)} ms (ratio ${start.toFixed(2)}), PSS as if alone ${mib(name, "aloneKb")} MiB (ratio ${alone.toFixed(2)})`,
    );
    rows.push(
      { figure: `start ratio, ${label} / minimal like the app (first-ever)`, value: Number(start.toFixed(2)) },
      {
        figure: `memory ratio (PSS as if alone), ${label} / minimal like the app (first-ever)`,
        value: Number(alone.toFixed(2)),
      },
    );
  }
  console.log("BENCH-RESULT " + JSON.stringify({ bench: "desktop-start", rows }));
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
