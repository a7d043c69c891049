// Runs the real desktop executable under Xvfb for the desktop tests: one X server per test
// file, one D-Bus session and one set of XDG folders per test, a loopback server the probe page
// reports to, and the clean-up of every process started here.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeSync } from "node:fs";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const buildDir = resolve(root, process.env.RIZORI_NATIVE_BUILD ?? "build/native");
export const appBinary = join(buildDir, "src/linux/rizori");
export const probeBinary = join(buildDir, "linux-tests/rizori-probe");
export const x11Helper = join(buildDir, "linux-tests/rizori-x11-helper");
export const identifier = "app.rizori.desktop";

export const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** Polls `probe` until it answers something other than undefined/false. */
export async function waitFor<T>(
  what: string,
  probe: () => T | Promise<T>,
  timeoutMs = 15000,
  everyMs = 50,
): Promise<T> {
  const end = Date.now() + timeoutMs;
  let last: unknown;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined && value !== false && value !== null) return value as T;
    } catch (error) {
      last = error;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${String(last)}` : ""}`);
    await sleep(everyMs);
  }
}

/** Kills a process group we started and waits for its leader to go. */
async function killGroup(child: ChildProcess, signal: NodeJS.Signals = "SIGKILL"): Promise<void> {
  if (child.pid === undefined) return;
  const leaderRunning = child.exitCode === null && child.signalCode === null;
  const gone = leaderRunning ? new Promise<void>((r) => child.once("exit", () => r())) : Promise.resolve();
  // Also when the leader has exited: its children (web processes, helpers) may still be there.
  try {
    process.kill(-child.pid, signal);
  } catch {
    return;
  }
  await Promise.race([gone, sleep(3000)]);
}

export class XServer {
  private constructor(
    readonly display: string,
    private readonly child: ChildProcess,
  ) {}

  /**
   * Starts Xvfb on a display number it picks itself, so parallel files never collide. Without
   * -noreset it would reset each time its last client leaves, and refuse a program that starts
   * at that moment.
   */
  static async start(): Promise<XServer> {
    const child = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"], {
      stdio: ["ignore", "ignore", "pipe", "pipe"],
      detached: true,
    });
    const display = await new Promise<string>((resolveDisplay, reject) => {
      let text = "";
      const timer = setTimeout(() => reject(new Error("Xvfb did not start")), 10000);
      (child.stdio[3] as NodeJS.ReadableStream).on("data", (chunk) => {
        text += String(chunk);
        if (text.includes("\n")) {
          clearTimeout(timer);
          resolveDisplay(":" + text.trim());
        }
      });
      child.once("exit", (code) => reject(new Error(`Xvfb exited with ${code}`)));
    });
    return new XServer(display, child);
  }

  async stop(): Promise<void> {
    await killGroup(this.child, "SIGTERM");
  }
}

export interface Exit {
  code: number | null;
  signal: NodeJS.Signals | null;
  stdout: string;
  stderr: string;
  ms: number;
}

export class Run {
  stdout = "";
  stderr = "";
  readonly exited: Promise<Exit>;
  readonly started = Date.now();

  constructor(readonly child: ChildProcess) {
    child.stdout?.on("data", (c) => (this.stdout += String(c)));
    child.stderr?.on("data", (c) => (this.stderr += String(c)));
    this.exited = new Promise((r) =>
      child.once("exit", (code, signal) =>
        r({ code, signal, stdout: this.stdout, stderr: this.stderr, ms: Date.now() - this.started }),
      ),
    );
  }

  get pid(): number {
    return this.child.pid!;
  }

  running(): boolean {
    return this.child.exitCode === null && this.child.signalCode === null;
  }

  signal(signal: NodeJS.Signals): void {
    if (this.running()) process.kill(this.pid, signal);
  }

  async stop(): Promise<void> {
    await killGroup(this.child);
  }
}

/** One test's desktop session: its own D-Bus session bus and XDG folders on a shared X server. */
export class Session {
  readonly dir: string;
  readonly env: NodeJS.ProcessEnv;
  private readonly runs: Run[] = [];

  private constructor(
    readonly x: XServer,
    dir: string,
    env: NodeJS.ProcessEnv,
    private readonly bus: ChildProcess,
  ) {
    this.dir = dir;
    this.env = env;
  }

