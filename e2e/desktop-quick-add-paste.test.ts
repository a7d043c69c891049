// A pasted megabyte in the quick-add field of the real desktop window (WebKitGTK under Xvfb): a
// real paste from the X clipboard, with a line break after every few words. WebKit's text
// fields keep only the first 524,288 characters of it; the dialog's field must keep them all,
// its line breaks read as blanks, take a typed character after them, and Enter must send the
// whole line. The same in Chromium: e2e/quick-add-long-line.test.ts.
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { expect, test } from "vitest";
import { desktopSuite } from "../testing/desktop-suite";
import { waitFor, type Session } from "../testing/desktop-harness";
import type { PlanningServer } from "../testing/planning-server";
import { clickText, signIn, startAutomatedApp, type AutomatedApp } from "./desktop-road-app";

const desktop = desktopSuite();
let session: Session | undefined;
let server: PlanningServer | undefined;
let app: AutomatedApp | undefined;
desktop.afterTest(async () => {
  await app?.stop();
  app = session = server = undefined;
});

// Holds the X clipboard with the text of a file until it is stopped, as a program that copied does.
const clipboardOwner = `
import sys, gi
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk
with open(sys.argv[1], encoding="utf-8") as f:
    text = f.read()
Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).set_text(text, -1)
print("ready", flush=True)
Gtk.main()
`;

const field = "[role=dialog][aria-label='Quick add'] textarea";

test("a pasted megabyte of lines is kept whole with what is typed after it, and Enter sends it all", async () => {
  server = await desktop.planningServer();
  session = await desktop.session();
  app = await startAutomatedApp(session);
  const { wd } = app;
  await signIn(wd, server);
  await clickText(wd, "nav button", "Quick add");
  await wd.waitFor(
    "the focused field",
    "return document.activeElement === document.querySelector(arguments[0]);",
    15_000,
    field,
  );

  const pasted = "call mum tomorrow\n" + "and bring the notes\n".repeat(52_428);
  expect(pasted.length).toBeGreaterThan(1 << 20);
  const line = pasted.replaceAll("\n", " ");
  const file = join(session.dir, "copied.txt");
  writeFileSync(file, pasted);
  const owner = session.spawn("/usr/bin/python3", ["-c", clipboardOwner, file]);
  await waitFor("the copied text on the clipboard", () => {
    if (!owner.running()) throw new Error(`the clipboard owner ended: ${owner.stderr}`);
    return owner.stdout.includes("ready");
  });

  session.exec("xdotool", ["windowfocus", "--sync", app.window]);
  session.exec("xdotool", ["key", "ctrl+v"]);
  const valueLength = "return document.querySelector(arguments[0]).value.length === arguments[1];";
  await wd.waitFor("the whole paste in the field", valueLength, 30_000, field, line.length);
  session.exec("xdotool", ["type", "!"]);
  await wd.waitFor("the typed character", valueLength, 15_000, field, line.length + 1);
  // Compared in the page: a megabyte in an assertion message helps nobody.
  expect(
    await wd.execute("return document.querySelector(arguments[0]).value === arguments[1];", field, line + "!"),
  ).toBe(true);

  session.exec("xdotool", ["key", "Return"]);
  const post = await server.waitForRequest("POST", "/v1/quick-add");
  expect((post.body as { text: string }).text === line + "!").toBe(true);
  await wd.waitFor("the dialog to close", "return !document.querySelector(arguments[0]);", 15_000, field);
});
