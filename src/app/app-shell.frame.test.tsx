// @vitest-environment jsdom
// The frame's wiring: each view is replaced by a recorder of its props, the server by a fetch router.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { Platform } from "./platform-bridge";

const seen = vi.hoisted(() => ({
  props: {} as Record<string, any>,
  quickAddField: "",
  // What the stand-in panel answers the frame's guard.
  panelTyped: null as Array<{ label: string; value: string }> | null,
  panelNotes: null as string | null,
}));
vi.mock("../agenda/agenda-list", () => ({ AgendaList: (p: any) => ((seen.props.AgendaList = p), null) }));
vi.mock("../agenda/task-list", () => ({ TaskList: (p: any) => ((seen.props.TaskList = p), null) }));
vi.mock("../agenda/event-detail", async () => {
  const { useImperativeHandle } = await import("react");
  return {
    EventDetailPanel: (p: any) => {
      seen.props.EventDetailPanel = p;
      useImperativeHandle(p.guard, () => {
        let taken = false;
        return {
          unsaved: () => seen.panelTyped,
          takeUnsentNotes: () => (taken ? null : ((taken = true), seen.panelNotes)),
          unsentNotes: () => (taken ? null : seen.panelNotes),
          typedNotes: () => seen.panelNotes,
          refocus: () => {},
        };
      });
      return <aside className="detail" />;
    },
  };
});
vi.mock("../accounts/accounts-view", () => ({ AccountsView: (p: any) => ((seen.props.AccountsView = p), null) }));
vi.mock("../accounts/calendars-table", () => ({ CalendarsTable: (p: any) => ((seen.props.CalendarsTable = p), null) }));
vi.mock("../reminders/trigger-rules-editor", () => ({
  TriggerRulesEditor: (p: any) => ((seen.props.TriggerRulesEditor = p), null),
}));
vi.mock("../reminders/notifications-view", () => ({
  NotificationsView: (p: any) => ((seen.props.NotificationsView = p), null),
}));
vi.mock("../language/search-dialog", () => ({ SearchOverlay: (p: any) => ((seen.props.SearchOverlay = p), null) }));
// The dialog's field is `seen.quickAddField`; its handle puts a line back only into an empty one.
vi.mock("../language/quick-add-dialog", async () => {
  const { useImperativeHandle } = await import("react");
  return {
    QuickAddOverlay: (p: any) => {
      seen.props.QuickAddOverlay = p;
      useImperativeHandle(p.ref, () => ({
        restore: (line: string) => (seen.quickAddField.trim() === "" ? ((seen.quickAddField = line), true) : false),
        typed: () => seen.quickAddField.trim() !== "",
      }));
      return null;
    },
  };
});

import { AppShell } from "./app-shell";
import { deferred, domRender } from "../../testing/dom-render";

interface Logged {
  method: string;
  path: string;
  query: URLSearchParams;
  headers: Headers;
  body: unknown;
}
type Reply = { status?: number; body?: unknown } | "drop";
type Handler = (req: Logged) => Reply | Promise<Reply>;

let log: Logged[];
let handlers: Map<string, Handler[]>;
let streams: FakeStream[];

class FakeStream {
  listeners = new Map<string, Array<(e: unknown) => void>>();
  closed = false;
  constructor(readonly url: string) {
    streams.push(this);
  }
  addEventListener(type: string, fn: (e: unknown) => void) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), fn]);
  }
  close() {
    this.closed = true;
  }
  fire(type: string) {
    for (const fn of this.listeners.get(type) ?? []) fn({ type });
  }
}

let pages = 0;
const defaults: Record<string, Handler> = {
  // Every page moves the cursor, so every pull fetches the agenda and the writes again.
  // The replica holds an account and a read calendar, so the first-live check keeps the agenda.
  "GET /v1/sync": () => ({
    body: {
      changes: [
        { entity_type: "account", id: "a1", op: "upsert", data: { id: "a1", provider: "ics", status: "active" } },
        {
          entity_type: "calendar",
          id: "c",
          op: "upsert",
          data: { id: "c", name: "C", read_enabled: true, writable: false, is_default_write_target: false },
        },
      ],
      next_cursor: `c${++pages}`,
      has_more: false,
    },
  }),
  "GET /v1/me": () => ({
    body: {
      user: { display_name: "Ada", timezone: "Pacific/Auckland", quiet_hours: { start: "22:00", end: "07:00" } },
      scopes: ["write"],
    },
  }),
  "GET /v1/notification-settings": () => ({
    body: { ntfy: null, digest: { enabled: false, time: "07:30", send_when_empty: false } },
  }),
  "GET /v1/events": () => ({ body: { items: [] } }),
  "GET /v1/writes": () => ({ body: { items: [] } }),
};

/** The next answers of one route, used once each before the defaults apply again. */
function answer(route: string, ...next: Handler[]) {
  handlers.set(route, [...(handlers.get(route) ?? []), ...next]);
}

async function fakeFetch(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  const request = input instanceof Request ? input : new Request(String(input), init);
  const url = new URL(request.url);
  const text = await request.text();
  const req: Logged = {
    method: request.method,
    path: url.pathname,
    query: url.searchParams,
    headers: request.headers,
    body: text ? JSON.parse(text) : undefined,
  };
  log.push(req);
  const key = `${req.method} ${req.path}`;
  const queued = handlers.get(key);
  const handler = queued && queued.length > 0 ? queued.shift()! : (defaults[key] ?? (() => ({ body: {} })));
  const reply = await handler(req);
  if (reply === "drop") throw new TypeError("Failed to fetch");
  const status = reply.status ?? 200;
  return new Response(reply.body === undefined ? null : JSON.stringify(reply.body), {
    status,
    headers: reply.body === undefined ? { "content-length": "0" } : { "content-type": "application/json" },
  });
}

const dom = domRender();
const settle = async () => {
  for (let i = 0; i < 5; i++) await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
};

function platformWith(extra: Partial<Platform> = {}): Platform {
  return { kind: "desktop", oauthReturnUrl: "rizori://oauth-done", ...extra };
}

async function mount(platform: Platform = platformWith()) {
  const onSignOut = vi.fn();
  await dom.mountAsync(
    <AppShell
      baseUrl="http://srv.test"
      token="rizori_t"
      platform={platform}
      install={{ mode: "none", install: async () => {} }}
      onSignOut={onSignOut}
    />,
  );
  await settle();
  return { onSignOut };
}
const { unmount } = dom;
const paths = (from = 0) => log.slice(from).map((r) => `${r.method} ${r.path}`);

