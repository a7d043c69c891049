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

/** One D-Bus call that may fail: its exit status and what it printed. */
function call(dest: string, path: string, method: string, ...args: string[]) {
  return session.exec("gdbus", [
    "call",
    "--session",
    "--dest",
    dest,
    "--object-path",
    path,
    "--method",
    method,
    ...args,
  ]);
}

/** The app's own connection: the one whose process is the app. */
function connectionOf(app: Run): string | undefined {
  const names = askBus(session, "ListNames");
  // (Short-lived connections of earlier calls may be gone by now: no answer is no match.)
  return [...names.matchAll(/':[0-9.]+'/g)]
    .map((m) => m[0].slice(1, -1))
    .find((name) => askBus(session, "GetConnectionUnixProcessID", name).includes(`uint32 ${app.pid},`));
}

const startWatcher = () => session.spawn("/usr/bin/python3", ["-m", "dbusmock", "-t", watcherTemplate]);

/**
 * Starts the watcher and the app (with `watcherLater`, the app first: a panel that starts after
 * it must still get the item); answers the item's bus name, object path and menu path.
 */
async function trayOf(
  watcherLater = false,
): Promise<{ app: Run; item: string; path: string; menu: string; watcher: Run }> {
  session = await desktop.session();
  let watcher = watcherLater ? undefined : startWatcher();
  if (watcher) await waitFor("the watcher", () => busNameOwned(session, "org.kde.StatusNotifierWatcher"));
  const app = session.spawn(appBinary);
  await mainWindow(session, app.pid);
  if (!watcher) {
    // No panel yet: the window is up all the same, and nothing waits for one.
    expect(app.running()).toBe(true);
    watcher = startWatcher();
  }
  // Generous: under load the first registration can take a while; nothing here is timed.
  const path: string = (await waitFor(
    "the item's registration",
    () => /RegisterStatusNotifierItem "([^"]+)"/.exec(watcher.stdout)?.[1] ?? false,
    45_000,
  )) as string;
  const item = connectionOf(app);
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
  return { app, item: item!, path, menu, watcher };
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

test("a panel that starts after the app still gets the item, and again when it restarts", async () => {
  const { app, item, path, watcher } = await trayOf(true);
  const status = call(item, path, "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Status");
  expect(status.stdout).toContain("Active");
  await watcher.stop();
  await waitFor("the watcher to go", () => !busNameOwned(session, "org.kde.StatusNotifierWatcher"));
  const again = startWatcher();
  await waitFor(
    "the item's registration with the new watcher",
    () => again.stdout.includes(`RegisterStatusNotifierItem "${path}"`),
    45_000,
  );
  expect(app.running()).toBe(true);
});

test("the menu answers a panel's other questions, and a wrong or hostile call gets an error", async () => {
  const { app, item, path, menu } = await trayOf();
  const ids = menuItems(item, menu);
  const show = ids.get("Show Rizori")!;
  const quit = ids.get("Quit")!;
  const dbusmenu = (method: string, ...args: string[]) => call(item, menu, `com.canonical.dbusmenu.${method}`, ...args);
  const answers: [string, ReturnType<typeof call>, RegExp][] = [
    ["every item's properties", dbusmenu("GetGroupProperties", "@ai []", "@as []"), /'Show Rizori'.*'Quit'/],
    [
      "one property of one item",
      dbusmenu("GetGroupProperties", `[${quit}, 99]`, "['label']"),
      new RegExp(`^\\(\\[\\(${quit}, \\{'label': <'Quit'>\\}\\)\\],\\)`),
    ],
    ["a property", dbusmenu("GetProperty", String(show), "label"), /<'Show Rizori'>/],
    [
      "one item's layout",
      dbusmenu("GetLayout", String(quit), "int32 -1", "@as []"),
      /'label': <'Quit'>[^}]*}, @av \[\]\)\)$/m,
    ],
    ["about to show", dbusmenu("AboutToShow", "0"), /\(false,\)/],
    ["about to show a group", dbusmenu("AboutToShowGroup", `[0, ${show}, 99]`), /\(@ai \[\], \[99\]\)/],
    ["an event other than a click", dbusmenu("Event", String(quit), "hovered", "<int32 0>", "0"), /^\(\)/],
    [
      "the version",
      call(item, menu, "org.freedesktop.DBus.Properties.Get", "com.canonical.dbusmenu", "Version"),
      /<uint32 3>/,
    ],
    [
      "the menu's status",
      call(item, menu, "org.freedesktop.DBus.Properties.Get", "com.canonical.dbusmenu", "Status"),
      /<'normal'>/,
    ],
  ];
  for (const [what, out, expected] of answers) {
    expect(out.status, `${what}: ${out.stderr}`).toBe(0);
    expect(out.stdout, what).toMatch(expected);
  }
  // The signals a panel listens for are there to listen to.
  const described = call(item, menu, "org.freedesktop.DBus.Introspectable.Introspect").stdout;
  for (const signal of ["LayoutUpdated", "ItemsPropertiesUpdated"])
    expect(described).toContain(`<signal name="${signal}"`);

  const refused: [string, ReturnType<typeof call>][] = [
    ["a click on an item the menu lacks", dbusmenu("Event", "99", "clicked", "<int32 0>", "0")],
    ["a click on a negative id", dbusmenu("Event", "int32 -1", "clicked", "<int32 0>", "0")],
    ["the layout below an item the menu lacks", dbusmenu("GetLayout", "99", "int32 -1", "@as []")],
    ["about to show an item the menu lacks", dbusmenu("AboutToShow", "7")],
    ["a property the item lacks", dbusmenu("GetProperty", String(show), "icon-data")],
    ["a group of events on items the menu lacks", dbusmenu("EventGroup", "[(98, 'clicked', <0>, uint32 0)]")],
    ["an event with the wrong arguments", dbusmenu("Event", "'Quit'", "clicked")],
    ["a method the menu lacks", dbusmenu("Delete", "1")],
    [
      "a click sent to the item instead",
      call(item, path, "com.canonical.dbusmenu.Event", String(quit), "clicked", "<0>", "0"),
    ],
    [
      "an item property that does not exist",
      call(item, path, "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Secret"),
    ],
    [
      "a property written",
      call(item, path, "org.freedesktop.DBus.Properties.Set", "org.kde.StatusNotifierItem", "Status", "<'Passive'>"),
    ],
  ];
  for (const [what, out] of refused) expect(out.status, `${what}: ${out.stdout}`).not.toBe(0);
  // None of it clicked anything or ended the program; the item is as it was.
  expect(app.running()).toBe(true);
  expect([...menuItems(item, menu).keys()]).toEqual(["Show Rizori", "Quit"]);
  const status = call(item, path, "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Status");
  expect(status.stdout).toContain("Active");
  // A click on the item itself opens the menu on the panel's side: it answers and does nothing.
  for (const method of ["Activate", "SecondaryActivate", "ContextMenu"])
    expect(call(item, path, `org.kde.StatusNotifierItem.${method}`, "0", "0").status).toBe(0);
  expect(app.running()).toBe(true);
});
