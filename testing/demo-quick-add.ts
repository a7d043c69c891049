// The demo server's reading of a quick-add line: the front end's own grammar, so that `make run`
// shows the task that the preview promised. The test servers keep the plain stand-in.
import { parseQuickAdd } from "../src/language/quick-add-parser";
import { isDateOnly, parseEventTime, toIsoDate, toUtcIso } from "../src/time/time-engine";
import type { Calendar } from "../src/data/types";

export function demoQuickAdd(
  text: string,
  timezone: string,
  calendars: readonly Calendar[],
  now: Date = new Date(),
): Record<string, unknown> {
  let parse;
  try {
    parse = parseQuickAdd(text, {
      now: now.toISOString(),
      timeZone: timezone,
      calendars: calendars.map((c) => ({ id: c.id, name: c.name })),
    });
  } catch {
    return {}; // an unknown zone: the line stays the title
  }
  const fields: Record<string, unknown> = { title: parse.title };
  if (parse.due) {
    const due = parseEventTime(parse.due, timezone);
    if (isDateOnly(parse.due)) fields.due_date = toIsoDate(due);
    else fields.due_at = toUtcIso(due);
  }
  if (parse.recurrence?.kind === "rrule") fields.rrule = parse.rrule ?? parse.recurrence.rrule;
  if (parse.recurrence?.kind === "after-completion") fields.recurrence_mode = "after-completion";
  if (parse.priority !== null) fields.priority = parse.priority;
  if (parse.project !== null) fields.project = parse.project;
  if (parse.calendarId !== null) fields.target_calendar_id = parse.calendarId;
  return fields;
}