beforeEach(() => {
  log = [];
  pages = 0;
  handlers = new Map();
  streams = [];
  seen.props = {};
  seen.quickAddField = "";
  seen.panelTyped = null;
  seen.panelNotes = null;
  vi.stubGlobal("fetch", fakeFetch);
  vi.stubGlobal("EventSource", FakeStream);
  localStorage.clear();
});
afterEach(() => {
  dom.unmount();
  vi.unstubAllGlobals();
});

describe("mount", () => {
  test("the first requests, then the stream, the user's zone and the status line", async () => {
    await mount();
    expect(paths().slice(0, 5)).toEqual([
      "GET /v1/sync",
      "GET /v1/me",
      "GET /v1/notification-settings",
      "GET /v1/events",
      "GET /v1/writes",
    ]);
    // The pull moved the cursor: the agenda window and the writes were fetched again.
    expect(paths(5)).toEqual(["GET /v1/events", "GET /v1/writes"]);
    expect(streams.map((s) => s.url)).toEqual(["http://srv.test/v1/stream?access_token=rizori_t"]);
    expect(dom.host.querySelector(".status")!.textContent).toBe("live");
    expect(seen.props.QuickAddOverlay.timeZone).toBe("Pacific/Auckland");
    expect(localStorage.getItem("rizori.cursor")).toBe("c1");
    // The bound operations stay the same objects across publications.
    const before = seen.props.QuickAddOverlay.onCommit;
    await act(async () => streams[0].fire("change"));
    await settle();
    expect(seen.props.QuickAddOverlay.onCommit).toBe(before);
  });

  test("a pull of many pages reads the agenda and the writes once at its end; a reset outside a pull at once", async () => {
    let deliver!: (url: string) => void;
    const many = 40;
    answer(
      "GET /v1/sync",
      ...Array.from({ length: many }, (_, i) => () => ({
        body: {
          changes: [
            { entity_type: "task", id: `t${i}`, op: "upsert", data: { id: `t${i}`, title: "T", status: "open" } },
          ],
          next_cursor: `p${i}`,
          has_more: i < many - 1,
        },
      })),
    );
    await mount(platformWith({ onDeepLink: async (h) => ((deliver = h), () => {}) }));
    const reads = (from = 0) => paths(from).filter((p) => p === "GET /v1/events" || p === "GET /v1/writes");
    expect(paths().filter((p) => p === "GET /v1/sync")).toHaveLength(many);
    // The mount's two reads, then one of each when the pull has applied its last page.
    expect(reads()).toEqual(["GET /v1/events", "GET /v1/writes", "GET /v1/events", "GET /v1/writes"]);
    expect(log.findLastIndex((r) => r.path === "/v1/events")).toBeGreaterThan(
      log.findLastIndex((r) => r.path === "/v1/sync"),
    );
    const before = log.length;
    await act(async () => deliver("rizori://oauth-done?account_connected=1"));
    await settle();
    expect(reads(before)).toEqual(["GET /v1/events", "GET /v1/writes"]);
    // A pull that fails after moving the cursor still owes its reads.
    answer(
      "GET /v1/sync",
      () => ({ body: { changes: [], next_cursor: "q1", has_more: true } }),
      () => ({ status: 500 }),
    );
    const beforeFail = log.length;
    await act(async () => streams[0].fire("change"));
    await settle();
    expect(dom.host.querySelector(".status")!.textContent).toBe("offline: sync failed: 500");
    expect(reads(beforeFail)).toEqual(["GET /v1/events", "GET /v1/writes"]);
  });

  test("a refused token: the status with its error, and a line that outlives the stream error and signs out", async () => {
    answer("GET /v1/sync", () => ({ status: 401, body: { code: "unauthorized" } }));
    const { onSignOut } = await mount();
    const refusedLine = () => dom.host.querySelector("main p.warn[role=alert]")?.textContent ?? null;
    expect(dom.host.querySelector(".status")!.textContent).toBe("offline: sync failed: 401");
    expect(refusedLine()).toBe("The server refused the stored token (401). Sign out");
    await act(async () => streams[0].fire("error"));
    expect(dom.host.querySelector(".status")!.textContent).toBe("offline");
    expect(refusedLine()).toBe("The server refused the stored token (401). Sign out");
    await act(async () => (dom.host.querySelector("main p.warn button") as HTMLButtonElement).click());
    expect(onSignOut).toHaveBeenCalledTimes(1);
    // Accepted again (the token was restored on the server): the next completed pull clears the line.
    await act(async () => streams[0].fire("ready"));
    await settle();
    expect(dom.host.querySelector(".status")!.textContent).toBe("live");
    expect(refusedLine()).toBeNull();
  });

  test.each([
    ["a 500", 500],
    ["a 403", 403],
  ])("a pull refused with %s shows only in the status line", async (_name, status) => {
    answer("GET /v1/sync", () => ({ status }));
    await mount();
    expect(dom.host.querySelector(".status")!.textContent).toBe(`offline: sync failed: ${status}`);
    expect(dom.host.querySelector("main p.warn")).toBeNull();
  });

  test("a zone the engine does not accept is not taken from /v1/me", async () => {
    answer("GET /v1/me", () => ({ body: { user: { display_name: "X", timezone: "Mars/Olympus" }, scopes: [] } }));
    await mount();
    expect(seen.props.QuickAddOverlay.timeZone).toBe(Intl.DateTimeFormat().resolvedOptions().timeZone);
  });

  test("unmount stops the stream and removes the key listener", async () => {
    await mount();
    unmount();
    expect(streams[0].closed).toBe(true);
    await act(async () => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "q" })));
    // Nothing rendered any more, and nothing thrown.
    expect(dom.host.innerHTML).toBe("");
  });
});

