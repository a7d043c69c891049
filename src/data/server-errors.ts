// The messages of failed answers: the server's fixed texts by code, else its own detail, else the status.
import { isRecord, own } from "./answer-fields";

export type ActionResult = { ok: true } | { ok: false; message: string };

/** What the user reads when a request got no answer at all. */
export const NO_ANSWER_MESSAGE = "Can't reach the server.";

const MESSAGES: [string, string][] = [
  ["calendar_not_writable", "This calendar is read-only in Rizori. Enable writing for it in Calendars."],
  ["calendar_read_only", "The provider doesn't allow writing to this calendar."],
  ["scope_not_supported", "Editing only part of a recurring series isn't supported yet. Choose “All events”."],
  ["series_not_synced", "This recurring series hasn't reached the calendar yet. Try again in a moment."],
  ["invalid_return_to", "The server didn't accept the return address for sign-in."],
  ["version_mismatch", "Someone changed this first. Reload and try again."],
];

/** The fixed texts of the server's error codes. A null prototype: codes such as "toString" find nothing. */
export const serverErrorMessages: Readonly<Record<string, string>> = Object.freeze(
  Object.assign(Object.create(null) as Record<string, string>, Object.fromEntries(MESSAGES)),
);

/** Text of a scalar body field; anything else (objects, null, empty text) counts as absent. */
function fieldText(value: unknown): string {
  if (typeof value === "string") return value;
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  return "";
}

/** The message of a failed answer: a known code's fixed text, else the server's detail, else the status. */
export async function errorResult(
  response: Response | undefined,
  error?: unknown,
): Promise<{ ok: false; message: string }> {
  if (!response) return { ok: false, message: NO_ANSWER_MESSAGE };
  let body: unknown = error;
  if (body === undefined) {
    try {
      body = await response.json();
    } catch {
      body = undefined; // no body, a body already read, or one that is not JSON
    }
  }
  let code = "";
  let detail = "";
  if (isRecord(body)) {
    code = fieldText(own(body, "code"));
    // The first listed error, when there is one, decides alone; then detail, then title, when present.
    const errors = own(body, "errors");
    const present = (value: unknown) => value !== undefined && value !== null;
    if (Array.isArray(errors) && errors.length > 0) {
      const first = errors[0];
      detail = isRecord(first) ? fieldText(own(first, "message")) : "";
    } else if (present(own(body, "detail"))) {
      detail = fieldText(own(body, "detail"));
    } else {
      detail = fieldText(own(body, "title"));
    }
  }
  const known =
    code !== "" && Object.prototype.hasOwnProperty.call(serverErrorMessages, code)
      ? serverErrorMessages[code]
      : undefined;
  if (known !== undefined) return { ok: false, message: known };
  const status = typeof response.status === "number" ? response.status : "?";
  if (detail !== "") return { ok: false, message: `${detail} (${code !== "" ? code : status})` };
  return { ok: false, message: `Request failed (${status})` };
}

export const failure = (message: string) => ({ ok: false as const, message });
