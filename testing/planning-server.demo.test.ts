// The demo command and its data.
import { describe, expect, test } from "vitest";
import { spawn } from "node:child_process";
import { join } from "node:path";
import { demoSeed } from "./planning-demo";
import { freshServerEachTest, json } from "./planning-server-test-helpers";

freshServerEachTest();

describe("the demo command and data", () => {
  test("the demo data hangs together", () => {
    const demo = demoSeed(new Date("2026-03-02T10:00:00Z"), "Europe/Berlin");
    const calendars = new Set(demo.calendars!.map((c) => c.id));
    const events = new Set(demo.events!.map((e) => e.id));
    const tasks = new Set(demo.tasks!.map((t) => t.id));
    expect(demo.events!.every((e) => calendars.has(e.calendar_id))).toBe(true);
    expect(demo.dependencies!.every((d) => tasks.has(d.dependent_task_id) && events.has(d.anchor.event_id))).toBe(true);
    expect(demo.writes!.every((w) => events.has(w.event_id))).toBe(true);
    expect(demo.calendars!.filter((c) => c.is_default_write_target && c.writable)).toHaveLength(1);
    expect(demo.me!.user.timezone).toBe("Europe/Berlin");
  });

  test("every demo task has the deadline the server gives a task with the same due fields", async () => {
    const demo = demoSeed(new Date("2026-03-02T10:00:00Z"), "Europe/Berlin");
    const deadlines: Array<[string, unknown, unknown]> = [];
    for (const t of demo.tasks!) {
      const { status, body } = await json("POST", "/v1/tasks", {
        title: t.title,
        due_at: t.due_at,
        due_date: t.due_date,
      });
      expect(status).toBe(201);
      deadlines.push([t.id, t.deadline, body.deadline]);
    }
    for (const [id, seeded, served] of deadlines) expect(seeded, id).toBe(served);
    // The task list shows a date for the timed tasks and "—" only for those with a date alone.
    expect(demo.tasks!.filter((t) => t.deadline !== null).map((t) => t.id)).toEqual([
      "demo-task-slides",
      "demo-task-insurance",
    ]);
  });

  test("serve prints the address and a token that the server accepts", async () => {
    const child = spawn(
      process.execPath,
      [join("node_modules", "tsx", "dist", "cli.mjs"), "testing/serve.ts", "--port", "0", "--json"],
      {
        stdio: ["ignore", "pipe", "pipe"],
      },
    );
    try {
      const line = await new Promise<string>((resolve, reject) => {
        let out = "";
        child.stdout.on("data", (d) => {
          out += d;
          if (out.includes("\n")) resolve(out.split("\n")[0]);
        });
        child.on("exit", (code) => reject(new Error(`serve exited with ${code}`)));
      });
      const { url, token } = JSON.parse(line);
      expect(url).toMatch(/^http:\/\/127\.0\.0\.1:\d+$/);
      expect(token).toMatch(/^rizori_/);
      const res = await fetch(`${url}/v1/sync?limit=500`, { headers: { authorization: `Bearer ${token}` } });
      const page = await res.json();
      expect(page.changes.some((c: { entity_type: string }) => c.entity_type === "event")).toBe(true);
    } finally {
      child.kill("SIGTERM");
    }
  });

  test.each([["--port", "abc"], ["--port"], ["--bogus"]])("serve refuses %j with a clear error", async (...args) => {
    const { code, stderr } = await new Promise<{ code: number | null; stderr: string }>((resolve) => {
      const child = spawn(
        process.execPath,
        [join("node_modules", "tsx", "dist", "cli.mjs"), "testing/serve.ts", ...args],
        { stdio: ["ignore", "ignore", "pipe"] },
      );
      let err = "";
      child.stderr.on("data", (d) => (err += d));
      child.on("exit", (c) => resolve({ code: c, stderr: err }));
    });
    expect(code).toBe(1);
    expect(stderr).toMatch(/Invalid port|needs a value|Unknown argument/);
  });
});