describe("host subscriptions", () => {
  test("registrations still pending at unmount are released when they resolve, and reach nothing", async () => {
    const hotkey = deferred<() => void>();
    const link = deferred<() => void>();
    const releaseHotkey = vi.fn();
    const releaseLink = vi.fn();
    let press!: () => void;
    let deliver!: (url: string) => void;
    const platform = platformWith({
      registerQuickAddHotkey: (h) => ((press = h), hotkey.promise),
      onDeepLink: (h) => ((deliver = h), link.promise),
    });
    await mount(platform);
    unmount();
    hotkey.resolve(releaseHotkey);
    link.resolve(releaseLink);
    await settle();
    expect(releaseHotkey).toHaveBeenCalledTimes(1);
    expect(releaseLink).toHaveBeenCalledTimes(1);
    const before = log.length;
    press();
    deliver("rizori://oauth-done");
    await settle();
    expect(log.length).toBe(before);
  });

  test("resolved registrations are released at unmount; a refused one changes nothing", async () => {
    const releaseHotkey = vi.fn();
    const platform = platformWith({
      registerQuickAddHotkey: async (h) => {
        void h;
        return releaseHotkey;
      },
      onDeepLink: () => Promise.reject(new Error("refused")),
    });
    await mount(platform);
    expect(releaseHotkey).not.toHaveBeenCalled();
    unmount();
    expect(releaseHotkey).toHaveBeenCalledTimes(1);
  });

  test("two links in one event: two notices, two /v1/accounts requests, each followed by a cursor reset", async () => {
    let deliver!: (url: string) => void;
    await mount(platformWith({ onDeepLink: async (h) => ((deliver = h), () => {}) }));
    const before = log.length;
    await act(async () => {
      deliver("rizori://oauth-done?error=access_denied");
      deliver("rizori://oauth-done?account_connected=1");
    });
    await settle();
    expect(seen.props.AccountsView.notice).toBe("Account connected. Choose which calendars to read in Calendars.");
    expect(paths(before).filter((p) => p === "GET /v1/accounts")).toHaveLength(2);
    // The cursor went from "c1" to none: the agenda and the writes are fetched again (once, as the second reset changes nothing).
    expect(paths(before)).toEqual(["GET /v1/accounts", "GET /v1/accounts", "GET /v1/events", "GET /v1/writes"]);
  });

  test("a /v1/accounts request without an answer does not reset the cursor; any answer does", async () => {
    let deliver!: (url: string) => void;
    await mount(platformWith({ onDeepLink: async (h) => ((deliver = h), () => {}) }));
    answer(
      "GET /v1/accounts",
      () => "drop",
      () => ({ status: 500, body: { code: "x" } }),
    );
    let before = log.length;
    await act(async () => deliver("rizori://oauth-done"));
    await settle();
    expect(paths(before)).toEqual(["GET /v1/accounts"]);
    before = log.length;
    await act(async () => deliver("rizori://oauth-done"));
    await settle();
    expect(paths(before)).toEqual(["GET /v1/accounts", "GET /v1/events", "GET /v1/writes"]);
  });
});

describe("answers that arrive out of order", () => {
  test("an agenda read out holds the next back; the changes meanwhile fold into one more", async () => {
    const slow = deferred<Reply>();
    answer("GET /v1/events", () => slow.promise);
    await mount(); // the mount's read is held, so the read owed at the pull's end waits for it
    expect(paths().filter((p) => p === "GET /v1/events")).toHaveLength(1);
    answer("GET /v1/events", () => ({ body: { items: [{ id: "new", title: "New" }] } }));
    await act(async () => streams[0].fire("change")); // one more pull, one more cursor change
    await settle();
    expect(paths().filter((p) => p === "GET /v1/events")).toHaveLength(1);
    slow.resolve({ body: { items: [{ id: "old", title: "Deleted since" }] } });
    await settle();
    expect(paths().filter((p) => p === "GET /v1/events")).toHaveLength(2);
    expect(seen.props.AgendaList.events.map((e: any) => e.id)).toEqual(["new"]);
  });

  test("a writes read out holds the next back; the one after it lands", async () => {
    const slow = deferred<Reply>();
    answer(
      "GET /v1/writes",
      () => slow.promise,
      () => ({ body: { items: [{ id: "w2", event_id: "e" }] } }),
    );
    await mount();
    const accounts = [...dom.host.querySelectorAll("nav button")].find((b) =>
      b.textContent?.startsWith("Accounts"),
    ) as HTMLButtonElement;
    await act(async () => accounts.click());
    expect(seen.props.AccountsView.writes).toEqual([]);
    slow.resolve({ body: { items: [{ id: "w1", event_id: "e" }] } });
    await settle();
    expect(paths().filter((p) => p === "GET /v1/writes")).toHaveLength(2);
    expect(seen.props.AccountsView.writes.map((w: any) => w.id)).toEqual(["w2"]);
  });

  test("an older reminders answer arriving late is dropped", async () => {
    const ntfyOn = () => ({
      body: {
        ntfy: { base_url: "https://ntfy.sh", topic: "t" },
        digest: { enabled: false, time: "07:30", send_when_empty: false },
      },
    });
    const slow = deferred<Reply>();
    // The mount's read is held; entering the view reads again (and the snapshot reads once).
    answer("GET /v1/notification-settings", () => slow.promise, ntfyOn, ntfyOn);
    await mount();
    const nav = (label: string) =>
      [...dom.host.querySelectorAll("nav button")].find((b) => b.textContent?.startsWith(label)) as HTMLButtonElement;
    await act(async () => nav("Notifications").click());
    await settle();
    expect(nav("Getting started").textContent).toBe("Getting started · 1");
    slow.resolve({ body: { ntfy: null, digest: { enabled: false, time: "07:30", send_when_empty: false } } });
    await settle();
    expect(nav("Getting started").textContent).toBe("Getting started · 1");
  });

  test("writes without a body become an empty list; writes without an answer stay", async () => {
    answer(
      "GET /v1/writes",
      () => ({ body: { items: [{ id: "w1", event_id: "e" }] } }),
      () => ({ body: { items: [{ id: "w1", event_id: "e" }] } }),
    );
    await mount();
    const accounts = [...dom.host.querySelectorAll("nav button")].find((b) =>
      b.textContent?.startsWith("Accounts"),
    ) as HTMLButtonElement;
    await act(async () => accounts.click());
    expect(seen.props.AccountsView.writes).toHaveLength(1);
    answer("GET /v1/writes", () => "drop");
    await act(async () => streams[0].fire("change"));
    await settle();
    expect(seen.props.AccountsView.writes).toHaveLength(1);
    answer("GET /v1/writes", () => ({ status: 503 }));
    await act(async () => streams[0].fire("change"));
    await settle();
    expect(seen.props.AccountsView.writes).toEqual([]);
  });
});

