// Shared by the planning server's test files: a fresh server per test and the calls made to it.
import { afterEach, beforeEach, expect } from "vitest";
import { startPlanningServer, type PlanningServer } from "./planning-server";
import type { Calendar, Event, SyncPage } from "../src/data/types";

export let server: PlanningServer;
let keyCount = 0;

/** A fresh server for each test of the file, in `server`. */
export function freshServerEachTest() {
  beforeEach(async () => {
    server = await startPlanningServer();
  });
  afterEach(() => server.close());
}

export function call(method: string, path: string, body?: unknown, headers: Record<string, string> = {}) {
  const h: Record<string, string> = { authorization: `Bearer ${server.token}`, ...headers };
  if ((method === "POST" || method === "PATCH") && !("idempotency-key" in h))
    h["idempotency-key"] = `key-${++keyCount}`;
  if (body !== undefined) h["content-type"] = "application/json";
  return fetch(server.url + path, { method, headers: h, body: body === undefined ? undefined : JSON.stringify(body) });
}

export async function json(method: string, path: string, body?: unknown) {
  const res = await call(method, path, body);
  const text = await res.text();
  return { status: res.status, body: text ? JSON.parse(text) : undefined, res };
}

export async function pullAll(since?: string, limit = 500) {
  const pages: SyncPage[] = [];
  let cursor = since;
  for (;;) {
    const q = new URLSearchParams({ limit: String(limit) });
    if (cursor) q.set("since", cursor);
    const { status, body } = await json("GET", `/v1/sync?${q}`);
    expect(status).toBe(200);
    pages.push(body);
    cursor = body.next_cursor;
    if (!body.has_more) return { pages, cursor: cursor!, changes: pages.flatMap((p) => p.changes) };
  }
}

/** Reads server-sent events from a stream until `count` named events have arrived. */
export async function readEvents(res: Response, count: number): Promise<string[]> {
  const reader = res.body!.getReader();
  const decoder = new TextDecoder();
  const names: string[] = [];
  let buffer = "";
  while (names.length < count) {
    const { value, done } = await reader.read();
    if (done) break;
    buffer += decoder.decode(value, { stream: true });
    let end: number;
    while ((end = buffer.indexOf("\n\n")) >= 0) {
      const block = buffer.slice(0, end);
      buffer = buffer.slice(end + 2);
      const name = block.split("\n").find((l) => l.startsWith("event: "));
      if (name) names.push(name.slice(7));
    }
  }
  reader.releaseLock();
  return names;
}

export const calendar = (id: string, extra: Partial<Calendar> = {}): Calendar => ({
  id,
  name: id,
  read_enabled: true,
  writable: true,
  is_default_write_target: false,
  ...extra,
});
export const event = (id: string, start: string, extra: Partial<Event> = {}): Event => ({
  id,
  title: `Event ${id}`,
  start_at: start,
  end_at: new Date(Date.parse(start) + 3600_000).toISOString(),
  all_day: false,
  calendar_id: "cal-a",
  ...extra,
});
