// One X server per desktop test file; every desktop session, probe server and planning server a
// test starts is stopped after that test: the test's own clean-ups first (its running app), then
// probe servers, then sessions with every process in them, then planning servers.
import { afterAll, afterEach, beforeAll } from "vitest";
import { ProbeServer, Session, XServer, attachProbe, mainWindow, probeBinary, type Run } from "./desktop-harness";
import { startPlanningServer, type PlanningServer, type PlanningServerOptions } from "./planning-server";

export interface DesktopSuite {
  /** The file's X server; there from the first test on. */
  readonly x: XServer;
  /** A desktop session of its own (D-Bus session bus, temporary XDG folders) on the file's X server. */
  session(extraEnv?: NodeJS.ProcessEnv): Promise<Session>;
  /** A loopback server for the probe page. */
  probeServer(): Promise<ProbeServer>;
  /** The probe executable in `session` with its window up and its page attached to a new probe server. */
  startProbe(session: Session, args?: string[]): Promise<{ app: Run; window: string; probe: ProbeServer }>;
  /** A planning server, released and closed after the test. */
  planningServer(opts?: PlanningServerOptions): Promise<PlanningServer>;
  /** A clean-up of the test's own, run after it before anything the suite started. */
  afterTest(cleanup: () => unknown): void;
}

/** Call once at the top of a desktop test file; registers the X server and the clean-ups. */
export function desktopSuite(): DesktopSuite {
  let x: XServer | undefined;
  const cleanups: Array<() => unknown> = [];
  const probes: ProbeServer[] = [];
  const sessions: Session[] = [];
  const servers: PlanningServer[] = [];

  const running = () => {
    if (!x) throw new Error("the X server starts before the first test");
    return x;
  };

  beforeAll(async () => {
    x = await XServer.start();
  });
  afterEach(async () => {
    for (const cleanup of cleanups.splice(0).reverse()) await cleanup();
    for (const p of probes.splice(0)) await p.close();
    for (const s of sessions.splice(0).reverse()) await s.stop();
    for (const s of servers.splice(0)) {
      // Held answers would keep their connections, and the close, waiting.
      s.release();
      await s.close();
    }
  });
  afterAll(async () => {
    await x?.stop();
    x = undefined;
  });

  const suite: DesktopSuite = {
    get x() {
      return running();
    },
    async session(extraEnv) {
      const session = await Session.start(running(), extraEnv);
      sessions.push(session);
      return session;
    },
    async probeServer() {
      const probe = await ProbeServer.start();
      probes.push(probe);
      return probe;
    },
    async startProbe(session, args = []) {
      const probe = await suite.probeServer();
      const app = session.spawn(probeBinary, args);
      const window = await mainWindow(session, app.pid);
      await attachProbe(session, probe);
      return { app, window, probe };
    },
    async planningServer(opts) {
      const server = await startPlanningServer(opts);
      servers.push(server);
      return server;
    },
    afterTest(cleanup) {
      cleanups.push(cleanup);
    },
  };
  return suite;
}