const ev = { id: "e1", title: "Standup", start_at: "2030-01-01T09:00:00.000Z", all_day: false, calendar_id: "c" };

/** The frame with these agenda items (the first two agenda reads), the first of them shown in the panel. */
async function mountShowing(items: object[]) {
  answer(
    "GET /v1/events",
    () => ({ body: { items } }),
    () => ({ body: { items } }),
  );
  const mounted = await mount();
  await act(async () => seen.props.AgendaList.onSelect(items[0]));
  return mounted;
}

describe("the event panel", () => {
  async function withSelected() {
    await mountShowing([ev]);
    return seen.props.EventDetailPanel;
  }

  test("a failed edit does not fetch the agenda again; a successful one does", async () => {
    const panel = await withSelected();
    answer("PATCH /v1/events/e1", () => ({ status: 409, body: { code: "version_mismatch" } }));
    let before = log.length;
    let result: any;
    await act(async () => void (result = await panel.onEdit({ title: "X", location: "" }, "this")));
    await settle();
    expect(result).toEqual({ ok: false, message: "Someone changed this first. Reload and try again." });
    expect(paths(before)).toEqual(["PATCH /v1/events/e1"]);

    answer("PATCH /v1/events/e1", () => ({ body: { ...ev, title: "X" } }));
    answer("GET /v1/events", () => ({ body: { items: [{ ...ev, title: "X" }] } }));
    before = log.length;
    await act(
      async () => void (result = await seen.props.EventDetailPanel.onEdit({ title: "X", location: "" }, "all")),
    );
    await settle();
    expect(result).toEqual({ ok: true });
    expect(paths(before)).toEqual(["PATCH /v1/events/e1", "GET /v1/events"]);
    expect(log.find((r) => r.method === "PATCH")!.query.get("scope")).toBe("this");
    expect(log.filter((r) => r.method === "PATCH")[1].query.get("scope")).toBe("all");
    // The selection follows the fresh copy from the new list.
    expect(seen.props.EventDetailPanel.event.title).toBe("X");
  });

  test("a successful delete takes the event out at once; a late answer still holding it is dropped", async () => {
    const panel = await withSelected();
    const late = deferred<Reply>();
    answer("GET /v1/events", () => late.promise);
    answer("DELETE /v1/events/e1", () => ({ status: 204 }));
    await act(async () => streams[0].fire("change")); // an agenda fetch now in flight
    await settle();
    const refetch = deferred<Reply>();
    answer("GET /v1/events", () => refetch.promise);
    await act(async () => void (await panel.onDelete("this")));
    expect(seen.props.AgendaList.events).toEqual([]);
    late.resolve({ body: { items: [ev] } });
    await settle();
    expect(seen.props.AgendaList.events).toEqual([]);
    refetch.resolve({ body: { items: [] } });
    await settle();
    expect(seen.props.AgendaList.events).toEqual([]);
  });

  test("the first undelivered write of the event names its message", async () => {
    answer(
      "GET /v1/writes",
      () => ({
        body: {
          items: [
            { id: "w0", event_id: "other", error: { message: "no" } },
            { id: "w1", event_id: "e1", error: { message: "Rejected by provider" } },
          ],
        },
      }),
      () => ({
        body: {
          items: [
            { id: "w0", event_id: "other", error: { message: "no" } },
            { id: "w1", event_id: "e1", error: { message: "Rejected by provider" } },
          ],
        },
      }),
    );
    await withSelected();
    expect(seen.props.EventDetailPanel.writeIssue).toBe("Rejected by provider");
  });

  test("an attach resolves with its result, a refused one with the reason", async () => {
    const panel = await withSelected();
    answer("POST /v1/tasks", () => ({ status: 500, body: { detail: "Disk full" } }));
    const input = { anchorEventId: "e1", title: "Pack", leadTime: "P1D", nag: "default" };
    let result: any;
    await act(async () => void (result = await panel.onAttach(input)));
    expect(result).toEqual({ ok: false, message: "Disk full (500)" });
    answer("POST /v1/tasks", () => ({ status: 201, body: { id: "t9", title: "Pack", status: "open" } }));
    answer("POST /v1/dependencies", () => ({
      status: 201,
      body: { id: "d9", dependent_task_id: "t9", anchor: { type: "event", event_id: "e1" } },
    }));
    await act(async () => void (result = await panel.onAttach(input)));
    expect(result).toEqual({ ok: true });
    expect(seen.props.EventDetailPanel.deps.map((d: any) => d.id)).toEqual(["d9"]);
  });

  test("a search result outside the window opens in the panel and stays selected", async () => {
    await mount();
    const far = { ...ev, id: "far", title: "Far away" };
    answer("GET /v1/events/far", () => ({ body: far }));
    await act(async () => seen.props.SearchOverlay.onOpenEvent("far"));
    await settle();
    expect(seen.props.SearchOverlay.open).toBe(false);
    expect(seen.props.EventDetailPanel.event).toEqual(far);
    await act(async () => streams[0].fire("change"));
    await settle();
    expect(seen.props.EventDetailPanel.event).toEqual(far);
  });
});

