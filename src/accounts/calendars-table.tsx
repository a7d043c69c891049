import { memo } from "react";
import { keyOf, recordsOf, textOf } from "../ui/record-guards";
import type { Calendar } from "../data/types";

export interface CalendarsTableProps {
  calendars: Calendar[];
  onRead: (calendar: Calendar, on: boolean) => void;
  onWritable: (calendar: Calendar, on: boolean) => void;
  onDefault: (calendar: Calendar) => void;
}

const FALLBACK_COLOUR = "#888";

/** Providers that give only read or free/busy access forbid writing whatever the flag says. */
function writeForbidden(calendar: Calendar): boolean {
  return calendar.access_role === "reader" || calendar.access_role === "freebusy";
}

export function dotColour(calendar: Calendar): string {
  return typeof calendar.color === "string" && calendar.color !== "" ? calendar.color : FALLBACK_COLOUR;
}

type RowProps = Omit<CalendarsTableProps, "calendars"> & { calendar: Calendar };

// One row per calendar, drawn again only when its record changed: a switch in a table of hundreds
// draws one row.
const CalendarRow = memo(function CalendarRow({ calendar, onRead, onWritable, onDefault }: RowProps) {
  const name = textOf(calendar.name);
  return (
    <tr>
      <td>
        {/* backgroundColor alone: a colour text can never name an image to fetch */}
        <span className="dot" style={{ backgroundColor: dotColour(calendar) }} /> <bdi>{name}</bdi>
      </td>
      <td>
        <input
          type="checkbox"
          aria-label={"Read " + name}
          checked={calendar.read_enabled === true}
          onChange={(e) => onRead(calendar, e.target.checked)}
        />
      </td>
      <td>
        <input
          type="checkbox"
          aria-label={"Write " + name}
          checked={calendar.writable === true}
          disabled={writeForbidden(calendar)}
          onChange={(e) => onWritable(calendar, e.target.checked)}
        />
      </td>
      <td>
        <input
          type="radio"
          name="dwt"
          aria-label={"Default " + name}
          checked={calendar.is_default_write_target === true}
          disabled={calendar.writable !== true}
          onChange={(e) => {
            // A radio fires only when it becomes selected; the selected one sends nothing.
            if (e.target.checked && calendar.is_default_write_target !== true) onDefault(calendar);
          }}
        />
      </td>
    </tr>
  );
});

/**
 * Every control shows the replica's value and keeps none of its own, so a change the server
 * refuses snaps back when the optimistic edit is undone.
 */
export function CalendarsTable({ calendars: given, onRead, onWritable, onDefault }: CalendarsTableProps) {
  // A calendar record that is no object (an upsert with no data) has nothing to show.
  const calendars = recordsOf<Calendar>(given);
  if (calendars.length === 0) return <p className="empty">No calendars linked yet.</p>;
  return (
    <section>
      <h2>Calendars</h2>
      <table className="cals">
        <thead>
          <tr>
            <th>Calendar</th>
            <th>Read</th>
            <th>Write</th>
            <th>Default write target</th>
          </tr>
        </thead>
        <tbody>
          {calendars.map((calendar, i) => (
            <CalendarRow
              key={keyOf(calendar.id, i)}
              calendar={calendar}
              onRead={onRead}
              onWritable={onWritable}
              onDefault={onDefault}
            />
          ))}
        </tbody>
      </table>
    </section>
  );
}
