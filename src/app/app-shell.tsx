// The signed-in application: one per session. Owns the client, the replica and the sync run, and
// hands every view its lists and bound operations. The pure rules live in frame-model, the reads
// in frame-reads, the operations in frame-operations; this file keeps the state, the keys, the
// view switch and the navigation.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { createApiClient, type ApiClient } from "../data/api-client";
import { SyncStore } from "../data/replica-store";
import type { Event } from "../data/types";
import { AgendaList } from "../agenda/agenda-list";
import { EventDetailPanel } from "../agenda/event-detail";
import { TaskList } from "../agenda/task-list";
import { AccountsView } from "../accounts/accounts-view";
import { CalendarsTable } from "../accounts/calendars-table";
import { QuickAddOverlay, type QuickAddHandle } from "../language/quick-add-dialog";
import { SearchOverlay } from "../language/search-dialog";
import { NotificationsView } from "../reminders/notifications-view";
import { TriggerRulesEditor } from "../reminders/trigger-rules-editor";
import { bindOperations, bindPanelOperations } from "./frame-operations";
import {
  accountsNeedCare as needCare,
  dependenciesOf,
  deriveLists,
  describeOAuthReturn,
  eventTitleOf,
  hostOf,
  viewLabel,
  viewOrder,
  viewTitles,
  writeIssueOf,
} from "./frame-model";
import {
  useAgendaWindow,
  useNotificationsSnapshot,
  usePullProgress,
  useRemindersConfigured,
  useSyncRun,
  useUndeliveredWrites,
  useWhoAmI,
} from "./frame-reads";
import { GettingStartedView, requiredStepsDone, setupSteps, type ViewId } from "./getting-started";
import { InstallHint, type InstallRecord } from "./install-prompt";
import type { Platform } from "./platform-bridge";
import { PanelFailure, ViewBoundary } from "./view-boundary";
import { DialogFailure } from "../ui/dialog-frame";
import { keyOf } from "../ui/record-guards";
import { ignore } from "../ui/failure-text";

export type { ViewId } from "./getting-started";

/** After the panel closes: its agenda row, else the view's heading, takes the focus. */
function focusAfterPanel(app: HTMLElement | null, eventId: string): void {
  if (!app) return;
  const row = [...app.querySelectorAll<HTMLElement>(".agenda [data-event-id]")].find(
    (r) => r.dataset.eventId === eventId,
  );
  (row ?? app.querySelector<HTMLElement>("main h1"))?.focus();
}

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
    // Only another platform member subscribes again: the platform record lives as long as the page.
  }, [subscribe]);
}

/** The global hotkey opens quick add. */
function useQuickAddHotkey(platform: Platform, open: () => void): void {
  useHostSubscription(platform.registerQuickAddHotkey, (alive) => () => {
    if (alive()) open();
  });
}

/** Links that reach the running program. */
function useDeepLinks(platform: Platform, onLink: (link: string) => void): void {
  useHostSubscription(platform.onDeepLink, (alive) => (link: string) => {
    if (alive()) onLink(link);
  });
}

/** In-window keys, compared as the character typed. */
function useWindowKeys(openSearch: () => void, openQuickAdd: () => void): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const tag = (e.target as Element | null)?.tagName;
      if (tag === "INPUT" || tag === "TEXTAREA") return;
      if (e.key === "/" || (e.key === "k" && (e.ctrlKey || e.metaKey))) {
        e.preventDefault();
        openSearch();
      } else if (e.key === "q" && !e.ctrlKey && !e.metaKey) {
        e.preventDefault();
        openQuickAdd();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [openSearch, openQuickAdd]);
}

/** The selected event follows its fresh copy in a new agenda list. */
function useSelectionFollowsAgenda(
  agenda: readonly Event[],
  select: (update: (current: Event | null) => Event | null) => void,
): void {
  useEffect(() => {
    select((current) => (current ? (agenda.find((e) => e.id === current.id) ?? current) : current));
  }, [agenda, select]);
}

/** Once per frame, the first time a pull has completed: open getting started when a required step is missing. */
function useFirstLiveCheck(firstPullDone: boolean, requiredDone: boolean, goStart: () => void): void {
  const [done, setDone] = useState(false);
  useEffect(() => {
    if (done || !firstPullDone) return;
    setDone(true);
    if (!requiredDone) goStart();
  }, [done, firstPullDone, requiredDone, goStart]);
}

