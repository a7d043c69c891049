// @vitest-environment jsdom
// Every shown field of every record type, given an odd value: the view still renders and the
// other records of its list still show. Replica records go through the replica and the frame's
// derived lists, as the feed delivers them; the agenda, the writes and search hits as fetched.
import { act, type ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import type { ApiClient, ApiResult } from "../data/api-client";
import { SyncStore } from "../data/replica-store";
import type { EntityChange } from "../data/types";
import { AgendaList } from "../agenda/agenda-list";
import { EventDetailPanel } from "../agenda/event-detail";
import { TaskList } from "../agenda/task-list";
import { AccountsView } from "../accounts/accounts-view";
import { CalendarsTable } from "../accounts/calendars-table";
import { QuickAddOverlay } from "../language/quick-add-dialog";
import { SearchOverlay } from "../language/search-dialog";
import { TriggerRulesEditor } from "../reminders/trigger-rules-editor";
import { AppShell } from "./app-shell";
import { deriveLists } from "./frame-model";
import { GettingStartedView, setupSteps } from "./getting-started";
import { domRender } from "../../testing/dom-render";

type Fields = Record<string, unknown>;

// The shapes that crashed views: an object where a text belongs, a number, null, and a list
// (of an object, which cannot render as a child either).
const oddValues: Array<[string, unknown]> = [
  ["an object", { en: "Dentist" }],
  ["a number", 42],
  ["null", null],
  ["a list", [{ en: "Dentist" }, "x"]],
  // JSON can name an object's toString: such a value throws wherever it is turned into text.
  ["an object that refuses to become text", { toString: 1, valueOf: 1 }],
];
// Items of a list that are no records at all.
const oddItems: unknown[] = [null, "oops", 7, [{ id: "x" }]];

const ZONE = Intl.DateTimeFormat().resolvedOptions().timeZone;
const noop = () => {};
const ok = async () => ({ ok: true as const });

/** The event panel over records as the feed sent them. */
function panel(event: unknown, deps: unknown[], tasks: Map<string, unknown>, writeIssue: unknown = null) {
  return (
    <EventDetailPanel
      event={event as never}
      timeZone={ZONE}
      writeIssue={writeIssue as never}
      deps={deps as never}
      tasks={tasks as never}
      onClose={noop}
      onEdit={ok}
      onDelete={ok}
      onNotes={ok}
      onAttach={noop}
    />
  );
}
const dom = domRender();

async function show(node: ReactNode): Promise<string> {
  await dom.mountAsync(node);
  return dom.host.textContent ?? "";
}

/** The frame's lists of a replica that received these changes from the feed. */
function listsAfter(changes: EntityChange[]) {
  const store = new SyncStore();
  store.applyChanges(changes);
  const entities = store.getState().entities;
  return { lists: deriveLists(entities), entities };
}
const upserts = (entity_type: string, items: unknown[]): EntityChange[] =>
  items.map((data, i) => ({
    entity_type,
    id:
      data !== null && typeof data === "object" && typeof (data as Fields).id === "string"
        ? ((data as Fields).id as string)
        : `odd-${i}`,
    op: "upsert",
    data,
  }));

const when = new Date(Date.now() + 86_400_000).toISOString();
const event = (n: number, title: string): Fields => ({
  id: `e${n}`,
  title,
  location: "Room 4",
  start_at: when,
  end_at: when,
  all_day: false,
  start_date: null,
  calendar_id: "c1",
  dependency_count: 2,
  series_id: null,
  recurrence: null,
  overlay: { notes: "bring forms" },
  push_state: null,
});
const task = (n: number, title: string): Fields => ({
  id: `t${n}`,
  title,
  status: "open",
  deadline: when,
  has_orphaned_dependency: true,
});
const dependency = (n: number, taskId: string): Fields => ({
  id: `d${n}`,
  dependent_task_id: taskId,
  anchor: { type: "event", event_id: "e1", title: "Old event" },
  lead_time: "P3D",
  state: "orphaned",
  deadline: when,
});
const calendar = (n: number, name: string): Fields => ({
  id: `c${n}`,
  name,
  color: "#3a7",
  read_enabled: true,
  writable: true,
  access_role: "owner",
  is_default_write_target: n === 1,
});
const account = (n: number, name: string): Fields => ({
  id: `a${n}`,
  provider: "google",
  display_name: name,
  external_account_id: `ext-${n}`,
  status: "active",
  last_synced_at: when,
});
const write = (n: number, eventId: string): Fields => ({
  id: `w${n}`,
  kind: "update",
  event_id: eventId,
  state: "conflict",
  error: { message: `issue ${n}` },
});
const rule = (n: number, keyword: string): Fields => ({
  id: `r${n}`,
  name: `Rule ${n}`,
  active: true,
  match: { keywords: [keyword] },
  tasks: [{ title: `Prepare ${n}`, lead_time: "P1D" }],
  calendar_ids: ["c1"],
});
const hit = (n: number, title: string): Fields => ({
  type: "event",
  id: `h${n}`,
  title,
  start_at: when,
  due_at: null,
  due_date: null,
});

function apiAnswering(items: unknown[]): ApiClient {
  const answer = { data: { items }, response: { status: 200 } as Response } as unknown as ApiResult;
  const GET = vi.fn(async () => answer);
  return { GET, POST: GET, PATCH: GET, DELETE: GET } as unknown as ApiClient;
}

const valueSetter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
async function typeInto(input: HTMLInputElement, value: string) {
  await act(async () => {
    valueSetter.call(input, value);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

interface Kind {
  /** The fields of the record that some view shows. */
  fields: string[];
  /** Two well-formed records around the odd one, and the texts that must still show. */
  good: [Fields, Fields];
  shown: [string, string];
  /** A record whose `field` holds `value`. */
  odd: (field: string, value: unknown) => Fields;
  /** Renders every view that shows this kind with the given list; answers the page's text. */
  render: (items: unknown[]) => Promise<string>;
}

const withField = (base: Fields, field: string, value: unknown): Fields => ({ ...base, [field]: value });

const kinds: Record<string, Kind> = {
  event: {
    fields: ["id", "title", "start_at", "all_day", "start_date", "calendar_id", "dependency_count"],
    good: [event(1, "Standup"), event(2, "Review")],
    shown: ["Standup", "Review"],
    odd: (field, value) => withField(event(9, "Odd one"), field, value),
    render: (items) => {
      const { lists } = listsAfter(upserts("calendar", [calendar(1, "Work")]));
      return show(<AgendaList events={items as never} calendars={lists.calendarIndex} onSelect={noop} />);
    },
  },
  task: {
    fields: ["id", "title", "status", "deadline", "has_orphaned_dependency"],
    good: [task(1, "Book cab"), task(2, "Pack bag")],
    shown: ["Book cab", "Pack bag"],
    odd: (field, value) => withField(task(9, "Odd one"), field, value),
    render: (items) => {
      const deps = [dependency(1, "t1"), dependency(2, "t2"), dependency(9, "t9")];
      const { lists, entities } = listsAfter([...upserts("task", items), ...upserts("dependency", deps)]);
      return show(
        <>
          <TaskList
            tasks={lists.tasks}
            orphans={lists.orphans}
            allTasks={entities.task}
            onComplete={noop}
            onDismiss={noop}
          />
          {panel(event(1, "Standup"), lists.dependencies, entities.task)}
        </>,
      );
    },
  },
  dependency: {
    fields: ["id", "dependent_task_id", "anchor", "lead_time", "state", "deadline"],
    good: [dependency(1, "t1"), dependency(2, "t2")],
    shown: ["Book cab", "Pack bag"],
    odd: (field, value) => withField(dependency(9, "t9"), field, value),
    render: (items) => {
      const tasks = [task(1, "Book cab"), task(2, "Pack bag"), task(9, "Odd task")];
      const { lists, entities } = listsAfter([...upserts("task", tasks), ...upserts("dependency", items)]);
      return show(
        <>
          <TaskList tasks={[]} orphans={lists.orphans} allTasks={entities.task} onComplete={noop} onDismiss={noop} />
          {panel(event(1, "Standup"), lists.dependencies, entities.task)}
        </>,
      );
    },
  },
  calendar: {
    fields: ["id", "name", "color", "read_enabled", "writable", "access_role", "is_default_write_target"],
    good: [calendar(1, "Work"), calendar(2, "Family")],
    shown: ["Work", "Family"],
    odd: (field, value) => withField(calendar(9, "Odd one"), field, value),
    render: (items) => {
      const { lists } = listsAfter([...upserts("calendar", items), ...upserts("account", [account(1, "Me")])]);
      const steps = setupSteps(lists.accounts, lists.calendars, null);
      return show(
        <>
          <CalendarsTable calendars={lists.calendars} onRead={noop} onWritable={noop} onDefault={noop} />
          <TriggerRulesEditor
            rules={[rule(1, "x") as never]}
            calendars={lists.calendars}
            onCreate={async () => true}
            onToggle={noop}
            onDelete={noop}
            onTest={async () => []}
          />
          <AgendaList
            events={[event(1, "Standup"), { ...event(2, "Review"), calendar_id: "c9" }] as never}
            calendars={lists.calendarIndex}
            onSelect={noop}
          />
          <QuickAddOverlay open calendars={lists.calendars} timeZone={ZONE} onClose={noop} onCommit={noop} />
          <GettingStartedView name="Sam" steps={steps} onGo={noop} onDone={noop} />
        </>,
      );
    },
  },
  account: {
    fields: ["id", "provider", "display_name", "external_account_id", "status", "last_synced_at"],
    good: [account(1, "Work mail"), account(2, "Home mail")],
    shown: ["Work mail", "Home mail"],
    odd: (field, value) => withField(account(9, "Odd one"), field, value),
    render: (items) => {
      const { lists } = listsAfter(upserts("account", items));
      const steps = setupSteps(lists.accounts, lists.calendars, null);
      return show(
        <>
          <AccountsView
            notice={null}
            accounts={lists.accounts}
            writes={[]}
            eventTitle={() => "an event"}
            onConnect={async () => ({ ok: true, kind: "linked" })}
            onSync={noop}
            onDisconnect={ok}
            onDecide={ok}
          />
          <GettingStartedView name="Sam" steps={steps} onGo={noop} onDone={noop} />
        </>,
      );
    },
  },
  write: {
    fields: ["id", "kind", "event_id", "state", "error"],
    good: [write(1, "e1"), write(2, "e2")],
    shown: ["issue 1", "issue 2"],
    odd: (field, value) => withField(write(9, "e9"), field, value),
    render: (items) =>
      show(
        <AccountsView
          notice={null}
          accounts={[]}
          writes={items as never}
          eventTitle={(id) => (id === null ? "an event" : `event ${id}`)}
          onConnect={async () => ({ ok: true, kind: "linked" })}
          onSync={noop}
          onDisconnect={ok}
          onDecide={ok}
        />,
      ),
  },
  rule: {
    fields: ["id", "name", "active", "match", "tasks", "calendar_ids"],
    good: [rule(1, "dentist"), rule(2, "doctor")],
    shown: ["dentist", "doctor"],
    odd: (field, value) => withField(rule(9, "oddword"), field, value),
    render: (items) => {
      const { lists } = listsAfter([...upserts("trigger_rule", items), ...upserts("calendar", [calendar(1, "Work")])]);
      return show(
        <TriggerRulesEditor
          rules={lists.rules}
          calendars={lists.calendars}
          onCreate={async () => true}
          onToggle={noop}
          onDelete={noop}
          onTest={async () => []}
        />,
      );
    },
  },
  "search hit": {
    fields: ["type", "id", "title", "start_at", "due_at", "due_date"],
    good: [hit(1, "Dentist visit"), hit(2, "Dentist bill")],
    shown: ["Dentist visit", "Dentist bill"],
    odd: (field, value) => withField(hit(9, "Odd one"), field, value),
    render: async (items) => {
      vi.useFakeTimers();
      try {
        await dom.mountAsync(
          <SearchOverlay
            open
            api={apiAnswering(items)}
            calendars={[]}
            timeZone={ZONE}
            onClose={noop}
            onOpenEvent={noop}
          />,
        );
        await typeInto(dom.host.querySelector<HTMLInputElement>(".qa input")!, "dentist");
        await act(async () => void vi.advanceTimersByTime(100));
        await act(async () => {}); // the answer's promise
        return dom.host.textContent ?? "";
      } finally {
        vi.useRealTimers();
      }
    },
  },
};

beforeEach(() => {
  // React reports the duplicate keys of odd ids; that noise is not what is tested here.
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const fieldCases = Object.entries(kinds).flatMap(([kind, k]) =>
  k.fields.flatMap((field) => oddValues.map(([label, value]) => [kind, field, label, value] as const)),
);

describe("a record with an odd field", () => {
  test.each(fieldCases)(
    "%s.%s as %s: the view renders and the other records show",
    async (kind, field, _label, value) => {
      const k = kinds[kind];
      const text = await k.render([k.good[0], k.odd(field, value), k.good[1]]);
      expect(text).toContain(k.shown[0]);
      expect(text).toContain(k.shown[1]);
    },
  );
});

describe("a list item that is no record", () => {
  test.each(Object.keys(kinds))("%s: null, a text, a number and a list among the items are skipped", async (kind) => {
    const k = kinds[kind];
    const text = await k.render([k.good[0], ...oddItems, k.good[1]]);
    expect(text).toContain(k.shown[0]);
    expect(text).toContain(k.shown[1]);
    expect(text).not.toContain("oops");
  });
});

describe("fallback texts", () => {
  test("an event title that is no text reads as the frame's own name for an untitled event", async () => {
    const text = await kinds.event.render([event(1, { en: "x" } as never)]);
    expect(dom.host.querySelector(".agenda .title")!.textContent).toBe("an event");
    expect(text).not.toContain("[object Object]");
  });

  test("a task title that is no text reads (untitled), in the row and in its checkbox's label", async () => {
    await kinds.task.render([task(1, 42 as never)]);
    expect(dom.host.querySelector(".tasks .title")!.textContent).toBe("(untitled)");
    expect(dom.host.querySelector(".tasks input")!.getAttribute("aria-label")).toBe("Complete (untitled)");
  });
});

describe("the event panel with odd fields", () => {
  const panelFields = [
    "title",
    "location",
    "start_at",
    "end_at",
    "series_id",
    "recurrence",
    "overlay",
    "push_state",
    "all_day",
  ];
  const cases = [
    ...panelFields.flatMap((field) => oddValues.map(([label, value]) => [field, label, value] as const)),
    ["title", "a flag", true] as const,
    ["overlay", "an overlay with odd notes", { notes: { x: 1 } }] as const,
  ];
  test.each(cases)("%s as %s: the head, the edit form and the lists show", async (field, _label, value) => {
    const deps = [dependency(1, "t1")];
    const { lists, entities } = listsAfter([...upserts("task", [task(1, "Book cab")]), ...upserts("dependency", deps)]);
    await show(
      panel(withField(event(1, "Standup"), field, value), lists.dependencies, entities.task, { message: "odd" }),
    );
    expect(dom.host.textContent).toContain("Book cab");
    const edit = [...dom.host.querySelectorAll("button")].find((b) => b.textContent === "Edit")!;
    await act(async () => edit.click());
    const title = dom.host.querySelector<HTMLInputElement>("input[aria-label='Event title']")!;
    expect(title.value).toBe(field === "title" ? "" : "Standup");
    const save = [...dom.host.querySelectorAll("button")].find((b) => b.textContent === "Save")!;
    // A title that is no text starts the form empty, so Save waits for a typed one.
    expect(save.disabled).toBe(field === "title");
    await typeInto(title, "Renamed");
    expect(save.disabled).toBe(false);
  });

  test("an event that is no record shows no panel", async () => {
    for (const odd of [null, "e1", 5, [event(1, "Standup")]]) {
      await show(panel(odd, [], new Map()));
      expect(dom.host.querySelector(".detail")).toBeNull();
    }
  });
});

describe("the replica skips an upsert without a record", () => {
  test("an upsert with no data leaves the replica as it was and stays out of the lists", () => {
    const { lists, entities } = listsAfter([
      { entity_type: "calendar", id: "c1", op: "upsert", data: calendar(1, "Work") },
      { entity_type: "calendar", id: "c2", op: "upsert", data: null },
      { entity_type: "account", id: "a1", op: "upsert", data: null },
      { entity_type: "trigger_rule", id: "r1", op: "upsert", data: null },
      { entity_type: "dependency", id: "d1", op: "upsert", data: null },
    ]);
    expect(entities.calendar.has("c2")).toBe(false);
    expect(entities.account.has("a1")).toBe(false);
    expect(lists.calendars.map((c) => c.id)).toEqual(["c1"]);
    expect([...lists.calendarIndex.keys()]).toEqual(["c1"]);
    expect(lists.accounts).toEqual([]);
    expect(lists.rules).toEqual([]);
    expect(lists.orphans).toEqual([]);
    // An account that is no record does not count as connected.
    expect(setupSteps(lists.accounts, lists.calendars, null).map((s) => s.done)).toEqual([false, true, true, false]);
  });
});

describe("the whole frame over a malformed feed", () => {
  class QuietStream {
    addEventListener() {}
    close() {}
  }
  const json = (body: unknown) =>
    new Response(JSON.stringify(body), { headers: { "content-type": "application/json" } });
  const nulls = ["calendar", "account", "trigger_rule", "task", "dependency", "event"].map(
    (entity_type): EntityChange => ({ entity_type, id: `null-${entity_type}`, op: "upsert", data: null }),
  );

  async function mountFrame(writeItems: unknown[]) {
    vi.stubGlobal("EventSource", QuietStream);
    vi.stubGlobal("fetch", async (input: RequestInfo | URL) => {
      const path = new URL(input instanceof Request ? input.url : String(input)).pathname;
      if (path === "/v1/sync")
        return json({
          changes: [
            ...upserts("calendar", [calendar(1, "Work")]),
            ...upserts("account", [account(1, "Work mail")]),
            ...upserts("trigger_rule", [rule(1, "dentist")]),
            ...upserts("task", [task(1, "Book cab")]),
            ...nulls,
          ],
          next_cursor: "c1",
          has_more: false,
        });
      if (path === "/v1/me") return json({ user: { display_name: "Sam", timezone: "UTC" }, scopes: [] });
      if (path === "/v1/notification-settings") return json({ ntfy: null, digest: null });
      if (path === "/v1/events")
        return json({ items: [null, event(1, { en: "x" } as never), "odd", event(2, "Review")] });
      if (path === "/v1/writes") return json({ items: writeItems });
      return json({});
    });
    await dom.mountAsync(
      <AppShell
        baseUrl="http://srv.test"
        token="rizori_t"
        platform={{ kind: "desktop", oauthReturnUrl: "rizori://oauth-done" }}
        install={{ mode: "none", install: async () => {} }}
        onSignOut={noop}
      />,
    );
    for (let i = 0; i < 5; i++) await act(async () => void (await new Promise((r) => setTimeout(r, 0))));
  }
  const navLabels = () => [...dom.host.querySelectorAll("nav > button")].map((b) => b.textContent);

  test("every view shows its good records, with no view failing", async () => {
    await mountFrame([null, write(1, "e2"), 5]);
    expect(navLabels()).toContain("Accounts !");
    const expected: Array<[string, string]> = [
      ["Agenda", "Review"],
      ["Tasks", "Book cab"],
      ["Calendars", "Work"],
      ["Rules", "dentist"],
      ["Accounts", "Edit: “Review”"],
    ];
    for (const [label, text] of expected) {
      const nav = [...dom.host.querySelectorAll<HTMLButtonElement>("nav button")].find((b) =>
        b.textContent?.startsWith(label),
      )!;
      await act(async () => nav.click());
      const main = dom.host.querySelector("main")!.textContent;
      expect(main, label).toContain(text);
      expect(main, label).not.toContain("failed to show");
    }
    expect(dom.host.querySelector("main")!.textContent).toContain("Work mail");
  });

  test("undelivered-change items that are no records neither show nor badge the accounts button", async () => {
    await mountFrame([null, 7, "x"]);
    expect(navLabels()).toContain("Accounts");
    expect(navLabels()).not.toContain("Accounts !");
  });
});
