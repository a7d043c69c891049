// What a view shows when a call it made threw instead of answering, and the handler for a
// failure that nobody needs to see.

/** For a rejection that changes nothing on screen: the caller already shows what matters. */
export const ignore = (): void => {};

/**
 * The message of anything thrown, without touching a value that might itself throw on coercion:
 * a non-empty `message`, else a typed error's name, else a thrown text, else the fallback.
 */
export function errorText(thrown: unknown, fallback = "unknown error"): string {
  if (typeof thrown === "string") return thrown !== "" ? thrown : fallback;
  if (thrown === null || typeof thrown !== "object") return fallback;
  let message: unknown;
  try {
    message = (thrown as { message?: unknown }).message;
  } catch {
    return fallback; // a getter that throws says nothing either
  }
  if (typeof message === "string" && message !== "") return message;
  // A bare Error says nothing; a typed one (RangeError, TypeError) at least says what kind.
  if (thrown instanceof Error && typeof thrown.name === "string" && thrown.name !== "" && thrown.name !== "Error")
    return thrown.name;
  return fallback;
}
