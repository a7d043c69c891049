// The signed-in application: one per session. Owns the client, the replica and the sync run, and
// hands every view its lists and bound operations.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { createApiClient, type ApiClient } from "../data/api-client";
import {
  attachTaskToEventResult,
  completeTaskResult,
  connectAccount,
  createTriggerRule,
  decideWrite,
  deleteEvent,
  deleteTriggerRule,
  disconnectAccount,
  dismissDependency,
  patchCalendar,
  patchEvent,
  postQuickAdd,
  saveEventNotes,
  saveNotificationSettings,
  setDefaultWriteTarget,
  setTriggerRuleActive,
  syncAccount,
  triggerRuleBody,
  type AttachInput,
  type ConnectInput,
  type EventEdit,
  type NotificationForm,
  type TriggerRuleDraft,
  type WriteDecision,
} from "../data/entity-actions";
import { uuidv7 } from "../data/id-generator";
import { SyncStore, type EntityMaps } from "../data/replica-store";
import { startSync } from "../data/sync-engine";
import type {
  Account,
  Calendar,
  Dependency,
  Event,
  NotificationServerSettings,
  RuleTestMatch,
  SeriesScope,
  Task,
  TriggerRule,
  WriteIssue,
} from "../data/types";
import { assertZone } from "../time/time-engine";
import { AgendaList } from "../agenda/agenda-list";
import { EventDetailPanel } from "../agenda/event-detail";
import { TaskList } from "../agenda/task-list";
import { AccountsView } from "../accounts/accounts-view";
import { CalendarsTable } from "../accounts/calendars-table";
import { QuickAddOverlay, type QuickAddHandle } from "../language/quick-add-dialog";
import { SearchOverlay } from "../language/search-dialog";
import { NotificationsView } from "../reminders/notifications-view";
import { TriggerRulesEditor } from "../reminders/trigger-rules-editor";
import { GettingStartedView, requiredStepsDone, setupSteps, type SetupStep, type ViewId } from "./getting-started";
import { InstallHint, type InstallRecord } from "./install-prompt";
import type { Platform } from "./platform-bridge";
import { safeLocalStorage } from "./session-storage";
import { DialogFailure, PanelFailure, ViewBoundary } from "./view-boundary";
import { isRecord, keyOf, recordValues, recordsOf } from "./record-guards";

export type { ViewId } from "./getting-started";

export const viewOrder: readonly ViewId[] = ["start", "agenda", "tasks", "calendars", "rules", "accounts", "notifications"];

export const agendaDays = 14;
export const dayMs = 86_400_000;

/** From local midnight today (machine clock and zone) for fourteen fixed days of 86,400,000 ms. */
export function agendaWindow(now: Date = new Date()): { start: string; end: string } {
  const start = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  return {
    start: start.toISOString(),
    end: new Date(start.getTime() + agendaDays * dayMs).toISOString(),
  };
}

// What a provider puts in `error` is a code; anything else may be any page's sentence dressed up as ours.
const ERROR_CODE = /^[A-Za-z0-9_.-]{1,64}$/;

export function describeOAuthReturn(link: string): string {
  let query: URLSearchParams;
  try {
    query = new URL(link).searchParams;
  } catch {
    return "Returned from sign-in.";
  }
  const error = query.get("error");
  if (error) {
    return ERROR_CODE.test(error) ? `Couldn't link the account (${error.replace(/_/g, " ")}).` : "Couldn't link the account.";
  }
  if (query.get("account_connected")) return "Account connected. Choose which calendars to read in Calendars.";
  return "Returned from sign-in.";
}

/** The title of the event an undelivered change belongs to: the replica's, else the agenda's. */
export function eventTitleOf(eventId: string | null | undefined, replicaEvents: ReadonlyMap<string, any>, agenda: readonly Event[]): string {
  if (eventId === null || eventId === undefined || eventId === "") return "an event";
  const title = replicaEvents.has(eventId)
    ? replicaEvents.get(eventId)?.title
    : agenda.find((e) => isRecord(e) && e.id === eventId)?.title;
  return typeof title === "string" && title !== "" ? title : "an event";
}

/** The name of each view, as its (visually hidden) first-level heading says it. */
export const viewTitles: Readonly<Record<ViewId, string>> = {
  start: "Getting started",
  agenda: "Agenda",
  tasks: "Tasks",
  calendars: "Calendars",
  rules: "Rules",
  accounts: "Accounts",
  notifications: "Notifications",
};

