// The system-wide quick-add shortcut as an X key grab, reported to the page on its channel.
import { expect, test } from "vitest";
import { desktopSuite } from "../testing/desktop-suite";
import { ProbeServer, Session, sleep, waitFor, x11Helper } from "../testing/desktop-harness";

const desktop = desktopSuite();
let session: Session;
let probe: ProbeServer | undefined;

// Registers the shortcut the way the platform bridge does: a channel object in the arguments.
const register = `
  window.hotkey = [];
  const channel = { id: ipc.registerCallback((envelope) => window.hotkey.push(envelope)) };
  channel.toJSON = () => "__CHANNEL__:" + channel.id;
  await ipc.invoke("plugin:global-shortcut|register", { shortcuts: ["CommandOrControl+Shift+Space"], handler: channel });
  return "registered";`;

async function start() {
  session = await desktop.session();
  const { app, probe: attached } = await desktop.startProbe(session);
  probe = attached;
  return app;
}

const envelopes = async () => (await probe!.run(`return window.hotkey;`)).value as any[];

test("ctrl+shift+space reaches the page as Pressed then Released, with any lock key on, until unregistered", async () => {
  await start();
  expect(await probe!.run(register)).toEqual({ ok: true, value: "registered" });

  session.exec("xdotool", ["key", "ctrl+shift+space"]);
  await waitFor("two messages", async () => (await envelopes()).length === 2);
  const [pressed, released] = await envelopes();
  expect(pressed).toEqual({
    index: 0,
    message: { shortcut: "CommandOrControl+Shift+Space", id: pressed.message.id, state: "Pressed" },
  });
  expect(released).toEqual({
    index: 1,
    message: { shortcut: "CommandOrControl+Shift+Space", id: pressed.message.id, state: "Released" },
  });
  expect(typeof pressed.message.id).toBe("number");

  // Caps Lock on: the grab covers the lock variants.
  session.exec("xdotool", ["key", "Caps_Lock"]);
  session.exec("xdotool", ["key", "ctrl+shift+space"]);
  session.exec("xdotool", ["key", "Caps_Lock"]);
  await waitFor("four messages", async () => (await envelopes()).length === 4);
  expect((await envelopes()).map((e) => [e.index, e.message.state])).toEqual([
    [0, "Pressed"],
    [1, "Released"],
    [2, "Pressed"],
    [3, "Released"],
  ]);

  // Other combinations are not ours.
  session.exec("xdotool", ["key", "ctrl+space", "shift+space"]);
  await sleep(300);
  expect((await envelopes()).length).toBe(4);

  expect(
    await probe!.run(
      `return await ipc.invoke("plugin:global-shortcut|unregister", { shortcuts: ["CommandOrControl+Shift+Space"] });`,
    ),
  ).toEqual({ ok: true, value: null });
  session.exec("xdotool", ["key", "ctrl+shift+space"]);
  await sleep(300);
  expect((await envelopes()).length).toBe(4);
  // The grab is gone too: another program can now take the shortcut.
  const holder = session.spawn(x11Helper, ["grab"]);
  await waitFor("the other program's grab", () => holder.stdout.includes("held") || !holder.running());
  expect(holder.stdout).toContain("held");
});

test("register rejects while another program holds the shortcut", async () => {
  session = await desktop.session();
  const holder = session.spawn(x11Helper, ["grab"]);
  await waitFor("the other program's grab", () => holder.stdout.includes("held"));
  const { app, probe: attached } = await desktop.startProbe(session);
  probe = attached;
  expect(await probe.run(register)).toEqual({
    ok: false,
    error: "shortcut CommandOrControl+Shift+Space is already in use by another program",
  });
  // Nothing of the failed attempt is left: once the other program lets go, register works.
  await holder.stop();
  expect(await probe.run(register)).toEqual({ ok: true, value: "registered" });
  expect(app.running()).toBe(true);
});