describe("every way of closing the panel goes through one guard", () => {
  const other = { ...ev, id: "e2", title: "Dentist" };
  const question = () => dom.host.querySelector("[role=alertdialog]");
  const navButton = (label: string) =>
    [...dom.host.querySelectorAll<HTMLButtonElement>("nav button")].find((b) => b.textContent!.startsWith(label))!;
  const pressText = async (text: string) =>
    act(async () => [...dom.host.querySelectorAll("button")].find((b) => b.textContent === text)!.click());
  const shownEvent = () => (dom.host.querySelector("aside.detail") ? seen.props.EventDetailPanel.event.id : null);

  async function withPanel() {
    answer(
      "GET /v1/events",
      () => ({ body: { items: [ev, other] } }),
      () => ({ body: { items: [ev, other] } }),
    );
    const mounted = await mount();
    await act(async () => seen.props.AgendaList.onSelect(ev));
    expect(shownEvent()).toBe("e1");
    return mounted;
  }

  /** A way of closing, and what the frame shows once it went through. */
  const PATHS: Array<[string, () => Promise<unknown>, (m: { onSignOut: ReturnType<typeof vi.fn> }) => void]> = [
    [
      "the panel's close (× or Escape)",
      () => act(async () => seen.props.EventDetailPanel.onClose()),
      () => expect(shownEvent()).toBeNull(),
    ],
    [
      "another agenda row",
      () => act(async () => seen.props.AgendaList.onSelect(other)),
      () => expect(shownEvent()).toBe("e2"),
    ],
    [
      "a view switch",
      () => act(async () => navButton("Tasks").click()),
      () => {
        expect(navButton("Tasks").getAttribute("aria-current")).toBe("page");
        expect(shownEvent()).toBeNull();
      },
    ],
    [
      "a search result",
      async () => {
        answer("GET /v1/events/e2", () => ({ body: other }));
        await act(async () => seen.props.SearchOverlay.onOpenEvent("e2"));
        await settle();
      },
      () => expect(shownEvent()).toBe("e2"),
    ],
    [
      "sign-out",
      () => act(async () => navButton("Change server").click()),
      ({ onSignOut }) => expect(onSignOut).toHaveBeenCalledTimes(1),
    ],
  ];

  test.each(PATHS)("%s: nothing typed, it closes at once", async (_path, close, closed) => {
    const mounted = await withPanel();
    await close();
    expect(question()).toBeNull();
    closed(mounted);
  });

  test.each(PATHS)("%s: with typed values it asks; Keep editing stays, Discard goes", async (_path, close, closed) => {
    const mounted = await withPanel();
    seen.panelTyped = [{ label: "Title", value: "Standup, moved" }];
    await close();
    expect(question()!.textContent).toBe("Discard changes?DiscardKeep editing");
    await pressText("Keep editing");
    expect(question()).toBeNull();
    expect(shownEvent()).toBe("e1");
    expect(navButton("Agenda").getAttribute("aria-current")).toBe("page");
    expect(mounted.onSignOut).not.toHaveBeenCalled();
    await close();
    await pressText("Discard");
    await settle();
    expect(question()).toBeNull();
    closed(mounted);
  });

  test("the shown event chosen again, or the current view, is no close", async () => {
    await withPanel();
    seen.panelTyped = [{ label: "Title", value: "x" }];
    await act(async () => seen.props.AgendaList.onSelect({ ...ev, title: "fresh" }));
    await act(async () => navButton("Agenda").click());
    expect(question()).toBeNull();
    expect(seen.props.EventDetailPanel.event.title).toBe("fresh");
  });

  test("notes typed in a closing panel are sent; a refused save names them in the message line", async () => {
    await withPanel();
    seen.panelNotes = "bring slides";
    answer("PATCH /v1/events/e1/overlay", () => ({ status: 500, body: { detail: "boom" } }));
    await act(async () => seen.props.EventDetailPanel.onClose());
    await settle();
    expect(log.filter((r) => r.method === "PATCH").map((r) => [r.path, r.body])).toEqual([
      ["/v1/events/e1/overlay", { notes: "bring slides" }],
    ]);
    expect(dom.host.querySelector("main p.write-error")!.textContent).toBe(
      "Notes not saved: boom (500) — “bring slides” ×",
    );
  });
});

describe("leaving a view whose form holds typed text goes through the same guard", () => {
  const question = () => dom.host.querySelector("[role=alertdialog]");
  const navButton = (label: string) =>
    [...dom.host.querySelectorAll<HTMLButtonElement>("nav button")].find((b) => b.textContent!.startsWith(label))!;
  const pressText = async (text: string) =>
    act(async () => [...dom.host.querySelectorAll("button")].find((b) => b.textContent === text)!.click());
  const current = () => dom.host.querySelector("nav button[aria-current=page]")!.textContent;

  /** Mounts, goes to `view` and puts a stand-in form guard where the view would; the field is in `main`. */
  async function typedIn(view: string, component: string, typed: { value: boolean }) {
    let deliver!: (url: string) => void;
    const mounted = await mount(platformWith({ onDeepLink: async (h) => ((deliver = h), () => {}) }));
    await act(async () => navButton(view).click());
    seen.props[component].guard.current = { unsaved: () => typed.value };
    const field = document.createElement("input");
    dom.host.querySelector("main")!.append(field);
    act(() => field.focus());
    return { ...mounted, deliver: (url: string) => act(async () => deliver(url)), field };
  }

  // [view, the view's component, a way of leaving, the view it goes to]
  const LEAVING: Array<[string, string, string, (m: Awaited<ReturnType<typeof typedIn>>) => Promise<unknown>, string]> =
    [
      ["Rules", "TriggerRulesEditor", "another view", () => act(async () => navButton("Agenda").click()), "Agenda"],
      [
        "Notifications",
        "NotificationsView",
        "an incoming link",
        (m) => m.deliver("rizori://oauth-done?account_connected=1"),
        "Accounts",
      ],
      [
        "Accounts",
        "AccountsView",
        "a search result",
        async () => {
          answer("GET /v1/events/e9", () => ({ body: { ...ev, id: "e9" } }));
          await act(async () => seen.props.SearchOverlay.onOpenEvent("e9"));
          await settle();
        },
        "Agenda",
      ],
    ];

  test.each(LEAVING)("%s left by %s: nothing typed, it goes at once", async (view, component, _how, leave, to) => {
    const m = await typedIn(view, component, { value: false });
    await leave(m);
    expect(question()).toBeNull();
    expect(current()).toBe(to);
  });

  test.each(LEAVING)("%s left by %s with typed text: it asks first", async (view, component, _how, leave, to) => {
    const m = await typedIn(view, component, { value: true });
    await leave(m);
    expect(question()!.textContent).toBe("Discard changes?DiscardKeep editing");
    await pressText("Keep editing");
    await settle();
    expect(question()).toBeNull();
    expect(current()).toBe(view);
    expect(document.activeElement).toBe(m.field);
    await leave(m);
    await pressText("Discard");
    await settle();
    expect(current()).toBe(to);
  });

  test.each<[string, boolean, string, boolean]>([
    ["nothing typed", false, "", false],
    ["the view's form typed in", true, "", true],
    ["a quick-add line not yet added", false, "buy milk", true],
  ])("closing the page with %s: stopped for the engine's question %s", async (_what, form, line, stopped) => {
    await typedIn("Rules", "TriggerRulesEditor", { value: form });
    seen.quickAddField = line;
    expect(!window.dispatchEvent(new Event("beforeunload", { cancelable: true }))).toBe(stopped);
    expect(question()).toBeNull();
  });

  test("sign-out asks too; a link to the view already shown leaves its form alone", async () => {
    const m = await typedIn("Accounts", "AccountsView", { value: true });
    await m.deliver("rizori://oauth-done?account_connected=1");
    expect(question()).toBeNull();
    expect(current()).toBe("Accounts");
    await act(async () => navButton("Change server").click());
    await pressText("Keep editing");
    expect(m.onSignOut).not.toHaveBeenCalled();
    await act(async () => navButton("Change server").click());
    await pressText("Discard");
    expect(m.onSignOut).toHaveBeenCalledTimes(1);
  });
});