/** After the panel closes: its agenda row, else the view's heading, takes the focus. */
function focusAfterPanel(app: HTMLElement | null, eventId: string): void {
  if (!app) return;
  const row = [...app.querySelectorAll<HTMLElement>(".agenda li[data-event-id]")].find((li) => li.dataset.eventId === eventId);
  (row ?? app.querySelector<HTMLElement>("main h1"))?.focus();
}

/** `stepsKnown` false: no pull has completed yet, so the steps left are not known. */
export function viewLabel(
  view: ViewId,
  steps: readonly SetupStep[],
  orphanCount: number,
  accountsNeedCare: boolean,
  stepsKnown = true,
): string {
  switch (view) {
    case "start":
      return stepsKnown ? "Getting started · " + steps.filter((s) => !s.done).length : "Getting started";
    case "tasks":
      return "Tasks" + (orphanCount > 0 ? ` · ${orphanCount}!` : "");
    case "accounts":
      return "Accounts" + (accountsNeedCare ? " !" : "");
    default:
      return view.charAt(0).toUpperCase() + view.slice(1);
  }
}

export interface DerivedLists {
  calendars: Calendar[];
  calendarIndex: Map<string, Calendar>;
  tasks: Task[];
  dependencies: Dependency[];
  accounts: Account[];
  rules: TriggerRule[];
  orphans: Dependency[];
}

/**
 * The lists the views show, built from the replica's maps in their order. The replica keeps what
 * the feed sent; a record that is no object (an upsert with no data) has nothing to show and is left out.
 */
export function deriveLists(entities: EntityMaps): DerivedLists {
  const calendars = recordValues<Calendar>(entities.calendar);
  const dependencies = recordValues<Dependency>(entities.dependency);
  return {
    calendars,
    calendarIndex: new Map(calendars.map((c) => [c.id, c])),
    tasks: recordValues<Task>(entities.task),
    dependencies,
    accounts: recordValues<Account>(entities.account),
    rules: recordValues<TriggerRule>(entities.rule),
    orphans: dependencies.filter((d) => d.state === "orphaned"),
  };
}

function machineZone(): string {
  return Intl.DateTimeFormat().resolvedOptions().timeZone;
}

function acceptedZone(zone: unknown): string | null {
  if (typeof zone !== "string") return null;
  try {
    assertZone(zone);
    return zone;
  } catch {
    return null;
  }
}

function hostOf(baseUrl: string): string {
  try {
    return new URL(baseUrl).host;
  } catch {
    return baseUrl;
  }
}

const ignore = () => {};

/** The pull's error when the server refuses the stored token. */
export const TOKEN_REFUSED_ERROR = "sync failed: 401";

