// One server read of the frame that runs a single request at a time. A first pull moves the
// cursor once per feed page; reading a large agenda window once per page made that pull grow with
// the square of the records, so asks fold: into the request after the one out, and during a pull
// into one request when the pull ends.
import type { SyncStore } from "../data/replica-store";

/** A request still out after this long no longer holds the next one back (its answer is then dropped). */
export const OVERTAKE_MS = 15_000;

export interface FoldedRead {
  /** Asks for a read; resolves once a request sent after this ask has been answered (or has failed). */
  ask(): Promise<void>;
  /** The answer of the request out, if any, will not land (it may hold what was just removed). */
  outdate(): void;
  /** Stops the overtake timer; answers still on their way change nothing. */
  dispose(): void;
}

export function foldedRead<T>(send: () => Promise<T>, land: (answer: T) => void, overtakeMs = OVERTAKE_MS): FoldedRead {
  let newest = 0;
  // The request out, and the asks it answers.
  let out: { id: number; answers: Array<() => void>; overdue: boolean } | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  // Asks made while a request is out: one more request once it is answered.
  let waiting: Array<() => void> = [];
  let again = false;
  let disposed = false;

  const stopTimer = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };

  function launch(): void {
    stopTimer();
    again = false;
    const request = { id: ++newest, answers: waiting, overdue: false };
    waiting = [];
    out = request;
    if (!disposed) {
      // A server that never answers must not stop every later read.
      timer = setTimeout(() => {
        timer = null;
        if (out !== request) return;
        request.overdue = true;
        if (again) overtake();
      }, overtakeMs);
    }
    const finish = () => {
      for (const done of request.answers) done();
      if (out !== request) return;
      out = null;
      stopTimer();
      if (again && !disposed) launch();
    };
    let answer: Promise<T>;
    try {
      answer = send();
    } catch (thrown) {
      answer = Promise.reject(thrown);
    }
    answer.then(
      (value) => {
        if (request.id === newest && !disposed) land(value);
        finish();
      },
      () => finish(),
    );
  }

  function overtake(): void {
    const late = out;
    if (late) waiting = [...late.answers, ...waiting];
    if (late) late.answers = [];
    launch();
  }

  return {
    ask() {
      return new Promise<void>((resolve) => {
        waiting.push(resolve);
        if (out === null) launch();
        else if (out.overdue) overtake();
        else again = true;
      });
    },
    outdate() {
      newest++;
    },
    dispose() {
      disposed = true;
      stopTimer();
    },
  };
}

/**
 * Asks `read` again at every change of the replica's cursor. Changes made while a pull runs (the
 * status is `syncing`) fold into one ask when it ends, whether it ends live or offline; a change
 * outside a pull (a deep link's reset) asks at once. Answers the unsubscribe function.
 */
export function followCursor(store: SyncStore, read: FoldedRead): () => void {
  let { cursor, status } = store.getState();
  let pulling = status === "syncing";
  let owed = false;
  return store.subscribe(() => {
    const state = store.getState();
    const nowPulling = state.status === "syncing";
    if (state.cursor !== cursor) {
      cursor = state.cursor;
      if (pulling || nowPulling) owed = true;
      else void read.ask();
    }
    if (pulling && !nowPulling && owed) {
      owed = false;
      void read.ask();
    }
    pulling = nowPulling;
  });
}
