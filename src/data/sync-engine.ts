// Keeps the replica in step with the server: the change feed page by page, then the event stream.
import type { ApiClient } from "./api-client";
import type { SyncStore } from "./replica-store";
import { NoAnswerInTime, REQUEST_TIMEOUT_MS, withinTime } from "./time-limit";
import type { SyncPage } from "./types";

/** The part of the page's EventSource that the sync run uses. */
export interface EventStreamLike {
  addEventListener(type: string, listener: (event: unknown) => void): void;
  close(): void;
  /** 2 (CLOSED) once the stream has given up reconnecting by itself. */
  readonly readyState?: number;
}

type EventSourceMaker = new (url: string) => EventStreamLike;

/** The part of the page's local storage that the sync run uses. */
interface CursorStorage {
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface SyncOptions {
  api: ApiClient;
  store: SyncStore;
  baseUrl: string;
  token: string;
  storage?: CursorStorage;
  EventSourceCtor?: EventSourceMaker;
  /** How long one feed request waits for its answer (30 s; tests use short ones). */
  requestTimeoutMs?: number;
}

export const CURSOR_KEY = "rizori.cursor";
const PAGE_LIMIT = 500;
/** Restarts after 410 within one pull; a feed that keeps answering 410 fails the pull after these. */
export const MAX_GONE_RESTARTS = 3;
/** A feed that promises more but goes back to a position of this pull, or keeps sending nothing. */
export const STALLED_FEED = "sync failed: the change feed does not move on";
/** Pages within one pull, the last resort against a feed that always has more. */
export const MAX_PAGES = 10_000;
/** The first wait before a stream that gave up is opened anew; it doubles up to the longest. */
export const REOPEN_FIRST_MS = 1_000;
export const REOPEN_LONGEST_MS = 30_000;
const CLOSED = 2;

function quietly(action: () => void): void {
  try {
    action();
  } catch {
    // Local storage may be full or refused; the cursor is only a hint and is never read back.
  }
}

/** The failure text of a thrown value: an error's message, anything else written out as text. */
export function failureText(thrown: unknown): string {
  if (thrown instanceof Error) return thrown.message;
  if (thrown !== null && typeof thrown === "object" && typeof (thrown as { message?: unknown }).message === "string") {
    return (thrown as { message: string }).message;
  }
  return String(thrown);
}

/** Reads the feed from the store's cursor until the server has no more, applying every page. */
export async function pullChanges(opts: SyncOptions): Promise<void> {
  const { api, store, storage } = opts;
  const timeoutMs = opts.requestTimeoutMs ?? REQUEST_TIMEOUT_MS;
  store.setStatus("syncing");
  let restarts = 0;
  let pages = 0;
  // Positions this pull has been at, and whether the last page promised more and held nothing:
  // a feed that comes back to either is not moving on, and asking again would never end.
  const seen = new Set<string>();
  let emptyBefore = false;
  for (;;) {
    if (pages >= MAX_PAGES) throw new Error("sync failed: too many pages");
    const since = store.getState().cursor;
    if (since !== null) seen.add(since);
    const { data, response } = await withinTime(
      (signal) => api.GET("/v1/sync", { params: { query: { since: since ?? undefined, limit: PAGE_LIMIT } }, signal }),
      timeoutMs,
    ).catch((thrown: unknown) => {
      throw thrown instanceof NoAnswerInTime ? new Error(`sync failed: ${thrown.message}`) : thrown;
    });
    if (response.status === 410) {
      if (restarts >= MAX_GONE_RESTARTS) throw new Error("sync failed: 410");
      restarts += 1;
      store.reset();
      if (storage) quietly(() => storage.removeItem(CURSOR_KEY));
      // The feed starts over, so its positions may come again.
      seen.clear();
      emptyBefore = false;
      continue;
    }
    if (!response.ok || data === undefined || data === null) throw new Error(`sync failed: ${response.status}`);

    const page = data as Partial<SyncPage>;
    if (!Array.isArray(page.changes)) throw new TypeError("The change feed answered a page without a list of changes");
    const next = typeof page.next_cursor === "string" ? page.next_cursor : null;
    if (page.has_more === true) {
      if (next === null) throw new TypeError("The change feed answered has_more without a new cursor");
      const empty = page.changes.length === 0;
      if (seen.has(next) || (empty && emptyBefore)) throw new Error(STALLED_FEED);
      emptyBefore = empty;
    }

    pages += 1;
    store.applyChanges(page.changes);
    store.setCursor(next);
    if (storage && next !== null) quietly(() => storage.setItem(CURSOR_KEY, next));
    if (page.has_more !== true) break;
  }
  store.setStatus("live");
}

/**
 * Starts a sync run: one pull now, then one more for every stream event. A stream that has given
 * up (a reconnect answered with an HTTP error) is opened anew after a wait that doubles from
 * 1 s to 30 s, back to 1 s once a stream opens. Answers the stop function.
 */
export function startSync(opts: SyncOptions): () => void {
  let stream: EventStreamLike | null = null;
  let reopenTimer: ReturnType<typeof setTimeout> | null = null;
  let reopenDelay = REOPEN_FIRST_MS;
  let stopped = false;
  let running = false;
  let rerun = false;

  async function run(): Promise<void> {
    if (running) {
      rerun = true;
      return;
    }
    running = true;
    try {
      do {
        rerun = false;
        await pullChanges(opts);
      } while (rerun && !stopped);
    } catch (thrown) {
      opts.store.setStatus("offline", failureText(thrown));
    } finally {
      running = false;
    }
  }

  const trigger = () => {
    if (!stopped) void run();
  };

  function openStream(): void {
    const Maker = opts.EventSourceCtor ?? (globalThis as { EventSource?: EventSourceMaker }).EventSource;
    if (!Maker) {
      opts.store.setStatus("offline");
      return;
    }
    const base = opts.baseUrl.endsWith("/") ? opts.baseUrl.slice(0, -1) : opts.baseUrl;
    let opened: EventStreamLike;
    try {
      opened = new Maker(`${base}/v1/stream?access_token=${encodeURIComponent(opts.token)}`);
    } catch {
      // An address the stream cannot use shows as an offline run, like any stream error.
      opts.store.setStatus("offline");
      return;
    }
    stream = opened;
    opened.addEventListener("open", () => {
      if (stream === opened) reopenDelay = REOPEN_FIRST_MS;
    });
    opened.addEventListener("change", trigger);
    opened.addEventListener("ready", trigger);
    opened.addEventListener("error", () => {
      if (stopped || stream !== opened) return;
      opts.store.setStatus("offline");
      // While the stream reconnects by itself it is CONNECTING; CLOSED means it never will.
      if (opened.readyState === CLOSED) scheduleReopen();
    });
  }

  function scheduleReopen(): void {
    if (reopenTimer !== null) return;
    stream?.close();
    stream = null;
    const delay = reopenDelay;
    reopenDelay = Math.min(reopenDelay * 2, REOPEN_LONGEST_MS);
    reopenTimer = setTimeout(() => {
      reopenTimer = null;
      if (!stopped) openStream();
    }, delay);
  }

  // run() never rejects: a failed pull has already been turned into the offline status.
  void run().then(() => {
    if (!stopped) openStream();
  });

  return () => {
    stopped = true;
    if (reopenTimer !== null) clearTimeout(reopenTimer);
    reopenTimer = null;
    stream?.close();
    stream = null;
  };
}