  static async start(x: XServer, extraEnv: NodeJS.ProcessEnv = {}): Promise<Session> {
    const dir = mkdtempSync(join(tmpdir(), "rizori-desktop-"));
    const folders = {
      XDG_RUNTIME_DIR: join(dir, "runtime"),
      XDG_DATA_HOME: join(dir, "data"),
      XDG_CONFIG_HOME: join(dir, "config"),
      XDG_CACHE_HOME: join(dir, "cache"),
      XDG_CONFIG_DIRS: join(dir, "etc-xdg"),
      HOME: join(dir, "home"),
      // The single-instance fallback folder lives here: tests never meet in the shared one.
      TMPDIR: join(dir, "tmp"),
    };
    for (const path of Object.values(folders)) mkdirSync(path, { recursive: true, mode: 0o700 });
    const addressFile = join(dir, "bus-address");
    // The session lives as long as this dbus-run-session does; everything of the test joins it.
    const bus = spawn(
      "dbus-run-session",
      [
        "--",
        "sh",
        "-c",
        `printf '%s\\n' "$DBUS_SESSION_BUS_ADDRESS" > "${addressFile}.tmp" && mv "${addressFile}.tmp" "${addressFile}" && exec sleep 100000`,
      ],
      { stdio: "ignore", detached: true, env: { ...process.env, ...folders } },
    );
    const address = await waitFor("the session bus", () =>
      existsSync(addressFile) ? readFileSync(addressFile, "utf8").trim() : undefined,
    );
    const env: NodeJS.ProcessEnv = {
      PATH: process.env.PATH,
      LANG: "C.UTF-8",
      DISPLAY: x.display,
      DBUS_SESSION_BUS_ADDRESS: address,
      NO_AT_BRIDGE: "1",
      GDK_BACKEND: "x11",
      ...folders,
      ...extraEnv,
    };
    return new Session(x, dir, env, bus);
  }

  /** Starts a process of this session in its own process group. */
  spawn(command: string, args: string[] = [], env: NodeJS.ProcessEnv = {}): Run {
    const child = spawn(command, args, {
      env: { ...this.env, ...env },
      stdio: ["ignore", "pipe", "pipe"],
      detached: true,
    });
    const run = new Run(child);
    this.runs.push(run);
    return run;
  }

  /** Runs a short command of this session to its end. */
  exec(
    command: string,
    args: string[],
    env: NodeJS.ProcessEnv = {},
  ): { status: number | null; stdout: string; stderr: string } {
    const out = spawnSync(command, args, { env: { ...this.env, ...env }, encoding: "utf8", timeout: 15000 });
    return { status: out.status, stdout: out.stdout ?? "", stderr: out.stderr ?? "" };
  }

