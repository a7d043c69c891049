// The sign-in check: one authenticated read of the server before anything is stored.
import { REQUEST_TIMEOUT_MS } from "../data/time-limit";
import { isRecord } from "../ui/record-guards";

export const tokenPrefix = "rizori_";

export type VerifyResult =
  { ok: true; name: string | undefined; canWrite: boolean; baseUrl: string } | { ok: false; message: string };

const SCHEME = /^[a-z][a-z0-9+.-]*:\/\//i;
// The whole host must be a loopback one: "localhost.example.com" or "127.example.com" is not, and a
// token must never travel in clear to such a host.
const LOOPBACK = /^(localhost|127\.\d{1,3}\.\d{1,3}\.\d{1,3}|\[::1\])(:\d+)?([/?#]|$)/i;

export function normaliseServerUrl(text: string): string {
  let url = String(text ?? "").trim();
  url = url.replace(/\/+$/, "");
  if (url !== "" && !SCHEME.test(url)) url = (LOOPBACK.test(url) ? "http://" : "https://") + url;
  return url;
}

/**
 * A check that has not answered by then counts as one that got no answer: the writes' 30 s,
 * counted over the whole check (a browser's preflight, the answer and its body).
 */
export const VERIFY_TIMEOUT_MS = REQUEST_TIMEOUT_MS;

/** A token pasted into the address field, as typed or with the scheme that normalising puts in front. */
export function looksLikeToken(address: string): boolean {
  return String(address ?? "")
    .trim()
    .replace(SCHEME, "")
    .toLowerCase()
    .startsWith(tokenPrefix);
}

/** A plain http address of a host other than this machine: the token would cross the network unencrypted. */
export function sendsInClear(address: string): boolean {
  let url: URL;
  try {
    url = new URL(normaliseServerUrl(address));
  } catch {
    return false;
  }
  if (url.protocol !== "http:") return false;
  const host = url.hostname;
  return !(host === "localhost" || host === "[::1]" || /^127\.\d+\.\d+\.\d+$/.test(host));
}

const TIMED_OUT = Symbol("timed out");

export async function verifyServer(
  address: string,
  token: string,
  fetchFn: typeof fetch = (...args) => globalThis.fetch(...args),
): Promise<VerifyResult> {
  const baseUrl = normaliseServerUrl(address);
  if (baseUrl === "") return { ok: false, message: "Enter your server address." };
  // Sent anywhere, it would leave the machine in a name lookup.
  if (looksLikeToken(address))
    return { ok: false, message: "That looks like an API token: paste it into the token field." };
  const trimmed = String(token ?? "").trim();
  if (trimmed === "") {
    return { ok: false, message: "Paste your API token. The server printed it the first time it started." };
  }
  if (!trimmed.startsWith(tokenPrefix)) {
    return { ok: false, message: `That doesn't look like a Rizori token (they start with ${tokenPrefix}).` };
  }

  const unreachable = {
    ok: false as const,
    message: `Can't reach ${baseUrl}. Check the address, your network, and that the server is running.`,
  };
  // A server that accepts the connection and never answers (or never ends its body) must not hold
  // the screen on "Checking…": the time-out covers the whole exchange and aborts the request.
  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<typeof TIMED_OUT>((resolve) => {
    timer = setTimeout(() => {
      controller.abort();
      resolve(TIMED_OUT);
    }, VERIFY_TIMEOUT_MS);
  });
  try {
    return await exchange(fetchFn, baseUrl, trimmed, controller.signal, late, unreachable);
  } finally {
    clearTimeout(timer);
  }
}

async function exchange(
  fetchFn: typeof fetch,
  baseUrl: string,
  token: string,
  signal: AbortSignal,
  late: Promise<typeof TIMED_OUT>,
  unreachable: VerifyResult,
): Promise<VerifyResult> {
  let response: Response;
  try {
    const first = await Promise.race([
      fetchFn(baseUrl + "/v1/me", { headers: { Authorization: "Bearer " + token }, cache: "no-store", signal }),
      late,
    ]);
    if (first === TIMED_OUT) return unreachable;
    response = first;
  } catch {
    return unreachable;
  }
  if (response.status === 401) {
    return { ok: false, message: "The server didn't accept that token. It may be revoked or mistyped." };
  }
  if (response.status < 200 || response.status > 299) {
    return { ok: false, message: `The server answered ${response.status}. Is ${baseUrl} a Rizori server?` };
  }

  const notRizori = { ok: false as const, message: `${baseUrl} answered, but not like a Rizori server.` };
  let body: unknown;
  try {
    const text = await Promise.race([response.text(), late]);
    if (text === TIMED_OUT) return unreachable;
    body = JSON.parse(text);
  } catch {
    return signal.aborted ? unreachable : notRizori;
  }
  // Only a list of scopes can be searched: a text such as "readwrite" is no grant of "write".
  if (!isRecord(body) || !isRecord(body.user) || !Array.isArray(body.scopes)) return notRizori;
  const name = body.user.display_name;
  return {
    ok: true,
    name: typeof name === "string" ? name : undefined,
    canWrite: body.scopes.includes("write") || body.scopes.includes("admin"),
    baseUrl,
  };
}
