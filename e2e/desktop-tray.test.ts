// The tray icon over StatusNotifierItem, its menu driven over D-Bus (dbusmenu) as a panel would,
// with a mock StatusNotifierWatcher standing in for the desktop's panel.
import { existsSync } from "node:fs";
import { join, resolve } from "node:path";
import { expect, test } from "vitest";
import { desktopSuite } from "../testing/desktop-suite";
import {
  Session,
  appBinary,
  focusedWindow,
  mainWindow,
  waitFor,
  x11Helper,
  type Run,
  askBus,
  busNameOwned,
} from "../testing/desktop-harness";

const watcherTemplate = resolve(__dirname, "../native/linux-tests/status_notifier_watcher.py");

const desktop = desktopSuite();
let session: Session;

function gdbus(...args: string[]): string {
  const out = session.exec("gdbus", ["call", "--session", ...args]);
  if (out.status !== 0) throw new Error(out.stderr);
  return out.stdout;
}

/** Starts the watcher and the app; answers the item's bus name, object path and menu path. */
async function trayOf(): Promise<{ app: Run; item: string; path: string; menu: string }> {
  session = await desktop.session();
  const watcher = session.spawn("/usr/bin/python3", ["-m", "dbusmock", "-t", watcherTemplate]);
  // Only a watcher that owns its name is heard: an app started before that shows no item at all.
  await waitFor("the watcher", () => busNameOwned(session, "org.kde.StatusNotifierWatcher"));
  const app = session.spawn(appBinary);
  await mainWindow(session, app.pid);
  // Generous: under load the first registration can take a while; nothing here is timed.
  const path: string = (await waitFor(
    "the item's registration",
    () => /RegisterStatusNotifierItem "([^"]+)"/.exec(watcher.stdout)?.[1] ?? false,
    45_000,
  )) as string;
  // The item is the app's own connection: the one whose process is the app.
  const names = askBus(session, "ListNames");
  // (Short-lived connections of earlier calls may be gone by now: no answer is no match.)
  const item = [...names.matchAll(/':[0-9.]+'/g)]
    .map((m) => m[0].slice(1, -1))
    .find((name) => askBus(session, "GetConnectionUnixProcessID", name).includes(`uint32 ${app.pid},`));
  expect(item).toBeDefined();
  const menu = /objectpath '([^']+)'/.exec(
    gdbus(
      "--dest",
      item!,
      "--object-path",
      path,
      "--method",
      "org.freedesktop.DBus.Properties.Get",
      "org.kde.StatusNotifierItem",
      "Menu",
    ),
  )![1];
  return { app, item: item!, path, menu };
}

function menuItems(item: string, menu: string): Map<string, number> {
  const layout = gdbus(
    "--dest",
    item,
    "--object-path",
    menu,
    "--method",
    "com.canonical.dbusmenu.GetLayout",
    "0",
    "int32 -1",
    "@as []",
  );
  const items = new Map<string, number>();
  for (const m of layout.matchAll(/\((\d+), \{[^}]*?'label': <'([^']*)'>/g)) items.set(m[2], Number(m[1]));
  return items;
}

function click(item: string, menu: string, id: number) {
  gdbus(
    "--dest",
    item,
    "--object-path",
    menu,
    "--method",
    "com.canonical.dbusmenu.Event",
    String(id),
    "clicked",
    "<int32 0>",
    "0",
  );
}

test("the menu holds Show Rizori then Quit, and the icon is ours", async () => {
  const { item, path, menu } = await trayOf();
  expect([...menuItems(item, menu).keys()]).toEqual(["Show Rizori", "Quit"]);
  const prop = (name: string) =>
    gdbus(
      "--dest",
      item,
      "--object-path",
      path,
      "--method",
      "org.freedesktop.DBus.Properties.Get",
      "org.kde.StatusNotifierItem",
      name,
    );
  const folder = /'([^']*)'/.exec(prop("IconThemePath"))![1];
  const name = /'([^']*)'/.exec(prop("IconName"))![1];
  const file = join(folder, name + ".png");
  expect(existsSync(file)).toBe(true);
  expect(session.exec("identify", ["-format", "%w %h %[channels]", file]).stdout).toMatch(/^32 32 srgba/);
  expect(prop("Status")).toContain("Active");
});

test("Show Rizori brings window main forward; Quit ends the program with exit code 0", async () => {
  const { app, item, menu } = await trayOf();
  const id = Number(await mainWindow(session, app.pid)).toString();
  const items = menuItems(item, menu);
  session.exec(x11Helper, ["unfocus"]);
  await waitFor("the focus to leave the window", () => focusedWindow(session) !== id);
  click(item, menu, items.get("Show Rizori")!);
  await waitFor("window main to have the focus", () => focusedWindow(session) === id, 5000);
  expect(app.running()).toBe(true);

  // The program may be gone before it answers the click: only the exit tells.
  session.exec("gdbus", [
    "call",
    "--session",
    "--dest",
    item,
    "--object-path",
    menu,
    "--method",
    "com.canonical.dbusmenu.Event",
    String(items.get("Quit")!),
    "clicked",
    "<int32 0>",
    "0",
  ]);
  expect(await app.exited).toMatchObject({ code: 0, signal: null });
  expect(existsSync(join(session.env.XDG_RUNTIME_DIR!, "app.rizori.desktop-tray.png"))).toBe(false);
});