  async stop(): Promise<void> {
    for (const run of this.runs.reverse()) await run.stop();
    await killGroup(this.bus);
    // A web process may still be finishing its last write into the cache folder.
    rmSync(this.dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

/** The X id of the application's window `main`: the visible window of `pid` titled "Rizori". */
export async function mainWindow(session: Session, pid: number, timeoutMs = 15000): Promise<string> {
  return waitFor<string | undefined>(
    "window main",
    () => {
      const found = session.exec("xdotool", ["search", "--onlyvisible", "--pid", String(pid), "--name", "^Rizori$"]);
      for (const id of found.stdout.split("\n").filter(Boolean)) {
        const size = windowGeometry(session, id);
        if (size && size.width >= 300) return id;
      }
      return undefined;
    },
    timeoutMs,
    100,
  ) as Promise<string>;
}

export function windowGeometry(session: Session, id: string): { width: number; height: number } | undefined {
  const out = session.exec("xdotool", ["getwindowgeometry", "--shell", id]).stdout;
  const width = /WIDTH=(\d+)/.exec(out);
  const height = /HEIGHT=(\d+)/.exec(out);
  return width && height ? { width: Number(width[1]), height: Number(height[1]) } : undefined;
}

/** One call of the session bus itself (org.freedesktop.DBus); answers gdbus's printed reply, or "" when it failed. */
export function askBus(session: Session, method: string, ...args: string[]): string {
  const out = session.exec("gdbus", [
    "call",
    "--session",
    "--dest",
    "org.freedesktop.DBus",
    "--object-path",
    "/org/freedesktop/DBus",
    "--method",
    `org.freedesktop.DBus.${method}`,
    ...args,
  ]);
  return out.status === 0 ? out.stdout : "";
}

/** Whether a name on the session bus has an owner yet. */
export const busNameOwned = (session: Session, name: string): boolean =>
  askBus(session, "NameHasOwner", name).includes("true");

/** The window that has the keyboard focus, as a decimal id. */
export function focusedWindow(session: Session): string {
  return session.exec("xdotool", ["getwindowfocus"]).stdout.trim();
}

export interface SnippetResult {
  ok: boolean;
  value?: any;
  error?: string;
}

interface Job {
  id: number;
  code: string;
  done: (result: SnippetResult) => void;
}

/**
 * The loopback server of the probe page: hands it snippets to run (long-polled on /next),
 * receives their results and the page's reports, and serves two foreign pages that try to call
 * the command bridge without the page's secret.
 */
export class ProbeServer {
  readonly reports: any[] = [];
  private readonly queue: Job[] = [];
  private readonly pending = new Map<number, Job>();
  private waiting: ServerResponse[] = [];
  private nextId = 1;

  private constructor(private readonly server: Server) {}

  get port(): number {
    return (this.server.address() as AddressInfo).port;
  }

  get attachLink(): string {
    return `rizori://probe/attach?port=${this.port}`;
  }

  static async start(): Promise<ProbeServer> {
    let probe: ProbeServer;
    const server = createServer((req, res) => probe.handle(req, res));
    probe = new ProbeServer(server);
    await new Promise<void>((r) => server.listen(0, "127.0.0.1", () => r()));
    return probe;
  }

  /** Runs `code` as the body of an async function (argument `ipc`) inside the page. */
  run(code: string, timeoutMs = 10000): Promise<SnippetResult> {
    return new Promise((resolveRun, reject) => {
      const timer = setTimeout(() => reject(new Error(`snippet timed out: ${code}`)), timeoutMs);
      const job: Job = {
        id: this.nextId++,
        code,
        done: (result) => {
          clearTimeout(timer);
          resolveRun(result);
        },
      };
      this.pending.set(job.id, job);
      const waiter = this.waiting.shift();
      if (waiter) this.send(waiter, job);
      else this.queue.push(job);
    });
  }

  async report(kind: string, match: (r: any) => boolean = () => true, timeoutMs = 15000): Promise<any> {
    return waitFor(`a "${kind}" report`, () => this.reports.find((r) => r.kind === kind && match(r)), timeoutMs);
  }

  private send(res: ServerResponse, job: Job) {
    this.reply(res, 200, JSON.stringify({ id: job.id, code: job.code }), "application/json");
  }

  private reply(res: ServerResponse, status: number, body: string, type = "text/plain") {
    res.writeHead(status, {
      "content-type": type,
      "access-control-allow-origin": "*",
      "access-control-allow-headers": "content-type",
    });
    res.end(body);
  }

  private handle(req: IncomingMessage, res: ServerResponse) {
    const path = (req.url ?? "/").split("?")[0];
    if (req.method === "OPTIONS") return this.reply(res, 204, "");
    if (req.method === "GET" && path === "/next") {
      const job = this.queue.shift();
      if (job) return this.send(res, job);
      this.waiting.push(res);
      req.on("close", () => (this.waiting = this.waiting.filter((w) => w !== res)));
      return;
    }
    if (req.method === "GET" && (path === "/foreign.html" || path === "/frame.html")) {
      return this.reply(res, 200, foreignPage(path === "/frame.html" ? "frame" : "foreign"), "text/html");
    }
    if (req.method === "POST") {
      let body = "";
      req.on("data", (c) => (body += String(c)));
      req.on("end", () => {
        let parsed: any;
        try {
          parsed = JSON.parse(body);
        } catch {
          return this.reply(res, 400, "bad json");
        }
        if (path === "/result") {
          const { id, ...result } = parsed;
          const job = this.pending.get(id);
          this.pending.delete(id);
          job?.done(result);
        } else if (path === "/report") {
          this.reports.push(parsed);
        }
        this.reply(res, 204, "");
      });
      return;
    }
    this.reply(res, 404, "not found");
  }

  async close(): Promise<void> {
    for (const w of this.waiting) w.destroy();
    this.server.closeAllConnections();
    await new Promise<void>((r) => this.server.close(() => r()));
  }
}

/**
 * A page of another origin that tries every way to the command bridge it has: the message
 * handler, with no secret, a made-up one and the one in its address (a test hands it the real
 * one), and the top page's `nativeIpc`. It reports what it sees and every answer it gets.
 */
function foreignPage(kind: string): string {
  return `<!doctype html><meta charset="utf-8"><body>${kind}<script>
  (async () => {
    const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.rizoriIpc;
    const given = new URLSearchParams(location.search).get("secret") || "";
    const answers = [];
    for (const secret of [undefined, "0".repeat(64), given]) {
      if (!port) {
        answers.push("no handler");
        continue;
      }
      try {
        const reply = await port.postMessage(JSON.stringify({ secret, command: "plugin:window|show", args: { label: "main" } }));
        answers.push(JSON.parse(reply));
      } catch (error) {
        answers.push({ thrown: String(error) });
      }
    }
    let topIpc;
    try {
      topIpc = window.top === window ? "no parent" : typeof window.top.nativeIpc;
    } catch {
      topIpc = "blocked";
    }
    await fetch("/report", { method: "POST", headers: { "content-type": "application/json" },
      body: JSON.stringify({ kind: "${kind}", hasPort: !!port, hasIpc: typeof window.nativeIpc, topIpc, answers }) });
  })();
  </script>`;
}

/** The page bridge's secret, which the probe build names on standard output. */
export async function bridgeSecret(run: Run): Promise<string> {
  return waitFor<string | undefined>(
    "the bridge secret",
    () => /bridge secret ([0-9a-f]{64})/.exec(run.stdout)?.[1],
  ) as Promise<string>;
}

/**
 * Second starts with the attach link until the probe page reports that it listens; with `after`,
 * until a page newer than that many attach reports does (a page that loaded again).
 */
export async function attachProbe(session: Session, probe: ProbeServer, binary = probeBinary, after = 0): Promise<any> {
  return waitFor(
    "the probe page",
    async () => {
      const second = session.spawn(binary, [probe.attachLink]);
      await second.exited;
      return probe.reports.filter((r) => r.kind === "attached")[after] ?? (await sleep(150), undefined);
    },
    30000,
    0,
  );
}

/**
 * A small file system of its own on `dir`, for a test of a full or read-only folder: a tmpfs,
 * which only root may mount. `full()` fills it to the last byte, `readOnly()` remounts it so;
 * `release()` detaches it at once, also while the app still has files open in it.
 */
export class SmallDisk {
  private constructor(readonly dir: string) {}

  /** Why this machine can't mount one (not root, no mount rights in this container), or undefined. */
  static readonly unavailable: string | undefined = (() => {
    if (process.getuid?.() !== 0) return "mounting a tmpfs needs root";
    const probe = mkdtempSync(join(tmpdir(), "rizori-mount-probe-"));
    const out = spawnSync("mount", ["-t", "tmpfs", "-o", "size=64k", "tmpfs", probe], { encoding: "utf8" });
    if (out.status === 0) spawnSync("umount", [probe]);
    rmSync(probe, { recursive: true, force: true });
    return out.status === 0 ? undefined : `mount -t tmpfs refused: ${(out.stderr || out.error?.message || "").trim()}`;
  })();

  static mount(dir: string, kib = 512): SmallDisk {
    mkdirSync(dir, { recursive: true, mode: 0o700 });
    const out = spawnSync("mount", ["-t", "tmpfs", "-o", `size=${kib}k,mode=0700`, "tmpfs", dir], { encoding: "utf8" });
    if (out.status !== 0) throw new Error(`mount ${dir}: ${out.stderr}`);
    return new SmallDisk(dir);
  }

  full(): this {
    const fd = openSync(join(this.dir, "filler"), "w");
    const block = Buffer.alloc(4096);
    try {
      for (;;) writeSync(fd, block);
    } catch (error) {
      if ((error as NodeJS.ErrnoException).code !== "ENOSPC") throw error;
    } finally {
      closeSync(fd);
    }
    return this;
  }

  /** Remounts it read-only once no process has a file in it open for writing (within 10 s). */
  async readOnly(): Promise<this> {
    const remount = () => spawnSync("mount", ["-o", "remount,ro", this.dir], { encoding: "utf8" });
    let out = remount();
    for (const end = Date.now() + 10000; out.status !== 0 && Date.now() < end; out = remount()) await sleep(100);
    if (out.status !== 0) throw new Error(`remount ${this.dir}: ${out.stderr}`);
    return this;
  }

  release(): void {
    spawnSync("umount", ["-l", this.dir]);
  }
}

export function skipUnlessBuilt(): boolean {
  return !existsSync(probeBinary) || !existsSync(appBinary);
}
