import { execFileSync } from "node:child_process";
import { describe, expect, test } from "vitest";
import { setupSteps } from "./getting-started";
import { SyncStore } from "../data/replica-store";
import { deriveLists, describeOAuthReturn, eventTitleOf, viewLabel } from "./frame-model";

describe("describeOAuthReturn", () => {
  test.each([
    ["rizori://oauth-done?error=access_denied", "Couldn't link the account (access denied)."],
    ["rizori://oauth-done?error=invalid_grant_type_x", "Couldn't link the account (invalid grant type x)."],
    ["rizori://oauth-done?error=denied&account_connected=1", "Couldn't link the account (denied)."],
    ["rizori://oauth-done?account_connected=acc_1", "Account connected. Choose which calendars to read in Calendars."],
    [
      "rizori://oauth-done?error=&account_connected=1",
      "Account connected. Choose which calendars to read in Calendars.",
    ],
    ["rizori://oauth-done?error=", "Returned from sign-in."],
    ["rizori://oauth-done?account_connected=", "Returned from sign-in."],
    ["rizori://oauth-done", "Returned from sign-in."],
    ["https://elsewhere.example/path?error=x_y", "Couldn't link the account (x y)."],
    ["not a link at all", "Returned from sign-in."],
    ["", "Returned from sign-in."],
    // Only an error code is quoted: a sentence, markup or a flood of text is any page's words, not the provider's.
    ["rizori://oauth-done?error=server_error.v2-x", "Couldn't link the account (server error.v2-x)."],
    ["rizori://oauth-done?error=" + "a".repeat(64), `Couldn't link the account (${"a".repeat(64)}).`],
    ["rizori://oauth-done?error=" + "a".repeat(65), "Couldn't link the account."],
    ["rizori://oauth-done?error=" + "x".repeat(1_000), "Couldn't link the account."],
    ["rizori://oauth-done?error=%3Cb%3Ebold%3C%2Fb%3E", "Couldn't link the account."],
    ["rizori://oauth-done?error=Your+account+is+suspended.+Call+555-0100", "Couldn't link the account."],
    ["rizori://oauth-done?error=acc%C3%A8s_refus%C3%A9", "Couldn't link the account."],
    ["rizori://oauth-done?error=%20&account_connected=1", "Couldn't link the account."],
  ])("%j", (link, notice) => {
    expect(describeOAuthReturn(link)).toBe(notice);
  });
});

describe("eventTitleOf", () => {
  const replica = new Map<string, any>([
    ["e1", { id: "e1", title: "From the replica" }],
    ["e2", { id: "e2", title: "" }],
  ]);
  const agenda = [
    { id: "e1", title: "From the agenda" },
    { id: "e2", title: "Agenda title of an untitled replica event" },
    { id: "e3", title: "Only in the agenda" },
    { id: "e4", title: "" },
    null,
    { id: "e3", title: "A later copy of e3" },
    { id: "e5", title: "" },
    { id: "e5", title: "Second e5, after an untitled first" },
  ] as any[];
  test.each<[string | null, string]>([
    [null, "an event"],
    ["e1", "From the replica"],
    ["e2", "an event"],
    ["e3", "Only in the agenda"],
    ["e4", "an event"],
    // The first agenda item of an id wins, as the agenda lists it.
    ["e5", "an event"],
    ["nowhere", "an event"],
  ])("%j reads %j", (id, title) => {
    expect(eventTitleOf(id, replica, agenda)).toBe(title);
  });

  test("a new agenda list is read anew, not from the index of the last one", () => {
    const first = [{ id: "e9", title: "Before" }] as any[];
    expect(eventTitleOf("e9", new Map(), first)).toBe("Before");
    expect(eventTitleOf("e9", new Map(), [{ id: "e9", title: "After" }] as any[])).toBe("After");
    expect(eventTitleOf("e9", new Map(), [] as any[])).toBe("an event");
  });
});

describe("navigation labels and badges", () => {
  const account = (status: string) => ({ id: "a", provider: "google", status }) as any;
  const cal = (read: boolean, write: boolean, dflt: boolean) =>
    ({ id: "c", name: "c", read_enabled: read, writable: write, is_default_write_target: dflt }) as any;
  test.each<[string, Parameters<typeof viewLabel>, string]>([
    ["start, nothing done", ["start", setupSteps([], [], null), 0, false], "Getting started · 4"],
    [
      "start, required done",
      ["start", setupSteps([account("active")], [cal(true, false, false)], false), 0, false],
      "Getting started · 2",
    ],
    [
      "start, default target not writable",
      ["start", setupSteps([account("active")], [cal(true, false, true)], true), 0, false],
      "Getting started · 1",
    ],
    ["start before the first pull", ["start", setupSteps([], [], null), 0, false, false], "Getting started"],
    ["tasks without orphans", ["tasks", [], 0, false], "Tasks"],
    ["tasks with orphans", ["tasks", [], 3, false], "Tasks · 3!"],
    ["accounts fine", ["accounts", [], 0, false], "Accounts"],
    ["accounts needing care", ["accounts", [], 0, true], "Accounts !"],
    ["agenda", ["agenda", [], 5, true], "Agenda"],
    ["calendars", ["calendars", [], 0, false], "Calendars"],
    ["rules", ["rules", [], 0, false], "Rules"],
    ["notifications", ["notifications", [], 0, false], "Notifications"],
  ])("%s", (_name, args, label) => {
    expect(viewLabel(...args)).toBe(label);
  });
});

