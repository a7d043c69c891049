// The session's keys in the page's local storage, and safe access to that storage.
import { CURSOR_KEY } from "../data/sync-engine";

export const tokenKey = "rizori.token";
export const urlKey = "rizori.url";
/** The feed cursor belongs to the sync run, which writes it; sign-out removes it. */
export const cursorKey = CURSOR_KEY;

/** The page's local storage, or nothing when touching it throws (then the session lives in memory). */
export function safeLocalStorage(): Storage | undefined {
  try {
    const storage = globalThis.localStorage;
    if (!storage) return undefined;
    void storage.length;
    return storage;
  } catch {
    return undefined;
  }
}

export function readStored(key: string): string | null {
  try {
    return safeLocalStorage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Writes a key, or removes it for null; a full or refused storage keeps the session in memory only. */
export function writeStored(key: string, value: string | null): void {
  try {
    const storage = safeLocalStorage();
    if (value === null) storage?.removeItem(key);
    else storage?.setItem(key, value);
  } catch {
    // A full or refused storage keeps the session in memory for this page only.
  }
}
