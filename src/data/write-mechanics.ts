// How every write goes out: its key, its time-out, the hold on the ids it touches, and its
// outcome in words. Nothing here raises: a request without an answer is a failed request.
import type { ApiResult } from "./api-client";
import { isRecord } from "./answer-fields";
import { uuidv7 } from "./id-generator";
import { rawMap, type EntityMaps, type SyncStore } from "./replica-store";
import { errorResult, failure, NO_ANSWER_MESSAGE, type ActionResult } from "./server-errors";
import { REQUEST_TIMEOUT_MS, withinTime } from "./time-limit";
import type { EntityChange } from "./types";

/** How long a write waits for its answer; after that it counts as one that got none. */
export const WRITE_TIMEOUT_MS = REQUEST_TIMEOUT_MS;

let writeTimeoutMs = WRITE_TIMEOUT_MS;

/** Sets the time-out of every write (tests use short ones); no argument restores the default. */
export function setWriteTimeout(ms: number = WRITE_TIMEOUT_MS): void {
  writeTimeoutMs = ms;
}

/**
 * The call's answer, or null when none came (unreachable server, dropped connection, body not
 * JSON, or no answer within the time-out).
 */
export async function attempt(send: (signal: AbortSignal) => Promise<ApiResult>): Promise<ApiResult | null> {
  return withinTime(send, writeTimeoutMs).catch(() => null);
}

export const keyed = (key: string) => ({ "Idempotency-Key": key });
export const nowText = () => new Date().toISOString();
export const answered2xx = (r: ApiResult) => r.response.ok;
export const answeredRecord = (r: ApiResult) => r.response.ok && isRecord(r.data);

export const upsert = (entityType: string, id: string | null, data: unknown): EntityChange[] =>
  id !== null && isRecord(data) ? [{ entity_type: entityType, id, op: "upsert", data }] : [];

export const deletion = (entityType: string, id: string): EntityChange[] => [
  { entity_type: entityType, id, op: "delete", data: null },
];

/** Applies an answer that no write holds; a listener's error must not make the action raise. */
export function applyAnswer(store: SyncStore, changes: EntityChange[]): void {
  if (changes.length === 0) return;
  try {
    store.applyChanges(changes);
  } catch {
    // the maps have the change; only a subscriber failed
  }
}

export interface WriteOutcome {
  answer: ApiResult | null;
  ok: boolean;
}

/**
 * Makes the write key, edits the replica and holds the ids, sends the request under that key
 * and settles, whatever happens: the answer's changes on success go in with the settle, ahead of
 * the feed changes held back meanwhile. Never raises.
 */
export async function heldWrite(
  store: SyncStore,
  ids: readonly string[],
  edit: (entities: EntityMaps) => () => void,
  send: (key: string, signal: AbortSignal) => Promise<ApiResult>,
  succeeded: (r: ApiResult) => boolean,
  changesOf: (r: ApiResult) => EntityChange[] = () => [],
): Promise<WriteOutcome> {
  const key = uuidv7();
  let answer: ApiResult | null = null;
  let ok = false;
  try {
    try {
      store.optimistic(key, ids, edit);
    } catch {
      // A subscriber failed (or the edit did): the ids are held all the same, and settle releases them.
    }
    answer = await attempt((signal) => send(key, signal));
    ok = answer !== null && succeeded(answer);
  } finally {
    let changes: EntityChange[] = [];
    if (ok && answer) {
      try {
        changes = changesOf(answer);
      } catch {
        changes = [];
      }
    }
    try {
      store.settle(key, ids, ok, changes);
    } catch {
      // settle has released the ids and applied the changes before a subscriber failed
    }
  }
  return { answer, ok };
}

/** A write applied only after its answer: nothing is edited, but its ids are held meanwhile. */
export const noEdit = () => () => {};

/** An optimistic write: answers the result when the action's test passed, else null. */
export async function optimisticWrite(
  store: SyncStore,
  ids: readonly string[],
  edit: (entities: EntityMaps) => () => void,
  send: (key: string, signal: AbortSignal) => Promise<ApiResult>,
  succeeded: (r: ApiResult) => boolean,
  changesOf?: (r: ApiResult) => EntityChange[],
): Promise<ApiResult | null> {
  const { answer, ok } = await heldWrite(store, ids, edit, send, succeeded, changesOf);
  return ok ? answer : null;
}

/** An edit that replaces one record by a copy with the given fields; its undo puts the same prior object back. */
export function patchRecord(mapName: keyof EntityMaps, id: string, fields: Record<string, unknown>) {
  return (entities: EntityMaps) => {
    const map = rawMap(entities, mapName);
    if (!map.has(id)) return () => {};
    const prior = map.get(id);
    map.set(id, { ...(isRecord(prior) ? prior : {}), ...fields });
    return () => {
      map.set(id, prior);
    };
  };
}

/**
 * The outcome of a write in words: success, the server's reason, or the no-answer text. Without
 * the action's own test, any 2xx answer is a success.
 */
export async function settled(
  answer: ApiResult | null,
  ok = answer !== null && answer.response.ok,
): Promise<ActionResult> {
  if (ok) return { ok: true };
  return answer ? errorResult(answer.response, answer.error) : failure(NO_ANSWER_MESSAGE);
}