describe("the shown event deleted on another screen", () => {
  const page = (op: "upsert" | "delete", cursor: string) => () => ({
    body: {
      changes: [{ entity_type: "event", id: "e1", op, data: op === "delete" ? null : ev }],
      next_cursor: cursor,
      has_more: false,
    },
  });
  const line = () => dom.host.querySelector("main p.gone")?.textContent ?? null;

  async function shown() {
    answer("GET /v1/sync", page("upsert", "p1"));
    await mountShowing([ev]);
    expect(dom.host.querySelector("aside.detail")).not.toBeNull();
  }

  test("the panel closes with the line, which holds the typed values and notes; it can be dismissed", async () => {
    await shown();
    seen.panelTyped = [{ label: "Title", value: "Standup, moved" }];
    seen.panelNotes = "bring slides";
    answer("GET /v1/sync", page("delete", "p2"));
    await act(async () => streams[0].fire("change"));
    await settle();
    expect(dom.host.querySelector("aside.detail")).toBeNull();
    expect(line()).toBe("This event was deleted. “Standup” Not saved: Title: Standup, moved · Notes: bring slides ×");
    // The notes go nowhere: their event is gone.
    expect(log.filter((r) => r.method === "PATCH")).toEqual([]);
    await act(async () => (dom.host.querySelector("main p.gone button") as HTMLButtonElement).click());
    expect(line()).toBeNull();
  });

  test.each<[string, () => Promise<void>]>([
    [
      "its own delete",
      async () => {
        answer("DELETE /v1/events/e1", () => ({ status: 204 }));
        await act(async () => void (await seen.props.EventDetailPanel.onDelete("this")));
        await act(async () => seen.props.EventDetailPanel.onClose());
      },
    ],
    [
      "a feed read again from its start (410)",
      async () => {
        answer("GET /v1/sync", () => ({ status: 410 }), page("upsert", "p3"));
        await act(async () => streams[0].fire("change"));
      },
    ],
  ])("no line after %s", async (_what, run) => {
    await shown();
    seen.panelTyped = [{ label: "Title", value: "x" }];
    await run();
    await settle();
    expect(line()).toBeNull();
    expect(dom.host.querySelector("[role=alertdialog]")).toBeNull();
  });
});

