// The sign-in check: one authenticated read of the server before anything is stored.

export const tokenPrefix = "rizori_";

export type VerifyResult =
  | { ok: true; name: string | undefined; canWrite: boolean; baseUrl: string }
  | { ok: false; message: string };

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

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export async function verifyServer(
  address: string,
  token: string,
  fetchFn: typeof fetch = (...args) => globalThis.fetch(...args),
): Promise<VerifyResult> {
  const baseUrl = normaliseServerUrl(address);
  if (baseUrl === "") return { ok: false, message: "Enter your server address." };
  const trimmed = String(token ?? "").trim();
  if (trimmed === "") {
    return { ok: false, message: "Paste your API token. The server printed it the first time it started." };
  }
  if (!trimmed.startsWith(tokenPrefix)) {
    return { ok: false, message: `That doesn't look like a Rizori token (they start with ${tokenPrefix}).` };
  }

  let response: Response;
  try {
    response = await fetchFn(baseUrl + "/v1/me", { headers: { Authorization: "Bearer " + trimmed }, cache: "no-store" });
  } catch {
    return {
      ok: false,
      message: `Can't reach ${baseUrl}. Check the address, your network, and that the server is running.`,
    };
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
    body = JSON.parse(await response.text());
  } catch {
    return notRizori;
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