/** Subscribes through a platform member that resolves with its release; releases even a late resolution. */
function useHostSubscription<H>(
  subscribe: ((handler: H) => Promise<() => void>) | undefined,
  makeHandler: (alive: () => boolean) => H,
): void {
  useEffect(() => {
    if (!subscribe) return;
    let disposed = false;
    let release: (() => void) | undefined;
    subscribe(makeHandler(() => !disposed)).then(
      (r) => {
        if (disposed) r();
        else release = r;
      },
      ignore, // refused: the global hotkey or the link handling is simply absent
    );
    return () => {
      disposed = true;
      release?.();
    };
    // The platform record lives as long as the page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [subscribe]);
}

export interface AppShellProps {
  baseUrl: string;
  token: string;
  platform: Platform;
  install: InstallRecord;
  defaultBaseUrl?: string;
  onSignOut: () => void;
}

export function AppShell({ baseUrl, token, platform, install, onSignOut }: AppShellProps) {
  const api: ApiClient = useMemo(() => createApiClient({ baseUrl, token }), [baseUrl, token]);
  const [store] = useState(() => new SyncStore());
  const sync = useSyncExternalStore(store.subscribe, store.getState);

  const [quickAddOpen, setQuickAddOpen] = useState(false);
  const [searchOpen, setSearchOpen] = useState(false);
  const [view, setView] = useState<ViewId>("agenda");
  const [selected, setSelected] = useState<Event | null>(null);
  const [agenda, setAgenda] = useState<Event[]>([]);
  const [agendaRefresh, setAgendaRefresh] = useState(0);
  const [notice, setNotice] = useState<string | null>(null);
  const [remindersConfigured, setRemindersConfigured] = useState<boolean | null>(null);
  const [displayName, setDisplayName] = useState<string | null>(null);
  const [firstLiveDone, setFirstLiveDone] = useState(false);
  const [snapshot, setSnapshot] = useState<NotificationServerSettings | null>(null);
  const [writes, setWrites] = useState<WriteIssue[]>([]);
  const [timeZone, setTimeZone] = useState(machineZone);
  // Until a pull has completed the replica says nothing about setup, so nothing is claimed about it.
  const [firstPullDone, setFirstPullDone] = useState(false);
  // Kept apart from the status line, which a stream error rewrites to "offline" alone.
  const [tokenRefused, setTokenRefused] = useState(false);
  const [writeError, setWriteError] = useState<string | null>(null);
  const quickAdd = useRef<QuickAddHandle>(null);

  // Answers are not ordered by the network: only the newest request of each read may land.
  const agendaRequest = useRef(0);
  const writesRequest = useRef(0);
  const snapshotRequest = useRef(0);
  const zoneRef = useRef(timeZone);
  zoneRef.current = timeZone;
  const appRef = useRef<HTMLDivElement>(null);
  const panelClosed = useRef<string | null>(null);

  const entities = sync.entities;
  const lists = useMemo(() => deriveLists(entities), [entities]);
  const steps = useMemo(
    () => setupSteps(lists.accounts, lists.calendars, remindersConfigured),
    [lists.accounts, lists.calendars, remindersConfigured],
  );
  const allStepsDone = useMemo(() => steps.every((s) => s.done), [steps]);
  const requiredDone = useMemo(() => requiredStepsDone(steps), [steps]);
  const selectedId = selected?.id ?? null;
  const selectedDeps = useMemo(
    () => (selectedId === null ? [] : lists.dependencies.filter((d) => d?.anchor?.event_id === selectedId)),
    [lists.dependencies, selectedId],
  );

  const refreshWrites = useCallback(async () => {
    const request = ++writesRequest.current;
    try {
      const r = await api.GET("/v1/writes");
      if (request !== writesRequest.current) return;
      // Items that are no records are left out, so the badge counts only the changes the view lists.
      setWrites(r.data !== undefined ? recordsOf<WriteIssue>(r.data?.items) : []);
    } catch {
      // no answer: the last list stays
    }
  }, [api]);

  // 1. The sync run.
  useEffect(
    () => startSync({ api, store, baseUrl, token, storage: safeLocalStorage() }),
    [api, store, baseUrl, token],
  );

  // Every publication is looked at, so that a pull's end is seen even when the next pull starts at once.
  useEffect(() => {
    const look = () => {
      const { status, error } = store.getState();
      if (status === "live") {
        setFirstPullDone(true);
        setTokenRefused(false);
      } else if (error === TOKEN_REFUSED_ERROR) {
        setTokenRefused(true);
      }
    };
    look();
    return store.subscribe(look);
  }, [store]);

  // 2. Who am I: the user's zone and name.
  useEffect(() => {
    api.GET("/v1/me").then((r) => {
      const user = r.data?.user;
      if (!user || typeof user !== "object") return;
      const zone = acceptedZone(user.timezone);
      if (zone) setTimeZone(zone);
      setDisplayName(typeof user.display_name === "string" ? user.display_name : null);
    }, ignore);
  }, [api]);

  // 3. Whether reminders are configured: on mount, and on entering or leaving the notifications view.
  const inNotifications = view === "notifications";
  useEffect(() => {
    api.GET("/v1/notification-settings").then((r) => {
      setRemindersConfigured(r.data !== undefined && r.data !== null ? r.data.ntfy !== null && r.data.ntfy !== undefined : null);
    }, ignore);
  }, [api, inNotifications]);

  // 4. The global hotkey opens quick add. 5. Links that reach the running program.
  const openQuickAdd = useCallback(() => setQuickAddOpen(true), []);
  useHostSubscription(platform.registerQuickAddHotkey, (alive) => () => {
    if (alive()) openQuickAdd();
  });
  const onDeepLink = useCallback(
    (link: string) => {
      setView("accounts");
      setNotice(describeOAuthReturn(link));
      api.GET("/v1/accounts").then(() => store.setCursor(null), ignore);
    },
    [api, store],
  );
  useHostSubscription(platform.onDeepLink, (alive) => (link: string) => {
    if (alive()) onDeepLink(link);
  });

  // 6. In-window keys, compared as the character typed.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const tag = (e.target as Element | null)?.tagName;
      if (tag === "INPUT" || tag === "TEXTAREA") return;
      if (e.key === "/" || (e.key === "k" && (e.ctrlKey || e.metaKey))) {
        e.preventDefault();
        setSearchOpen(true);
      } else if (e.key === "q" && !e.ctrlKey && !e.metaKey) {
        e.preventDefault();
        setQuickAddOpen(true);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // 7. The agenda window, fetched again at every cursor change and after every panel edit.
  const cursor = sync.cursor;
  useEffect(() => {
    const { start, end } = agendaWindow();
    const request = ++agendaRequest.current;
    api.GET("/v1/events", { params: { query: { start, end } } }).then((r) => {
      if (request !== agendaRequest.current) return;
      // An item that is no event (a null among them) is left out; the others still show.
      if (r.data !== undefined && r.data !== null) setAgenda(recordsOf<Event>(r.data.items));
    }, ignore);
  }, [api, cursor, agendaRefresh]);

  // 8. The notifications snapshot, read anew on every entry into that view.
  useEffect(() => {
    if (view !== "notifications") return;
    const request = ++snapshotRequest.current;
    Promise.all([api.GET("/v1/notification-settings"), api.GET("/v1/me")]).then(([settings, me]) => {
      if (request !== snapshotRequest.current) return;
      if (settings.data === undefined || settings.data === null || me.data === undefined || me.data === null) return;
      setSnapshot({
        ntfy: settings.data.ntfy ?? null,
        digest: settings.data.digest,
        quietHours: me.data.user?.quiet_hours ?? null,
      });
    }, ignore);
  }, [api, view]);

  // 9. The undelivered writes.
  useEffect(() => {
    void refreshWrites();
  }, [refreshWrites, cursor]);

  // 10. The selected event follows its fresh copy in a new agenda list.
  useEffect(() => {
    setSelected((current) => (current ? (agenda.find((e) => e.id === current.id) ?? current) : current));
  }, [agenda]);

  // 11. Once per frame, the first time a pull has completed: open getting started when a required step is missing.
  useEffect(() => {
    if (firstLiveDone || !firstPullDone) return;
    setFirstLiveDone(true);
    if (!requiredDone) setView("start");
  }, [firstLiveDone, firstPullDone, requiredDone]);

  // Each view opens at its top.
  useLayoutEffect(() => {
    const main = appRef.current?.querySelector("main");
    if (main) main.scrollTop = 0;
  }, [view]);

  // A closed panel hands the focus back to the row it was opened from.
  useEffect(() => {
    const id = panelClosed.current;
    if (id === null || selected !== null) return;
    panelClosed.current = null;
    focusAfterPanel(appRef.current, id);
  }, [selected]);

  // Bound operations: stable for the session, so that views keep their memoised rows.
  const ops = useMemo(
    () => ({
      completeTask: (task: Task) => {
        void completeTaskResult(api, store, task.id).then((r) => {
          if (r.ok) return;
          const title = typeof task.title === "string" && task.title !== "" ? `“${task.title}”` : "the task";
          setWriteError(`Couldn't complete ${title}: ${r.message}`);
        });
      },
      dismissDependency: (dep: Dependency) => void dismissDependency(api, store, dep.id),
      connectAccount: (input: ConnectInput) => connectAccount(api, store, input),
      syncAccount: (account: Account) => void syncAccount(api, account.id),
      disconnectAccount: (account: Account) => disconnectAccount(api, store, account.id),
      createTriggerRule: (draft: TriggerRuleDraft) => createTriggerRule(api, store, draft),
      setTriggerRuleActive: (rule: TriggerRule, active: boolean) => void setTriggerRuleActive(api, store, rule.id, active),
      deleteTriggerRule: (rule: TriggerRule) => void deleteTriggerRule(api, store, rule.id),
      testTriggerRule: async (draft: TriggerRuleDraft): Promise<RuleTestMatch[] | null> => {
        const r = await api.POST("/v1/trigger-rules/test", {
          params: { header: { "Idempotency-Key": uuidv7() } },
          body: triggerRuleBody(draft),
        });
        return r.data !== undefined && r.data !== null && Array.isArray(r.data.matches) ? r.data.matches : null;
      },
      onRead: (calendar: Calendar, on: boolean) => void patchCalendar(api, store, calendar.id, { read_enabled: on }),
      onWritable: (calendar: Calendar, on: boolean) => void patchCalendar(api, store, calendar.id, { writable: on }),
      onDefault: (calendar: Calendar) => void setDefaultWriteTarget(api, store, calendar.id),
      saveNotificationSettings: (form: NotificationForm) => saveNotificationSettings(api, form),
      // The dialog has closed already; a refused line goes back into its field, or, when a new
      // line is there, into the notice.
      submitQuickAdd: (text: string) => {
        void postQuickAdd(api, text, zoneRef.current).then((r) => {
          if (r.ok) return;
          const putBack = quickAdd.current?.restore(text) ?? false;
          setWriteError(`Quick add not sent: ${r.message}` + (putBack ? "" : ` — “${text}”`));
        });
      },
      openEventById: (eventId: string) => {
        setSearchOpen(false);
        api.GET("/v1/events/{event_id}", { params: { path: { event_id: eventId } } }).then((r) => {
          if (r.data === undefined || r.data === null || typeof r.data !== "object") return;
          setView("agenda");
          setSelected(r.data as Event);
        }, ignore);
      },
    }),
    [api, store],
  );

  const onDecide = useCallback(
    async (write: WriteIssue, decision: WriteDecision) => {
      const result = await decideWrite(api, write.id, decision);
      await refreshWrites();
      return result;
    },
    [api, refreshWrites],
  );

  const eventTitle = useCallback(
    (eventId: string | null) => eventTitleOf(eventId, entities.event, agenda),
    [entities, agenda],
  );

  // The panel's operations act on the event it was built for.
  const panelOps = useMemo(() => {
    if (selectedId === null) return null;
    const id = selectedId;
    return {
      onClose: () => {
        panelClosed.current = id;
        setSelected(null);
      },
      onAttach: (input: AttachInput) => attachTaskToEventResult(api, store, input),
      onEdit: async (edit: EventEdit, scope: SeriesScope) => {
        const result = await patchEvent(api, store, id, edit, scope);
        if (result.ok) setAgendaRefresh((n) => n + 1);
        return result;
      },
      onDelete: async (scope: SeriesScope) => {
        const result = await deleteEvent(api, store, id, scope);
        if (result.ok) {
          agendaRequest.current++; // an answer still on its way may hold the deleted event
          setAgenda((list) => list.filter((e) => e.id !== id));
          setAgendaRefresh((n) => n + 1);
        }
        return result;
      },
      onNotes: (notes: string) => saveEventNotes(api, id, notes),
    };
  }, [api, store, selectedId]);

  const closeSearch = useCallback(() => setSearchOpen(false), []);
  const closeQuickAdd = useCallback(() => setQuickAddOpen(false), []);
  const goAgenda = useCallback(() => setView("agenda"), []);

  const writeIssue =
    selectedId === null ? null : (writes.find((w) => w?.event_id === selectedId)?.error?.message ?? null);
  const accountsNeedCare = writes.length > 0 || lists.accounts.some((a) => a?.status !== "active");

  let content;
  switch (view) {
    case "start":
      content = <GettingStartedView name={displayName} steps={steps} onGo={setView} onDone={goAgenda} />;
      break;
    case "agenda":
      content = (
        <>
          {agenda.length === 0 && firstPullDone && !requiredDone ? (
            <p className="notice">
              Your agenda is empty because setup isn't finished.{" "}
              <button type="button" onClick={() => setView("start")}>
                Finish setup
              </button>
            </p>
          ) : null}
          <AgendaList events={agenda} calendars={lists.calendarIndex} onSelect={setSelected} />
        </>
      );
      break;
    case "tasks":
      content = (
        <TaskList
          tasks={lists.tasks}
          orphans={lists.orphans}
          allTasks={entities.task}
          onComplete={ops.completeTask}
          onDismiss={ops.dismissDependency}
        />
      );
      break;
    case "calendars":
      content = (
        <CalendarsTable calendars={lists.calendars} onRead={ops.onRead} onWritable={ops.onWritable} onDefault={ops.onDefault} />
      );
      break;
    case "rules":
      content = (
        <TriggerRulesEditor
          rules={lists.rules}
          calendars={lists.calendars}
          onCreate={ops.createTriggerRule}
          onToggle={ops.setTriggerRuleActive}
          onDelete={ops.deleteTriggerRule}
          onTest={ops.testTriggerRule}
        />
      );
      break;
    case "accounts":
      content = (
        <AccountsView
          notice={notice}
          accounts={lists.accounts}
          writes={writes}
          returnTo={platform.oauthReturnUrl}
          openUrl={platform.openExternal}
          eventTitle={eventTitle}
          onConnect={ops.connectAccount}
          onSync={ops.syncAccount}
          onDisconnect={ops.disconnectAccount}
          onDecide={onDecide}
        />
      );
      break;
    case "notifications":
      content = <NotificationsView server={snapshot} onSave={ops.saveNotificationSettings} />;
      break;
  }

  content = (
    <>
      <h1 className="sr-only" tabIndex={-1}>
        {viewTitles[view]}
      </h1>
      {content}
    </>
  );

  return (
    <div className="app" ref={appRef}>
      <nav>
        {viewOrder
          .filter((v) => v !== "start" || !allStepsDone)
          .map((v) => (
            <button key={v} type="button" aria-current={view === v ? "page" : undefined} onClick={() => setView(v)}>
              {viewLabel(v, steps, lists.orphans.length, accountsNeedCare, firstPullDone)}
            </button>
          ))}
        <button type="button" onClick={() => setSearchOpen(true)}>
          Search <kbd>/</kbd>
        </button>
        <button type="button" onClick={() => setQuickAddOpen(true)}>
          Quick add <kbd>q</kbd>
        </button>
        <div className="server">
          <InstallHint compact mode={install.mode} onInstall={() => void install.install()} />
          <div className="mut" title={baseUrl}>
            {hostOf(baseUrl)}
          </div>
          <button type="button" onClick={onSignOut}>
            Change server / sign out
          </button>
        </div>
      </nav>
      {/* Each view and dialog fails on its own; a new view, record set or opening tries again. */}
      <main>
        {tokenRefused ? (
          <p className="warn" role="alert">
            The server refused the stored token (401).{" "}
            <button type="button" onClick={onSignOut}>
              Sign out
            </button>
          </p>
        ) : null}
        {writeError !== null ? (
          <p className="warn write-error" role="alert">
            {writeError}{" "}
            <button type="button" aria-label="Close the message" onClick={() => setWriteError(null)}>
              ×
            </button>
          </p>
        ) : null}
        <ViewBoundary key={view} resetKeys={[entities, agenda]}>
          {content}
        </ViewBoundary>
      </main>
      {selected !== null && view === "agenda" && panelOps !== null ? (
        <ViewBoundary
          key={keyOf(selected.id, 0)}
          what="panel"
          resetKeys={[selected, entities]}
          fallback={(line) => <PanelFailure line={line} onClose={panelOps.onClose} />}
        >
          <EventDetailPanel
            timeZone={timeZone}
            writeIssue={writeIssue}
            event={selected}
            deps={selectedDeps}
            tasks={entities.task}
            {...panelOps}
          />
        </ViewBoundary>
      ) : null}
      <ViewBoundary
        what="dialog"
        resetKeys={[searchOpen]}
        fallback={(line) => (searchOpen ? <DialogFailure label="Search" line={line} onClose={closeSearch} /> : null)}
      >
        <SearchOverlay
          open={searchOpen}
          api={api}
          calendars={lists.calendars}
          timeZone={timeZone}
          onClose={closeSearch}
          onOpenEvent={ops.openEventById}
        />
      </ViewBoundary>
      <ViewBoundary
        what="dialog"
        resetKeys={[quickAddOpen]}
        fallback={(line) => (quickAddOpen ? <DialogFailure label="Quick add" line={line} onClose={closeQuickAdd} /> : null)}
      >
        <QuickAddOverlay
          open={quickAddOpen}
          calendars={lists.calendars}
          timeZone={timeZone}
          onClose={closeQuickAdd}
          onCommit={ops.submitQuickAdd}
          ref={quickAdd}
        />
      </ViewBoundary>
      <div className="status" role="status">{sync.status + (sync.error ? ": " + sync.error : "")}</div>
    </div>
  );
}
