// The REST client of one signed-in server: bearer token, path templates, JSON in and out.
import createClient from "openapi-fetch";
import type { AnswerOf, ApiPath, BodyOf, paths } from "./api-paths";

type ApiMethod = "GET" | "POST" | "PATCH" | "DELETE";

/** The placeholder names of a path template: "/v1/events/{event_id}" gives "event_id". */
type PathPlaceholders<P extends string> = P extends `${string}{${infer Name}}${infer Rest}`
  ? Name | PathPlaceholders<Rest>
  : never;

/** The values of a template's placeholders (of any one template, when the path is one of several). */
type PathValues<P extends string> = P extends unknown ? Record<PathPlaceholders<P>, string> : never;

interface CallInit<P extends ApiPath = ApiPath> {
  params?: {
    path?: PathValues<P>;
    // Serialised generically (see serializeQuery): the endpoints' own query keys are in `paths`.
    query?: Record<string, unknown>;
    header?: Record<string, string>;
  };
  body?: BodyOf<P>;
  /** Aborts the request: the call then fails like one without an answer. */
  signal?: AbortSignal;
}

/** `data` for a 2xx answer, `error` (the JSON body, else its text) for any other. */
export interface ApiResult<T = unknown> {
  data?: T;
  error?: unknown;
  response: Response;
}

// One signature for every method, so that a method chosen at run time can still be called.
type ApiCall = <P extends ApiPath>(path: P, init?: CallInit<P>) => Promise<ApiResult<AnswerOf<P>>>;

/** The library's call, given a path already filled in. */
type FilledCall = (
  url: string,
  options: Record<string, unknown>,
) => Promise<{ data?: unknown; error?: unknown; response: Response }>;

export interface ApiClient {
  GET: ApiCall;
  POST: ApiCall;
  PATCH: ApiCall;
  DELETE: ApiCall;
}

interface ApiClientOptions {
  baseUrl: string;
  token: string;
  fetch?: typeof fetch;
}

/** Query text: absent values are left out, a list repeats its key, everything else is its encoded text. */
function serializeQuery(query: Record<string, unknown>): string {
  const pairs: string[] = [];
  for (const [key, value] of Object.entries(query)) {
    if (value === null || value === undefined) continue;
    if (Array.isArray(value)) {
      for (const item of value) pairs.push(`${key}=${encodeURIComponent(String(item))}`);
    } else {
      pairs.push(`${key}=${encodeURIComponent(String(value))}`);
    }
  }
  return pairs.join("&");
}

const PLACEHOLDER = /\{([^{}]+)\}/g;

/**
 * Fills the placeholders of a template. Ids come from the server, so a value that URL parsing
 * would collapse ("." or "..") or a missing value would send the request to another endpoint:
 * such a call is refused before anything is sent.
 */
function fillPath(template: string, values: Record<string, string> = {}): string {
  return template.replace(PLACEHOLDER, (_, name: string) => {
    const value = Object.prototype.hasOwnProperty.call(values, name) ? values[name] : undefined;
    if (value === undefined || value === null) {
      throw new Error(`Refused request to ${template}: no value for {${name}}`);
    }
    const text = String(value);
    // An empty segment turns "/v1/events/{id}" into "/v1/events/", another endpoint.
    if (text === "" || text === "." || text === "..") {
      throw new Error(`Refused request to ${template}: "${text}" is not a valid value for {${name}}`);
    }
    return encodeURIComponent(text);
  });
}

export function createApiClient(opts: ApiClientOptions): ApiClient {
  const client = createClient<paths>({
    // The library drops one trailing "/" itself; dropping another here would lose a second one.
    baseUrl: opts.baseUrl,
    headers: { Authorization: `Bearer ${opts.token}` },
    // Resolved per call so that a test's replacement of the page's fetch is honoured.
    fetch: (request: Request) => (opts.fetch ?? globalThis.fetch)(request),
    querySerializer: serializeQuery,
    // The browser must not keep answers: a kept 410 of the feed would be read again for ever.
    cache: "no-store",
  });

  const call =
    (method: ApiMethod): ApiCall =>
    async (path, init) => {
      // The path is filled here, not by the library, so refused values fail before any request.
      const url = fillPath(path, init?.params?.path);
      const options: Record<string, unknown> = {
        params: { query: init?.params?.query ?? {}, header: init?.params?.header },
        // Success bodies are read as text and parsed below: a 2xx whose body is empty or not JSON
        // must fail the call rather than pass as a success without data.
        parseAs: "text",
      };
      if (init && "body" in init && init.body !== undefined) options.body = init.body;
      if (init?.signal) options.signal = init.signal;
      const send = client[method] as unknown as FilledCall;
      const result = await send(url, options);
      if (result.response.ok && typeof result.data === "string") {
        try {
          // A sound server's answer is the path's record; the callers check it all the same.
          return { data: JSON.parse(result.data) as AnswerOf<typeof path>, response: result.response };
        } catch (cause) {
          // The response rides along for callers that never read a success's body.
          throw Object.assign(
            new SyntaxError(`The answer of ${method} ${path} (status ${result.response.status}) is not JSON`, {
              cause,
            }),
            { response: result.response },
          );
        }
      }
      return result as ApiResult<AnswerOf<typeof path>>;
    };

  return { GET: call("GET"), POST: call("POST"), PATCH: call("PATCH"), DELETE: call("DELETE") };
}