describe("operations handed to the views", () => {
  // The message without its close button.
  const writeError = () => dom.host.querySelector("main p.write-error")?.firstChild?.textContent ?? null;

  test("quick add posts the text with the user's zone and a fresh key; an accepted line shows nothing", async () => {
    await mount();
    answer("POST /v1/quick-add", () => ({ body: { created: [] } }));
    await act(async () => seen.props.QuickAddOverlay.onCommit("buy milk"));
    await settle();
    const post = log.find((r) => r.path === "/v1/quick-add")!;
    expect(post.body).toEqual({ text: "buy milk", commit: true, timezone: "Pacific/Auckland" });
    expect(post.headers.get("idempotency-key")).toMatch(
      /^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/,
    );
    expect(writeError()).toBeNull();
    expect(seen.quickAddField).toBe("");
  });

  test.each<[string, Reply, string, string, string]>([
    ["refused, into an empty field", { status: 500 }, "", "buy milk", "Quick add not sent: Request failed (500)"],
    [
      "not answered, into an empty field",
      "drop",
      "",
      "buy milk",
      "Quick add not answered: the server may already have added the line.",
    ],
    [
      "not answered while a new line is typed",
      "drop",
      "call mum",
      "call mum",
      "Quick add not answered: the server may already have added “buy milk”.",
    ],
    [
      "refused while a new line is typed",
      { status: 422, body: { code: "unparseable", detail: "No title" } },
      "call mum",
      "call mum",
      "Quick add not sent: No title (unparseable) — “buy milk”",
    ],
  ])("quick add %s: the line is kept and the frame says why", async (_name, reply, typed, field, notice) => {
    await mount();
    answer("POST /v1/quick-add", () => reply);
    seen.quickAddField = typed; // what stands in the field by the time the answer comes
    await act(async () => seen.props.QuickAddOverlay.onCommit("buy milk"));
    await settle();
    expect(seen.quickAddField).toBe(field);
    expect(writeError()).toBe(notice);
    expect(dom.host.querySelector("main p.write-error")!.getAttribute("role")).toBe("alert");
    await act(async () => (dom.host.querySelector("main p.write-error button") as HTMLButtonElement).click());
    expect(writeError()).toBeNull();
  });

  test("a line sent again after no answer keeps its key; an edit, a refusal or an answer makes a fresh one", async () => {
    await mount();
    const keys: string[] = [];
    const send = async (text: string, reply: Reply) => {
      answer("POST /v1/quick-add", () => reply);
      await act(async () => seen.props.QuickAddOverlay.onCommit(text));
      await settle();
      keys.push(
        log
          .filter((r) => r.path === "/v1/quick-add")
          .at(-1)!
          .headers.get("idempotency-key")!,
      );
    };
    await send("buy milk", "drop");
    await send("buy milk", "drop"); // the same line again: the same request
    await send("buy milk", { body: {} }); // answered: the line is added once
    await send("buy milk", "drop"); // a new line of the same text
    await send("buy oat milk", "drop"); // edited: another line
    await send("buy oat milk", { status: 503 }); // the same, refused
    await send("buy oat milk", { body: {} }); // a refusal was an answer: sent anew
    const [first, again, answered, anew, edited, refused, afterRefusal] = keys;
    expect([again, answered]).toEqual([first, first]);
    expect(new Set([first, anew, edited, afterRefusal]).size).toBe(4);
    expect(refused).toBe(edited);
  });

  test("a refused completion is undone and named in the frame's message line", async () => {
    answer("GET /v1/sync", () => ({
      body: {
        changes: [{ entity_type: "task", id: "t1", op: "upsert", data: { id: "t1", title: "Pack", status: "open" } }],
        next_cursor: "c1",
        has_more: false,
      },
    }));
    await mount();
    const tasks = [...dom.host.querySelectorAll("nav button")].find((b) =>
      b.textContent?.startsWith("Tasks"),
    ) as HTMLButtonElement;
    await act(async () => tasks.click());
    answer(
      "POST /v1/tasks/t1/complete",
      () => ({ status: 409, body: { code: "version_mismatch" } }),
      () => ({ body: { id: "t1", title: "Pack", status: "completed" } }),
    );
    await act(async () => seen.props.TaskList.onComplete(seen.props.TaskList.tasks[0]));
    await settle();
    expect(seen.props.TaskList.tasks[0].status).toBe("open");
    expect(writeError()).toBe("Couldn't complete “Pack”: Someone changed this first. Reload and try again.");
    await act(async () => seen.props.TaskList.onComplete(seen.props.TaskList.tasks[0]));
    await settle();
    expect(seen.props.TaskList.tasks[0].status).toBe("completed");
    // The earlier message stays until it is closed.
    expect(writeError()).toContain("Couldn't complete");
  });

  test("the rule preview resolves with matches, or none without them", async () => {
    await mount();
    const draft = {
      name: "r",
      keywords: ["dentist"],
      calendarIds: [],
      taskTitle: "t",
      leadTime: "P1D",
      nag: "default",
      applyToExisting: false,
    };
    // Reach the rules view through the navigation.
    const rules = [...dom.host.querySelectorAll("nav button")].find(
      (b) => b.textContent === "Rules",
    ) as HTMLButtonElement;
    await act(async () => rules.click());
    answer(
      "POST /v1/trigger-rules/test",
      () => ({ body: { matches: [{ event: { id: "e", title: "Dentist" }, would_create: [] }] } }),
      () => ({ status: 204 }),
      () => "drop",
    );
    await expect(seen.props.TriggerRulesEditor.onTest(draft)).resolves.toEqual([
      { event: { id: "e", title: "Dentist" }, would_create: [] },
    ]);
    await expect(seen.props.TriggerRulesEditor.onTest(draft)).resolves.toBeNull();
    await expect(seen.props.TriggerRulesEditor.onTest(draft)).rejects.toThrow();
    const sent = log.find((r) => r.path === "/v1/trigger-rules/test")!;
    expect((sent.body as any).match).toEqual({
      keywords: ["dentist"],
      mode: "word",
      fields: ["title"],
      case_sensitive: false,
    });
  });

  test("a decision fetches the writes again also when it failed", async () => {
    await mount();
    const accounts = [...dom.host.querySelectorAll("nav button")].find((b) =>
      b.textContent?.startsWith("Accounts"),
    ) as HTMLButtonElement;
    await act(async () => accounts.click());
    answer("POST /v1/writes/w1/retry", () => ({ status: 422, body: { detail: "Nope", code: "bad" } }));
    answer("GET /v1/writes", () => ({ body: { items: [{ id: "w2", event_id: "e" }] } }));
    const before = log.length;
    let result: any;
    await act(async () => void (result = await seen.props.AccountsView.onDecide({ id: "w1" }, "retry")));
    expect(result).toEqual({ ok: false, message: "Nope (bad)" });
    expect(paths(before)).toEqual(["POST /v1/writes/w1/retry", "GET /v1/writes"]);
    expect(seen.props.AccountsView.writes).toEqual([{ id: "w2", event_id: "e" }]);
    expect(dom.host.querySelector("nav")!.textContent).toContain("Accounts !");
  });

  test("the notifications snapshot is replaced only when both reads have a body", async () => {
    await mount();
    const go = (label: string) =>
      act(async () =>
        (
          [...dom.host.querySelectorAll("nav button")].find((b) =>
            b.textContent?.startsWith(label),
          ) as HTMLButtonElement
        ).click(),
      );
    await go("Notifications");
    await settle();
    expect(seen.props.NotificationsView.server).toEqual({
      ntfy: null,
      digest: { enabled: false, time: "07:30", send_when_empty: false },
      quietHours: { start: "22:00", end: "07:00" },
    });
    const first = seen.props.NotificationsView.server;
    await go("Agenda");
    answer("GET /v1/me", () => ({ status: 500, body: {} }));
    await go("Notifications");
    await settle();
    expect(seen.props.NotificationsView.server).toBe(first);
  });

  test("entering notifications reads the settings for the set-up step and, with the user, for the snapshot; leaving reads them once", async () => {
    await mount();
    const go = (label: string) =>
      act(async () =>
        (
          [...dom.host.querySelectorAll("nav button")].find((b) =>
            b.textContent?.startsWith(label),
          ) as HTMLButtonElement
        ).click(),
      );
    let before = log.length;
    await go("Notifications");
    await settle();
    expect(paths(before)).toEqual(["GET /v1/notification-settings", "GET /v1/notification-settings", "GET /v1/me"]);
    before = log.length;
    await go("Tasks");
    await settle();
    expect(paths(before)).toEqual(["GET /v1/notification-settings"]);
    before = log.length;
    await go("Agenda");
    await settle();
    expect(paths(before)).toEqual([]);
  });

  test("reminders configured follows the settings read on entering and leaving notifications", async () => {
    await mount();
    const start = () =>
      [...dom.host.querySelectorAll("nav button")].find((b) => b.textContent?.startsWith("Getting started"))
        ?.textContent;
    expect(start()).toBe("Getting started · 2");
    const ntfyOn = () => ({
      body: {
        ntfy: { base_url: "https://ntfy.sh", topic: "t" },
        digest: { enabled: false, time: "07:30", send_when_empty: false },
      },
    });
    answer("GET /v1/notification-settings", ntfyOn, ntfyOn, ntfyOn);
    const go = (label: string) =>
      act(async () =>
        (
          [...dom.host.querySelectorAll("nav button")].find((b) =>
            b.textContent?.startsWith(label),
          ) as HTMLButtonElement
        ).click(),
      );
    await go("Notifications");
    await settle();
    expect(start()).toBe("Getting started · 1");
  });
});

