// The real front end inside the real window: the connect screen as a person sees it, a sign-in
// against the planning server from the embedded origin, and the session kept across a restart.
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { expect, test } from "vitest";
import { desktopSuite } from "../testing/desktop-suite";
import { Session, appBinary, mainWindow, sleep, waitFor } from "../testing/desktop-harness";

const desktop = desktopSuite();
let session: Session;

/** Screenshot of one window; answers the file and how many colours it holds. */
function screenshot(window: string, file: string): { colours: number; spread: number } {
  expect(session.exec("import", ["-window", window, file]).status).toBe(0);
  const info = session
    .exec("convert", [file, "-colorspace", "Gray", "-format", "%k %[fx:standard_deviation]", "info:"])
    .stdout.trim();
  const [colours, spread] = info.split(" ").map(Number);
  return { colours, spread };
}

test("the connect screen shows in the window, signs in from the app origin, and the session survives a restart", async () => {
  session = await desktop.session();
  const server = await desktop.planningServer();
  let app = session.spawn(appBinary);
  let window = await mainWindow(session, app.pid);

  const shots = resolve(__dirname, "../build/test-results");
  mkdirSync(shots, { recursive: true });
  const file = join(shots, "desktop-connect-screen.png");
  // Not blank: the page has painted its text and fields, not only a background.
  const shot = await waitFor(
    "a painted connect screen",
    () => {
      const s = screenshot(window, file);
      return s.colours > 20 && s.spread > 0.01 ? s : undefined;
    },
    20000,
    250,
  );
  expect(shot!.colours).toBeGreaterThan(20);

  // Sign in with the keyboard, as a person would: address field first, then the token.
  session.exec("xdotool", ["windowfocus", "--sync", window]);
  session.exec("xdotool", ["key", "--delay", "20", "Tab", "ctrl+a"]);
  session.exec("xdotool", ["type", "--delay", "5", server.url]);
  session.exec("xdotool", ["key", "Tab"]);
  session.exec("xdotool", ["type", "--delay", "5", server.token]);
  session.exec("xdotool", ["key", "Return"]);
  const signedIn = (r: { path: string; headers: Record<string, string> }) =>
    r.path === "/v1/me" && r.headers.authorization === `Bearer ${server!.token}`;
  await waitFor("the server check of the sign-in", () => server!.requests.find(signedIn), 20000);
  expect(server.requests.find(signedIn)!.headers.origin).toBe("rizori-app://localhost");
  await sleep(500);
  app.signal("SIGTERM");
  expect((await app.exited).code).toBe(0);

  // The stored session signs the next start in with no typing.
  server.clearRequests();
  app = session.spawn(appBinary);
  window = await mainWindow(session, app.pid);
  await waitFor(
    "a signed request after the restart",
    () => server!.requests.find((r) => r.headers.authorization === `Bearer ${server!.token}`),
    20000,
  );
  // The signed-in frame paints in the same window.
  await waitFor(
    "a painted frame",
    () => screenshot(window, join(shots, "desktop-signed-in.png")).colours > 20,
    20000,
    250,
  );
}, 90000);
