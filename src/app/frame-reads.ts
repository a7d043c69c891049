// The frame's reads of the server that the replica does not keep. Answers are not ordered by the
// network, so each read whose answers can overtake each other lets only its newest request land;
// the agenda and the undelivered writes send one request at a time (folded-read).
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { ApiClient } from "../data/api-client";
import type { SyncStore } from "../data/replica-store";
import { startSync } from "../data/sync-engine";
import { followCursor, foldedRead, type FoldedRead } from "./folded-read";
import type { Event, NotificationServerSettings, WriteIssue } from "../data/types";
import { acceptedZone, agendaWindow, machineZone, TOKEN_REFUSED_ERROR } from "./frame-model";
import type { ViewId } from "./getting-started";
import { recordsOf } from "../ui/record-guards";
import { ignore } from "../ui/failure-text";
import { safeLocalStorage } from "./session-storage";

/** Numbers the requests of one read: an answer lands only while its request is the newest. */
function useNewestWins() {
  const latest = useRef(0);
  return useMemo(
    () => ({
      /** Starts a request; the answer's test of whether it may still land. */
      begin: () => {
        const request = ++latest.current;
        return () => request === latest.current;
      },
      /** Makes every answer still on its way stale. */
      outdate: () => {
        latest.current++;
      },
    }),
    [],
  );
}

/** The session's sync run, stopped when the frame goes. */
export function useSyncRun(api: ApiClient, store: SyncStore, baseUrl: string, token: string): void {
  useEffect(() => startSync({ api, store, baseUrl, token, storage: safeLocalStorage() }), [api, store, baseUrl, token]);
}

/**
 * Whether a pull has completed yet, and whether the server refused the token. Every publication
 * is looked at, so that a pull's end is seen even when the next pull starts at once. The refusal is
 * kept apart from the status line, which a stream error rewrites to "offline" alone.
 */
export function usePullProgress(store: SyncStore): { firstPullDone: boolean; tokenRefused: boolean } {
  // Until a pull has completed the replica says nothing about setup, so nothing is claimed about it.
  const [firstPullDone, setFirstPullDone] = useState(false);
  const [tokenRefused, setTokenRefused] = useState(false);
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
  return { firstPullDone, tokenRefused };
}

/** Who am I: the user's zone (the machine's until the server answers) and name. */
export function useWhoAmI(api: ApiClient): { timeZone: string; displayName: string | null } {
  const [timeZone, setTimeZone] = useState(machineZone);
  const [displayName, setDisplayName] = useState<string | null>(null);
  useEffect(() => {
    api.GET("/v1/me").then((r) => {
      const user: unknown = r.data?.user;
      if (!user || typeof user !== "object") return;
      const fields = user as Record<string, unknown>;
      const zone = acceptedZone(fields.timezone);
      if (zone) setTimeZone(zone);
      setDisplayName(typeof fields.display_name === "string" ? fields.display_name : null);
    }, ignore);
  }, [api]);
  return { timeZone, displayName };
}

/** Whether reminders are configured: on mount, and on entering or leaving the notifications view. */
export function useRemindersConfigured(api: ApiClient, inNotifications: boolean): boolean | null {
  const [configured, setConfigured] = useState<boolean | null>(null);
  const newest = useNewestWins();
  useEffect(() => {
    const landed = newest.begin();
    api.GET("/v1/notification-settings").then((r) => {
      if (!landed()) return;
      setConfigured(r.data !== undefined && r.data !== null ? r.data.ntfy !== null && r.data.ntfy !== undefined : null);
    }, ignore);
  }, [api, inNotifications, newest]);
  return configured;
}

interface AgendaRead {
  agenda: Event[];
  /** Fetches the window again (after an edit in the panel). */
  refresh: () => void;
  /** Drops a deleted event at once, and every answer still on its way that may hold it. */
  remove: (eventId: string) => void;
}

/**
 * Keeps one folded read for the frame's life, asked on mount and at every cursor change (see
 * `followCursor`); its sender and lander are read at each request, so they may close over props.
 */
function useCursorRead<T>(store: SyncStore, send: () => Promise<T>, land: (answer: T) => void): FoldedRead {
  const io = useRef({ send, land });
  io.current = { send, land };
  const read = useMemo(
    () =>
      foldedRead(
        () => io.current.send(),
        (answer: T) => io.current.land(answer),
      ),
    [],
  );
  useEffect(() => {
    void read.ask();
    return followCursor(store, read);
  }, [read, store]);
  useEffect(() => () => read.dispose(), [read]);
  return read;
}

/** The agenda window, fetched again at every cursor change and after every panel edit. */
export function useAgendaWindow(api: ApiClient, store: SyncStore): AgendaRead {
  const [agenda, setAgenda] = useState<Event[]>([]);
  const read = useCursorRead(
    store,
    () => {
      const { start, end } = agendaWindow();
      return api.GET("/v1/events", { params: { query: { start, end } } });
    },
    (r) => {
      // An item that is no event (a null among them) is left out; the others still show.
      if (r.data !== undefined && r.data !== null) setAgenda(recordsOf<Event>(r.data.items));
    },
  );
  const refresh = useCallback(() => void read.ask(), [read]);
  const remove = useCallback(
    (eventId: string) => {
      read.outdate();
      setAgenda((list) => list.filter((e) => e.id !== eventId));
      void read.ask();
    },
    [read],
  );
  return { agenda, refresh, remove };
}

/** The notifications snapshot, read anew on every entry into that view. */
export function useNotificationsSnapshot(api: ApiClient, view: ViewId): NotificationServerSettings | null {
  const [snapshot, setSnapshot] = useState<NotificationServerSettings | null>(null);
  const newest = useNewestWins();
  useEffect(() => {
    if (view !== "notifications") return;
    const landed = newest.begin();
    Promise.all([api.GET("/v1/notification-settings"), api.GET("/v1/me")]).then(([settings, me]) => {
      if (!landed()) return;
      if (settings.data === undefined || settings.data === null || me.data === undefined || me.data === null) return;
      setSnapshot({
        ntfy: settings.data.ntfy ?? null,
        digest: settings.data.digest,
        quietHours: me.data.user?.quiet_hours ?? null,
      });
    }, ignore);
  }, [api, view, newest]);
  return snapshot;
}

/** The undelivered writes, read at every cursor change and whenever `refreshWrites` is called. */
export function useUndeliveredWrites(
  api: ApiClient,
  store: SyncStore,
): { writes: WriteIssue[]; refreshWrites: () => Promise<void> } {
  const [writes, setWrites] = useState<WriteIssue[]>([]);
  // Items that are no records are left out, so the badge counts only the changes the view lists.
  // No answer at all: the last list stays.
  const read = useCursorRead(
    store,
    () => api.GET("/v1/writes"),
    (r) => setWrites(r.data !== undefined ? recordsOf<WriteIssue>(r.data?.items) : []),
  );
  const refreshWrites = useCallback(() => read.ask(), [read]);
  return { writes, refreshWrites };
}