describe("setup notice and the start button", () => {
  const page = (changes: unknown[]) => () => ({ body: { changes, next_cursor: `c${++pages}`, has_more: false } });
  // An account and a calendar read and written to by default: the three steps before reminders.
  const threeStepsDone = (accountStatus: string) => [
    { entity_type: "account", id: "a1", op: "upsert", data: { id: "a1", provider: "ics", status: accountStatus } },
    {
      entity_type: "calendar",
      id: "c",
      op: "upsert",
      data: { id: "c", name: "C", read_enabled: true, writable: true, is_default_write_target: true },
    },
  ];
  const nav = () => [...dom.host.querySelectorAll("nav button")].map((b) => b.textContent);

  test("required steps missing: the first-live check opens start; the agenda shows the notice with Finish setup", async () => {
    answer("GET /v1/sync", page([]));
    await mount();
    expect(dom.host.querySelector("nav [aria-current=page]")!.textContent).toBe("Getting started · 4");
    const agenda = [...dom.host.querySelectorAll("nav button")].find(
      (b) => b.textContent === "Agenda",
    ) as HTMLButtonElement;
    await act(async () => agenda.click());
    const notice = dom.host.querySelector("main p.notice")!;
    expect(notice.textContent).toBe("Your agenda is empty because setup isn't finished. Finish setup");
    await act(async () => (notice.querySelector("button") as HTMLButtonElement).click());
    expect(dom.host.querySelector("nav [aria-current=page]")!.textContent).toBe("Getting started · 4");
    // Reached live again: the check ran once and does not switch a second time.
    await act(async () => agenda.click());
    await act(async () => streams[0].fire("change"));
    await settle();
    expect(dom.host.querySelector("nav [aria-current=page]")!.textContent).toBe("Agenda");
  });

  test("while the first pull runs: no setup notice, no count, no switch to start", async () => {
    const held = deferred<Reply>();
    answer("GET /v1/sync", () => held.promise);
    await mount();
    expect(dom.host.querySelector(".status")!.textContent).toBe("syncing");
    expect(dom.host.querySelector("main p.notice")).toBeNull();
    expect(nav()[0]).toBe("Getting started");
    expect(dom.host.querySelector("nav [aria-current=page]")!.textContent).toBe("Agenda");
    held.resolve(page([])());
    await settle();
    expect(nav()[0]).toBe("Getting started · 4");
    expect(dom.host.querySelector("nav [aria-current=page]")!.textContent).toBe("Getting started · 4");
  });

  test("a first pull that ends after the user went to another view leaves them there", async () => {
    const held = deferred<Reply>();
    answer("GET /v1/sync", () => held.promise);
    await mount();
    const accounts = [...dom.host.querySelectorAll("nav button")].find((b) =>
      b.textContent?.startsWith("Accounts"),
    ) as HTMLButtonElement;
    await act(async () => accounts.click());
    held.resolve(page([])());
    await settle();
    // What may be typed there stays; the count still tells what is missing.
    expect(dom.host.querySelector("nav [aria-current=page]")!.textContent).toBe("Accounts");
    expect(nav()[0]).toBe("Getting started · 4");
  });

  test("the last step done takes the start button from under the focus: the view's heading takes it", async () => {
    const settings = (ntfy: unknown) => () => ({
      body: { ntfy, digest: { enabled: false, time: "07:30", send_when_empty: false } },
    });
    const off = settings(null);
    // Read at mount, twice on entering Notifications, once on leaving: by then the topic is saved.
    answer("GET /v1/notification-settings", off, off, off, settings({ base_url: "https://ntfy.sh", topic: "t" }));
    answer("GET /v1/sync", page(threeStepsDone("active")));
    await mount();
    const button = (label: string) =>
      [...dom.host.querySelectorAll<HTMLButtonElement>("nav button")].find((b) => b.textContent?.startsWith(label));
    await act(async () => button("Notifications")!.click());
    await settle();
    const start = button("Getting started · 1")!;
    start.focus();
    await act(async () => start.click());
    await settle();
    expect(button("Getting started")).toBeUndefined();
    expect(document.activeElement).toBe(dom.host.querySelector("main > h1"));
  });

  test("a first pull that fails claims nothing about setup", async () => {
    answer("GET /v1/sync", () => "drop");
    await mount();
    expect(dom.host.querySelector(".status")!.textContent).toMatch(/^offline: /);
    expect(dom.host.querySelector("main p.notice")).toBeNull();
    expect(nav()[0]).toBe("Getting started");
  });

  test("required steps done and an empty agenda: no notice; all four done: no start button", async () => {
    const ntfyOn = () => ({
      body: {
        ntfy: { base_url: "https://ntfy.sh", topic: "t" },
        digest: { enabled: false, time: "07:30", send_when_empty: false },
      },
    });
    answer("GET /v1/notification-settings", ntfyOn);
    answer("GET /v1/sync", page(threeStepsDone("disabled")));
    await mount();
    expect(dom.host.querySelector("main p.notice")).toBeNull();
    expect(nav()).toEqual([
      "Agenda",
      "Tasks",
      "Calendars",
      "Rules",
      "Accounts !",
      "Notifications",
      "Search /",
      "Quick add q",
      "Change server / sign out",
    ]);
    expect(dom.host.querySelector(".server .mut")!.textContent).toBe("srv.test");
    expect(dom.host.querySelector(".server .mut")!.getAttribute("title")).toBe("http://srv.test");
  });

  test("orphaned dependencies badge the tasks button", async () => {
    answer(
      "GET /v1/sync",
      page([
        {
          entity_type: "dependency",
          id: "d1",
          op: "upsert",
          data: {
            id: "d1",
            dependent_task_id: "t",
            anchor: { type: "event", event_id: "e" },
            lead_time: "P1D",
            state: "orphaned",
          },
        },
        {
          entity_type: "dependency",
          id: "d2",
          op: "upsert",
          data: {
            id: "d2",
            dependent_task_id: "t",
            anchor: { type: "event", event_id: "e" },
            lead_time: "P1D",
            state: "dismissed",
          },
        },
      ]),
    );
    await mount();
    expect(nav()).toContain("Tasks · 1!");
  });
});
