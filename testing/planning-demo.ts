// A small, believable data set for `make run`, placed around the given moment.
import type { SeedData } from "./planning-server";

const DAY = 86_400_000;

function at(base: Date, days: number, hour: number, minute = 0): string {
  const d = new Date(base.getTime() + days * DAY);
  d.setHours(hour, minute, 0, 0);
  return d.toISOString();
}

function dateOf(base: Date, days: number): string {
  const d = new Date(base.getTime() + days * DAY);
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function demoSeed(
  now: Date = new Date(),
  timezone = Intl.DateTimeFormat().resolvedOptions().timeZone,
): SeedData {
  const created = now.toISOString();
  const hour = (start: string, minutes = 60) => new Date(Date.parse(start) + minutes * 60_000).toISOString();
  const standups = [0, 1, 2, 3, 4, 7, 8, 9].map((day) => {
    const start = at(now, day, 9, 30);
    return {
      id: `demo-standup-${day}`,
      title: "Team standup",
      location: "Video call",
      start_at: start,
      end_at: hour(start, 15),
      all_day: false,
      calendar_id: "demo-cal-work",
      series_id: "demo-series-standup",
      recurrence: "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR",
      dependency_count: 0,
    };
  });
  const dentist = at(now, 2, 15);
  const review = at(now, 5, 11);
  // A task's deadline is its due_at, as the server's own records have it; a date alone sets none.
  const task = (id: string, title: string, extra: { due_at?: string } & Record<string, unknown> = {}) => ({
    id,
    title,
    notes: "",
    project: null,
    priority: 4,
    due_at: null,
    due_date: null,
    rrule: null,
    recurrence_mode: null,
    status: "open" as const,
    completed_at: null,
    target_calendar_id: null,
    time_block: null,
    nag_policy: null,
    deadline: extra.due_at ?? null,
    version: 1,
    urgency: null,
    next_nag_at: null,
    has_orphaned_dependency: false,
    created_at: created,
    updated_at: created,
    ...extra,
  });
  return {
    me: {
      user: { display_name: "Demo User", timezone, quiet_hours: { start: "22:00", end: "07:00" } },
      scopes: ["read", "write"],
    },
    notification_settings: { ntfy: null, digest: { enabled: false, time: "07:30", send_when_empty: false } },
    accounts: [
      {
        id: "demo-acc-google",
        provider: "google",
        display_name: "demo@example.com",
        external_account_id: "demo",
        status: "active",
        last_synced_at: created,
      },
      {
        id: "demo-acc-ics",
        provider: "ics",
        display_name: "Public holidays",
        external_account_id: "holidays",
        status: "active",
        last_synced_at: created,
      },
    ],
    calendars: [
      {
        id: "demo-cal-personal",
        name: "Personal",
        color: "#3b82f6",
        read_enabled: true,
        writable: true,
        access_role: "owner",
        is_default_write_target: true,
      },
      {
        id: "demo-cal-work",
        name: "Work",
        color: "#10b981",
        read_enabled: true,
        writable: true,
        access_role: "owner",
        is_default_write_target: false,
      },
      {
        id: "demo-cal-holidays",
        name: "Holidays",
        color: "#f59e0b",
        read_enabled: true,
        writable: false,
        access_role: "reader",
        is_default_write_target: false,
      },
    ],
    events: [
      ...standups,
      {
        id: "demo-dentist",
        title: "Dentist",
        location: "Main Street 4",
        start_at: dentist,
        end_at: hour(dentist),
        all_day: false,
        calendar_id: "demo-cal-personal",
        dependency_count: 1,
      },
      {
        id: "demo-review",
        title: "Quarterly review",
        location: "Room 2",
        start_at: review,
        end_at: hour(review, 90),
        all_day: false,
        calendar_id: "demo-cal-work",
        dependency_count: 0,
      },
      {
        id: "demo-holiday",
        title: "Public holiday",
        start_at: at(now, 10, 0),
        end_at: at(now, 11, 0),
        all_day: true,
        start_date: dateOf(now, 10),
        calendar_id: "demo-cal-holidays",
      },
    ],
    tasks: [
      task("demo-task-milk", "Buy milk", { due_date: dateOf(now, 0), priority: 3 }),
      task("demo-task-slides", "Prepare review slides", { due_at: at(now, 4, 17), project: "work", priority: 1 }),
      task("demo-task-insurance", "Bring insurance card", { due_at: at(now, 1, 15) }),
      task("demo-task-plants", "Water the plants", { rrule: "FREQ=WEEKLY", due_date: dateOf(now, 3) }),
    ],
    dependencies: [
      {
        id: "demo-dep-insurance",
        dependent_task_id: "demo-task-insurance",
        anchor: { type: "event", event_id: "demo-dentist", title: "Dentist" },
        lead_time: "P1D",
        nag_policy: { preset: "default" },
        state: null,
        deadline: at(now, 1, 15),
      },
    ],
    trigger_rules: [
      {
        id: "demo-rule-dentist",
        name: "Dentist prep",
        match: { keywords: ["dentist"], mode: "word", fields: ["title"], case_sensitive: false },
        active: true,
        backfill_days: 90,
        calendar_ids: [],
        tasks: [{ title: "Bring insurance card", lead_time: "P1D", nag_policy: { preset: "default" } }],
        apply_to_existing: false,
      },
    ],
    writes: [
      {
        id: "demo-write-1",
        kind: "update",
        event_id: "demo-review",
        state: "conflict",
        error: { message: "The calendar has a newer version of this event." },
      },
    ],
  };
}

/** The demo data with `count` quarter-hour slots on its work calendar, one every half hour from an hour ahead. */
export function demoSeedWithSlots(count: number, now: Date = new Date(), timezone?: string): SeedData {
  const seed = demoSeed(now, timezone);
  const base = now.getTime() + 3_600_000;
  const slots = Array.from({ length: count }, (_, i) => ({
    id: `slot-${i}`,
    title: `Slot ${i}`,
    start_at: new Date(base + i * 1_800_000).toISOString(),
    end_at: new Date(base + i * 1_800_000 + 900_000).toISOString(),
    all_day: false,
    calendar_id: "demo-cal-work",
  }));
  return { ...seed, events: [...(seed.events ?? []), ...slots] };
}
