import { describe, expect, test } from "vitest";
import { startPlanningServer } from "./planning-server";
import { demoQuickAdd } from "./demo-quick-add";
import type { Calendar } from "../src/data/types";

const work = { id: "cal-work", name: "Work" } as Calendar;
const now = new Date("2026-12-30T10:00:00.000Z"); // a Wednesday

describe("the demo server's quick add", () => {
  test.each([
    [
      "lunch with sam every other friday at 1pm",
      { title: "lunch with sam", due_at: "2027-01-01T12:00:00.000Z", rrule: "FREQ=WEEKLY;INTERVAL=2;BYDAY=FR" },
    ],
    ["pay rent tomorrow p1", { title: "pay rent", due_date: "2026-12-31", priority: 1 }],
    ["plan offsite #work", { title: "plan offsite" }],
  ])("%s", (line, expected) => {
    expect(demoQuickAdd(line, "Europe/Berlin", [work], now)).toMatchObject(expected);
  });

  test("an unknown zone keeps the line as the title", () => {
    expect(demoQuickAdd("call mum", "Not/AZone", [], now)).toEqual({});
  });

  test("the server makes the task from the reading; without one the line is the title", async () => {
    const demo = await startPlanningServer({
      readQuickAdd: (text, zone, calendars) => demoQuickAdd(text, zone, calendars, now),
    });
    const plain = await startPlanningServer();
    try {
      for (const [server, title] of [
        [demo, "pay rent"],
        [plain, "pay rent tomorrow p1"],
      ] as const) {
        const res = await fetch(server.url + "/v1/quick-add", {
          method: "POST",
          headers: {
            authorization: `Bearer ${server.token}`,
            "content-type": "application/json",
            "idempotency-key": "k",
          },
          body: JSON.stringify({ text: "pay rent tomorrow p1", commit: true, timezone: "Europe/Berlin" }),
        });
        expect(res.status).toBe(201);
        expect([...server.db.tasks.values()].map((t) => t.title)).toEqual([title]);
      }
    } finally {
      await Promise.all([demo.close(), plain.close()]);
    }
  });
});
