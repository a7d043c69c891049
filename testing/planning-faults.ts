// The scripted faults: answers queued per method and path that stand in for (or delay) what the
// routes would answer, and the holds that keep them back until a test lets them go.
import type { IncomingMessage, ServerResponse } from "node:http";
import { CORS_HEADERS, pathMatches } from "./planning-http";

export interface ScriptedAnswer {
  status?: number;
  body?: unknown; // sent as JSON
  rawBody?: string; // sent as it is
  headers?: Record<string, string>;
  delayMs?: number;
  hold?: string; // waits until release(hold)
  drop?: boolean; // the connection is destroyed with no answer
  chunked?: boolean; // no Content-Length: the body goes out in chunks (also an empty one)
  applied?: boolean; // the route runs first; delayMs, hold and drop then act on its own answer
}

export function scriptedFaults() {
  const scripts: Array<{ method: string; path: string | RegExp; answers: ScriptedAnswer[]; loop?: boolean }> = [];
  const holds: Array<{ name: string; go: () => void }> = [];

  function script(method: string, path: string | RegExp, ...answers: ScriptedAnswer[]) {
    scripts.push({ method: method.toUpperCase(), path, answers: [...answers] });
  }

  /** Answers given again and again, in turn, until the scripts are cleared (a feed that loops). */
  function loop(method: string, path: string | RegExp, ...answers: ScriptedAnswer[]) {
    scripts.push({ method: method.toUpperCase(), path, answers: [...answers], loop: true });
  }

  /** The next scripted answer for this request, used up (or, in a loop, put last); the first script that matches wins. */
  function take(method: string, path: string): ScriptedAnswer | undefined {
    for (const s of scripts) {
      if (!s.answers.length || s.method !== method || !pathMatches(s.path, path)) continue;
      const answer = s.answers.shift()!;
      if (s.loop) s.answers.push(answer);
      return answer;
    }
    return undefined;
  }

  function release(holdName?: string) {
    for (const h of [...holds]) {
      if (holdName === undefined || h.name === holdName) {
        holds.splice(holds.indexOf(h), 1);
        h.go();
      }
    }
  }

  /** Waits out the answer's hold, then its delay; an answer with neither goes on in the same turn. */
  function wait(s: ScriptedAnswer): Promise<void> | undefined {
    if (s.hold === undefined && !s.delayMs) return undefined;
    return (async () => {
      if (s.hold !== undefined) await new Promise<void>((go) => holds.push({ name: s.hold!, go }));
      if (s.delayMs) await new Promise((r) => setTimeout(r, s.delayMs));
    })();
  }

  /** Sends a scripted answer in place of the route's. */
  async function sendScripted(req: IncomingMessage, res: ServerResponse, s: ScriptedAnswer) {
    const waiting = wait(s);
    if (waiting) await waiting;
    if (s.drop) {
      req.socket.destroy();
      return;
    }
    if (res.destroyed) return;
    const status = s.status ?? 200;
    const headers: Record<string, string> = { ...CORS_HEADERS };
    for (const [k, v] of Object.entries(s.headers ?? {})) headers[k.toLowerCase()] = v;
    let text = "";
    if (s.rawBody !== undefined) text = s.rawBody;
    else if (s.body !== undefined) {
      text = JSON.stringify(s.body);
      headers["content-type"] ??= "application/json; charset=utf-8";
    }
    if (s.chunked) {
      res.writeHead(status, headers);
      res.flushHeaders();
      if (text) res.write(text);
      res.end();
    } else {
      const bodyless = status === 204 || status === 304;
      if (!bodyless) headers["content-length"] ??= String(Buffer.byteLength(text));
      res.writeHead(status, headers).end(bodyless ? undefined : text);
    }
  }

  function refuseStreams(count: number, status = 503) {
    const answers: ScriptedAnswer[] = [];
    for (let i = 0; i < count; i++)
      answers.push({ status, body: { code: "unavailable", detail: "The server is restarting" } });
    script("GET", "/v1/stream", ...answers);
  }

  return {
    script,
    loop,
    clear: () => void scripts.splice(0),
    take,
    release,
    held: () => holds.map((h) => h.name),
    wait,
    sendScripted,
    refuseStreams,
  };
}