interface AppShellProps {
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
  const [notice, setNotice] = useState<string | null>(null);
  const [writeError, setWriteError] = useState<string | null>(null);
  const quickAdd = useRef<QuickAddHandle>(null);
  const appRef = useRef<HTMLDivElement>(null);
  const panelClosed = useRef<string | null>(null);

  const openSearch = useCallback(() => setSearchOpen(true), []);
  const closeSearch = useCallback(() => setSearchOpen(false), []);
  const openQuickAdd = useCallback(() => setQuickAddOpen(true), []);
  const closeQuickAdd = useCallback(() => setQuickAddOpen(false), []);
  const goAgenda = useCallback(() => setView("agenda"), []);
  const goStart = useCallback(() => setView("start"), []);
  const onDeepLink = useCallback(
    (link: string) => {
      setView("accounts");
      setNotice(describeOAuthReturn(link));
      api.GET("/v1/accounts").then(() => store.setCursor(null), ignore);
    },
    [api, store],
  );
  const cursor = sync.cursor;

  // Effects run in the order these hooks are called, and one change often triggers several (a new
  // cursor reads the agenda and the writes; a new agenda moves the selection): keep the order.
  useSyncRun(api, store, baseUrl, token);
  const { firstPullDone, tokenRefused } = usePullProgress(store);
  const { timeZone, displayName } = useWhoAmI(api);
  const remindersConfigured = useRemindersConfigured(api, view === "notifications");
  useQuickAddHotkey(platform, openQuickAdd);
  useDeepLinks(platform, onDeepLink);
  useWindowKeys(openSearch, openQuickAdd);
  const { agenda, refresh: refreshAgenda, remove: removeFromAgenda } = useAgendaWindow(api, cursor);
  const snapshot = useNotificationsSnapshot(api, view);
  const { writes, refreshWrites } = useUndeliveredWrites(api, cursor);
  useSelectionFollowsAgenda(agenda, setSelected);

  const entities = sync.entities;
  const lists = useMemo(() => deriveLists(entities), [entities]);
  const steps = useMemo(
    () => setupSteps(lists.accounts, lists.calendars, remindersConfigured),
    [lists.accounts, lists.calendars, remindersConfigured],
  );
  const allStepsDone = useMemo(() => steps.every((s) => s.done), [steps]);
  const requiredDone = useMemo(() => requiredStepsDone(steps), [steps]);
  const selectedId = selected?.id ?? null;
  const selectedDeps = useMemo(() => dependenciesOf(lists.dependencies, selectedId), [lists.dependencies, selectedId]);

  useFirstLiveCheck(firstPullDone, requiredDone, goStart);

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

  // The zone is read when a line is sent, not when the operations were bound.
  const zoneRef = useRef(timeZone);
  zoneRef.current = timeZone;
  const ops = useMemo(
    () =>
      bindOperations(api, store, {
        zone: () => zoneRef.current,
        showWriteError: setWriteError,
        restoreQuickAdd: (text) => quickAdd.current?.restore(text) ?? false,
        closeSearch: () => setSearchOpen(false),
        openEvent: (event) => {
          setView("agenda");
          setSelected(event);
        },
        refreshWrites,
      }),
    [api, store, refreshWrites],
  );

  const eventTitle = useCallback(
    (eventId: string | null) => eventTitleOf(eventId, entities.event, agenda),
    [entities, agenda],
  );

  const panelOps = useMemo(() => {
    if (selectedId === null) return null;
    const id = selectedId;
    return bindPanelOperations(api, store, id, {
      close: () => {
        panelClosed.current = id;
        setSelected(null);
      },
      edited: refreshAgenda,
      deleted: removeFromAgenda,
    });
  }, [api, store, selectedId, refreshAgenda, removeFromAgenda]);

  const writeIssue = writeIssueOf(writes, selectedId);
  const accountsNeedCare = needCare(writes, lists.accounts);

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
        <CalendarsTable
          calendars={lists.calendars}
          onRead={ops.onRead}
          onWritable={ops.onWritable}
          onDefault={ops.onDefault}
        />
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
          onDecide={ops.decideWrite}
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
        <button type="button" onClick={openSearch}>
          Search <kbd>/</kbd>
        </button>
        <button type="button" onClick={openQuickAdd}>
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
        fallback={(line) =>
          quickAddOpen ? <DialogFailure label="Quick add" line={line} onClose={closeQuickAdd} /> : null
        }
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
      <div className="status" role="status">
        {sync.status + (sync.error ? ": " + sync.error : "")}
      </div>
    </div>
  );
}
