// One time-out for every request the server may leave unanswered: writes, the change feed and the
// connect check all give up after the same 30 s.

/** How long a request waits for its answer; after that it counts as one that got none. */
export const REQUEST_TIMEOUT_MS = 30_000;

/** The failure of a request that got no answer in time. */
export class NoAnswerInTime extends Error {
  constructor(readonly ms: number) {
    super(`no answer within ${ms % 1000 === 0 ? `${ms / 1000} s` : `${ms} ms`}`);
    this.name = "NoAnswerInTime";
  }
}

/**
 * The request's result, or a `NoAnswerInTime` failure once `ms` have passed. The time-out aborts
 * the request, and holds even when the request ignores the signal.
 */
export async function withinTime<T>(send: (signal: AbortSignal) => Promise<T>, ms: number): Promise<T> {
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      controller.abort();
      reject(new NoAnswerInTime(ms));
    }, ms);
  });
  try {
    return await Promise.race([(async () => send(controller.signal))(), late]);
  } finally {
    clearTimeout(timer);
  }
}
