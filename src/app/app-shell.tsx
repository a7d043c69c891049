// The signed-in application: one per session. Owns the client, the replica and the sync run, and
// hands every view its lists and bound operations. The pure rules live in frame-model, the reads
// in frame-reads, the operations in frame-operations; this file keeps the state, the keys, the
// view switch and the navigation.
import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type FocusEvent,
} from "react";
import { createApiClient, type ApiClient } from "../data/api-client";
import { SyncStore } from "../data/replica-store";
import type { Event } from "../data/types";
import { AgendaList } from "../agenda/agenda-list";
import { EventDetailPanel, type PanelGuard } from "../agenda/event-detail";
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
  type DerivedLists,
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
import { DiscardDialog, losesTypedWork, useLeaveGuard, useUnloadGuard } from "./leave-guard";
import { focusAfterPanel, focusDropped, neighbourRow, viewHeading, type ClosedPanel } from "./frame-focus";
import { DeletedEventLine, useDeletedElsewhere, type GoneEvent } from "./deleted-event";

// Every publication of the replica renders the frame; the agenda only when its own inputs change.
const AgendaView = memo(AgendaList);

export type { ViewId } from "./getting-started";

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
      const target = e.target as Element | null;
      const tag = target?.tagName;
      if (tag === "INPUT" || tag === "TEXTAREA") return;
      // A question waiting for its answer keeps the keys.
      if (target instanceof Element && target.closest("[role=alertdialog]")) return;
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
function useFirstLiveCheck(
  firstPullDone: boolean,
  requiredDone: boolean,
  goStart: () => void,
  viewRef: { readonly current: ViewId },
): void {
  const [done, setDone] = useState(false);
  useEffect(() => {
    if (done || !firstPullDone) return;
    setDone(true);
    // Only from the view the frame opened on: a user who went elsewhere during a slow first pull
    // (to Accounts, to connect) may be typing there, and a switch would throw that away.
    if (!requiredDone && viewRef.current === "agenda") goStart();
  }, [done, firstPullDone, requiredDone, goStart, viewRef]);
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
  const [gone, setGone] = useState<GoneEvent | null>(null);
  const quickAdd = useRef<QuickAddHandle>(null);
  const appRef = useRef<HTMLDivElement>(null);
  const panelClosed = useRef<ClosedPanel | null>(null);
  // Events whose delete this frame's own panel sent: their leaving the replica is no news.
  const ownDeletes = useRef(new Set<string>());
  const afterDelete = useRef<string | null>(null);

  // Notes typed in a panel that closes are sent, as leaving the notes area would have done.
  const panelOpsRef = useRef<ReturnType<typeof bindPanelOperations> | null>(null);
  // The view's form field the user was last in: "Keep editing" goes back there.
  const lastField = useRef<HTMLElement | null>(null);
  const guard = useLeaveGuard(
    (panel: PanelGuard) => {
      const notes = panel.takeUnsentNotes();
      const send = panelOpsRef.current?.onNotes;
      if (notes === null || !send) return;
      void send(notes).then((r) => {
        if (!r.ok) setWriteError(`Notes not saved: ${r.message} — “${notes}”`);
      });
    },
    () => {
      const field = lastField.current;
      (field?.isConnected ? field : viewHeading(appRef.current))?.focus();
    },
  );
  const { request: leavePanel, panel: panelGuard, form: formGuard, drop: dropQuestion } = guard;
  // A quick-add line not yet added is typed work too, also while its dialog is closed.
  useUnloadGuard(() => losesTypedWork(guard) || quickAdd.current?.typed() === true);
  const noteField = useCallback((e: FocusEvent) => {
    const target = e.target;
    if (
      target instanceof HTMLInputElement ||
      target instanceof HTMLTextAreaElement ||
      target instanceof HTMLSelectElement
    )
      lastField.current = target;
  }, []);

  // Every switch of the view leaves the panel through the guard.
  const viewRef = useRef(view);
  viewRef.current = view;
  const switchView = useCallback(
    (next: ViewId) => {
      if (next !== viewRef.current) leavePanel(() => setView(next));
    },
    [leavePanel],
  );
  const selectedRef = useRef(selected);
  selectedRef.current = selected;
  /** Shows an event in the panel; another event than the shown one leaves the panel first. */
  const showEvent = useCallback(
    (event: Event) => {
      const shown = viewRef.current === "agenda" ? selectedRef.current : null;
      if (shown !== null && shown.id === event.id) setSelected(event);
      else
        leavePanel(() => {
          setView("agenda");
          setSelected(event);
        });
    },
    [leavePanel],
  );
  const signOut = useCallback(() => leavePanel(onSignOut), [leavePanel, onSignOut]);

  const openSearch = useCallback(() => setSearchOpen(true), []);
  const closeSearch = useCallback(() => setSearchOpen(false), []);
  const openQuickAdd = useCallback(() => setQuickAddOpen(true), []);
  const closeQuickAdd = useCallback(() => setQuickAddOpen(false), []);
  const goAgenda = useCallback(() => switchView("agenda"), [switchView]);
  const goStart = useCallback(() => switchView("start"), [switchView]);
  const onDeepLink = useCallback(
    (link: string) => {
      switchView("accounts");
      setNotice(describeOAuthReturn(link));
      api.GET("/v1/accounts").then(() => store.setCursor(null), ignore);
    },
    [api, store, switchView],
  );

  // Effects run in the order these hooks are called, and one change often triggers several (a new
  // cursor reads the agenda and the writes; a new agenda moves the selection): keep the order.
  useSyncRun(api, store, baseUrl, token);
  const { firstPullDone, tokenRefused } = usePullProgress(store);
  const { timeZone, displayName } = useWhoAmI(api);
  const remindersConfigured = useRemindersConfigured(api, view === "notifications");
  useQuickAddHotkey(platform, openQuickAdd);
  useDeepLinks(platform, onDeepLink);
  useWindowKeys(openSearch, openQuickAdd);
  const { agenda, refresh: refreshAgenda, remove: removeFromAgenda } = useAgendaWindow(api, store);
  const snapshot = useNotificationsSnapshot(api, view);
  const { writes, refreshWrites } = useUndeliveredWrites(api, store);
  useSelectionFollowsAgenda(agenda, setSelected);

  const entities = sync.entities;
  const previousLists = useRef<DerivedLists | undefined>(undefined);
  const lists = useMemo(() => (previousLists.current = deriveLists(entities, previousLists.current)), [entities]);
  const steps = useMemo(
    () => setupSteps(lists.accounts, lists.calendars, remindersConfigured),
    [lists.accounts, lists.calendars, remindersConfigured],
  );
  const allStepsDone = useMemo(() => steps.every((s) => s.done), [steps]);
  const requiredDone = useMemo(() => requiredStepsDone(steps), [steps]);
  const selectedId = selected?.id ?? null;
  const selectedDeps = useMemo(() => dependenciesOf(lists.dependencies, selectedId), [lists.dependencies, selectedId]);

  useFirstLiveCheck(firstPullDone, requiredDone, goStart, viewRef);

  // The last step done takes the "Getting started" button away, perhaps from under the focus.
  const stepsWereDone = useRef(allStepsDone);
  useLayoutEffect(() => {
    if (allStepsDone && !stepsWereDone.current && focusDropped()) viewHeading(appRef.current)?.focus();
    stepsWereDone.current = allStepsDone;
  }, [allStepsDone]);

  // Each view opens at its top; when the control that switched it went away (a button of the
  // view left), the new view's heading takes the focus.
  const shownView = useRef(view);
  useLayoutEffect(() => {
    const main = appRef.current?.querySelector("main");
    if (main) main.scrollTop = 0;
    if (shownView.current === view) return;
    shownView.current = view;
    if (focusDropped()) viewHeading(appRef.current)?.focus();
  }, [view]);

  // A closed panel hands the focus back to the row it was opened from.
  useEffect(() => {
    const closed = panelClosed.current;
    if (closed === null || selected !== null) return;
    panelClosed.current = null;
    focusAfterPanel(appRef.current, closed);
  }, [selected]);

  useDeletedElsewhere({
    selected,
    entities,
    status: sync.status,
    ownDeletes,
    panel: panelGuard,
    closed: (line) => {
      if (line !== null) setGone(line);
      dropQuestion();
      setSelected(null);
    },
  });
  // A message closed by its own button: the focus goes to the view's heading, not the page.
  const headingNext = useRef(false);
  useLayoutEffect(() => {
    if (!headingNext.current) return;
    headingNext.current = false;
    if (focusDropped()) viewHeading(appRef.current)?.focus();
  });
  const dismiss = (clear: () => void) => {
    headingNext.current = true;
    clear();
  };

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
        openEvent: showEvent,
        refreshWrites,
      }),
    [api, store, refreshWrites, showEvent],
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
        const close = () => {
          const deleted = ownDeletes.current.has(id);
          panelClosed.current = deleted ? { eventId: id, instead: afterDelete.current } : { eventId: id };
          setSelected(null);
        };
        // After its own delete the panel just goes: the event and whatever was typed for it are gone.
        if (ownDeletes.current.has(id)) close();
        else leavePanel(close);
      },
      deleting: (eventId, out) => {
        if (out) ownDeletes.current.add(eventId);
        else ownDeletes.current.delete(eventId);
      },
      edited: refreshAgenda,
      deleted: (eventId) => {
        // Read before the row leaves the list.
        afterDelete.current = neighbourRow(appRef.current, eventId);
        removeFromAgenda(eventId);
      },
    });
  }, [api, store, selectedId, refreshAgenda, removeFromAgenda, leavePanel]);
  panelOpsRef.current = panelOps;

  const writeIssue = writeIssueOf(writes, selectedId);
  const accountsNeedCare = needCare(writes, lists.accounts);

  let content;
  switch (view) {
    case "start":
      content = <GettingStartedView name={displayName} steps={steps} onGo={switchView} onDone={goAgenda} />;
      break;
    case "agenda":
      content = (
        <>
          {agenda.length === 0 && firstPullDone && !requiredDone ? (
            <p className="notice">
              Your agenda is empty because setup isn't finished.{" "}
              <button type="button" onClick={goStart}>
                Finish setup
              </button>
            </p>
          ) : null}
          <AgendaView events={agenda} calendars={lists.calendarIndex} onSelect={showEvent} />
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
          guard={formGuard}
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
          guard={formGuard}
        />
      );
      break;
    case "notifications":
      content = <NotificationsView server={snapshot} onSave={ops.saveNotificationSettings} guard={formGuard} />;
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
            <button key={v} type="button" aria-current={view === v ? "page" : undefined} onClick={() => switchView(v)}>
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
          <button type="button" onClick={signOut}>
            Change server / sign out
          </button>
        </div>
      </nav>
      {/* Each view and dialog fails on its own; a new view, record set or opening tries again. */}
      {/* A click on the view's blank space leaves the focus in the view, not on the page. */}
      <main tabIndex={-1} onFocus={noteField}>
        {tokenRefused ? (
          <p className="warn" role="alert">
            The server refused the stored token (401).{" "}
            <button type="button" onClick={signOut}>
              Sign out
            </button>
          </p>
        ) : null}
        {writeError !== null ? (
          <p className="warn write-error" role="alert">
            {writeError}{" "}
            <button type="button" aria-label="Close the message" onClick={() => dismiss(() => setWriteError(null))}>
              ×
            </button>
          </p>
        ) : null}
        {gone !== null ? <DeletedEventLine gone={gone} onDismiss={() => dismiss(() => setGone(null))} /> : null}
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
            guard={guard.panel}
            timeZone={timeZone}
            writeIssue={writeIssue}
            event={selected}
            deps={selectedDeps}
            tasks={entities.task}
            {...panelOps}
          />
        </ViewBoundary>
      ) : null}
      {/* Under the dialogs: the global hotkey may open quick add while the question waits. */}
      {guard.asking ? <DiscardDialog onDiscard={guard.discard} onKeep={guard.keep} /> : null}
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