// The agenda window depends on the process zone, which only a fresh process can set reliably.
describe("agendaWindow in Europe/Berlin", () => {
  const instants = [
    "2026-03-20T12:00:00.000Z", // the spring change (29 March) lies inside the window
    "2026-03-29T10:00:00.000Z", // the day of the spring change itself
    "2026-10-20T12:00:00.000Z", // the autumn change (25 October) lies inside the window
    "2026-10-24T22:30:00.000Z", // 00:30 local on the day of the autumn change
    "2026-06-10T21:59:00.000Z", // 23:59 local in summer
    "2026-01-15T08:00:00.000Z", // no change inside the window
  ];
  const script = `
    import { agendaWindow } from "./src/app/frame-model.ts";
    const instants = ${JSON.stringify(instants)};
    console.log(JSON.stringify({
      zone: Intl.DateTimeFormat().resolvedOptions().timeZone,
      windows: instants.map((t) => agendaWindow(new Date(t))),
    }));`;
  const out = execFileSync(process.execPath, ["--import", "tsx", "--input-type=module", "-e", script], {
    env: { ...process.env, TZ: "Europe/Berlin" },
    encoding: "utf8",
    timeout: 60_000,
  });
  const { zone, windows } = JSON.parse(out.trim().split("\n").pop()!);

  test("the child process runs in Europe/Berlin", () => {
    expect(zone).toBe("Europe/Berlin");
  });

  test.each<[string, number, string, string, string]>([
    [
      "a shortened day inside: the end is 01:00 on the fifteenth day",
      0,
      "2026-03-19T23:00:00.000Z",
      "2026-04-02T23:00:00.000Z",
      "2026-04-03 01:00",
    ],
    ["starting on the short day", 1, "2026-03-28T23:00:00.000Z", "2026-04-11T23:00:00.000Z", "2026-04-12 01:00"],
    [
      "a lengthened day inside: the end is 23:00 on the fourteenth day",
      2,
      "2026-10-19T22:00:00.000Z",
      "2026-11-02T22:00:00.000Z",
      "2026-11-02 23:00",
    ],
    [
      "just after midnight on the long day",
      3,
      "2026-10-24T22:00:00.000Z",
      "2026-11-07T22:00:00.000Z",
      "2026-11-07 23:00",
    ],
    ["a minute before midnight", 4, "2026-06-09T22:00:00.000Z", "2026-06-23T22:00:00.000Z", "2026-06-24 00:00"],
    ["no clock change", 5, "2026-01-14T23:00:00.000Z", "2026-01-28T23:00:00.000Z", "2026-01-29 00:00"],
  ])("%s", (_name, i, start, end, localEnd) => {
    expect(windows[i]).toEqual({ start, end });
    const berlin = new Intl.DateTimeFormat("sv-SE", {
      timeZone: "Europe/Berlin",
      year: "numeric",
      month: "2-digit",
      day: "2-digit",
      hour: "2-digit",
      minute: "2-digit",
    });
    expect(berlin.format(new Date(end))).toBe(localEnd);
    expect(Date.parse(end) - Date.parse(start)).toBe(14 * 86_400_000);
  });
});

describe("deriveLists keeps the calendar index while no calendar changed", () => {
  const cal = (id: string, color = "#123") => ({
    entity_type: "calendar",
    id,
    op: "upsert",
    data: { id, name: id, color },
  });
  const task = (id: string) => ({ entity_type: "task", id, op: "upsert", data: { id, title: id, status: "open" } });

  test("a page of tasks keeps it; a changed, added or removed calendar makes a new one", () => {
    const store = new SyncStore();
    store.applyChanges([cal("a"), cal("b")]);
    const first = deriveLists(store.getState().entities);
    store.applyChanges([task("t1")]);
    const afterTasks = deriveLists(store.getState().entities, first);
    expect(afterTasks.calendarIndex).toBe(first.calendarIndex);
    expect(afterTasks.tasks.map((t) => t.id)).toEqual(["t1"]);

    const steps: Array<[string, unknown[]]> = [
      ["a calendar's colour changes", [cal("b", "#456")]],
      ["a calendar is added", [cal("c")]],
      ["a calendar is removed", [{ entity_type: "calendar", id: "a", op: "delete", data: null }]],
    ];
    let previous = afterTasks;
    for (const [what, changes] of steps) {
      store.applyChanges(changes as never);
      const next = deriveLists(store.getState().entities, previous);
      expect(next.calendarIndex, what).not.toBe(previous.calendarIndex);
      expect([...next.calendarIndex.values()], what).toEqual(next.calendars);
      previous = next;
    }
    expect([...previous.calendarIndex.keys()]).toEqual(["b", "c"]);
    expect(previous.calendarIndex.get("b")?.color).toBe("#456");
  });
});
