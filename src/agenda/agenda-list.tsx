import { memo, useCallback, useMemo, useRef, type KeyboardEvent } from "react";
import { AN_EVENT, isRecord, recordsOf, textOf } from "../app/record-guards";
import type { Calendar, Event } from "../data/types";

// A lookup by id that accepts either the replica's Map or a plain record.
export type IdIndex<T> = ReadonlyMap<string, T> | Readonly<Record<string, T>>;

export function lookup<T>(index: IdIndex<T> | null | undefined, id: string | null | undefined): T | undefined {
  if (!index || id == null) return undefined;
  if (index instanceof Map) return index.get(id);
  return Object.prototype.hasOwnProperty.call(index, id) ? (index as Record<string, T>)[id] : undefined;
}

export interface AgendaListProps {
  events: Event[];
  calendars: IdIndex<Calendar>;
  onSelect: (event: Event) => void;
}

export interface AgendaSection {
  key: string;
  events: Event[];
}

// Formatters are costly to build; one each for the page's default locale and zone.
let timeFormat: Intl.DateTimeFormat | undefined;
let headingFormat: Intl.DateTimeFormat | undefined;
let collator: Intl.Collator | undefined;

function timeFmt(): Intl.DateTimeFormat {
  return (timeFormat ??= new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" }));
}

function headingFmt(): Intl.DateTimeFormat {
  return (headingFormat ??= new Intl.DateTimeFormat(undefined, { weekday: "long", month: "short", day: "numeric" }));
}

export function textCollator(): Intl.Collator {
  return (collator ??= new Intl.Collator());
}

/** Forget the cached formatters (the machine's zone or locale changed, as in tests). */
export function resetAgendaFormats(): void {
  timeFormat = headingFormat = collator = undefined;
}

function pad2(n: number): string {
  return n < 10 ? "0" + n : String(n);
}

/** The local calendar date (machine zone) of an instant text, or null when it is not readable. */
export function localDateOf(instant: string | null | undefined): string | null {
  if (typeof instant !== "string" || instant === "") return null;
  const d = new Date(instant);
  if (Number.isNaN(d.getTime())) return null;
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

/**
 * The day an agenda row belongs to. A timed event belongs to the local day on which it
 * starts, so the heading agrees with the row's local time whatever offset the server writes.
 */
export function agendaDayKey(event: Event): string {
  if (event.all_day === true && typeof event.start_date === "string" && event.start_date !== "") {
    return event.start_date;
  }
  return localDateOf(event.start_at) ?? textOf(event.start_at).slice(0, 10);
}

export function formatEventTime(event: Event): string {
  if (event.all_day === true) return "all day";
  if (typeof event.start_at !== "string") return "—";
  const d = new Date(event.start_at);
  if (Number.isNaN(d.getTime())) return "—";
  return timeFmt().format(d);
}

/** The heading of a day section: the key read at local noon. */
export function dayHeading(key: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(key);
  if (!m) return key;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12, 0, 0, 0);
  if (Number.isNaN(d.getTime())) return key;
  return headingFmt().format(d);
}

/** Sort by the text of start_at (stable) and group by day key in order of first appearance. */
export function groupAgenda(events: readonly Event[]): AgendaSection[] {
  const cmp = textCollator().compare;
  const sorted = recordsOf<Event>(events).sort((a, b) => cmp(textOf(a.start_at), textOf(b.start_at)));
  const sections: AgendaSection[] = [];
  const byKey = new Map<string, AgendaSection>();
  for (const ev of sorted) {
    const key = agendaDayKey(ev);
    let section = byKey.get(key);
    if (!section) {
      section = { key, events: [] };
      byKey.set(key, section);
      sections.push(section);
    }
    section.events.push(ev);
  }
  return sections;
}

export const FALLBACK_DOT = "#888";

export function dotColour(calendars: IdIndex<Calendar> | null | undefined, calendarId: string): string {
  const calendar: unknown = typeof calendarId === "string" ? lookup(calendars, calendarId) : undefined;
  const c = isRecord(calendar) ? calendar.color : undefined;
  return typeof c === "string" && c !== "" ? c : FALLBACK_DOT;
}

interface RowProps {
  event: Event;
  colour: string;
  select: (id: string) => void;
}

// A fresh fetch of the window hands new objects for every event; compare what the row shows
// so that one changed record re-renders one row.
function sameRow(a: RowProps, b: RowProps): boolean {
  const x = a.event;
  const y = b.event;
  return (
    a.colour === b.colour &&
    a.select === b.select &&
    (x === y ||
      (x.id === y.id &&
        x.title === y.title &&
        x.start_at === y.start_at &&
        x.all_day === y.all_day &&
        x.dependency_count === y.dependency_count))
  );
}

const AgendaRow = memo(function AgendaRow({ event, colour, select }: RowProps) {
  const count = typeof event.dependency_count === "number" ? event.dependency_count : 0;
  const onKeyDown = (e: KeyboardEvent<HTMLLIElement>) => {
    if (e.key === "Enter") {
      e.preventDefault();
      select(event.id);
    }
  };
  return (
    <li tabIndex={0} data-event-id={textOf(event.id) || undefined} onClick={() => select(event.id)} onKeyDown={onKeyDown}>
      {/* backgroundColor alone: a colour text can never name an image or other address */}
      <span className="dot" style={{ backgroundColor: colour }} />
      <time>{formatEventTime(event)}</time>
      <span className="title">{textOf(event.title, AN_EVENT)}</span>
      {count > 0 ? <span className="deps">{count}</span> : null}
    </li>
  );
}, sameRow);

export function AgendaList({ events, calendars, onSelect }: AgendaListProps) {
  const sections = useMemo(() => groupAgenda(events), [events]);

  // Rows call back with an id; the current list resolves it, so a row skipped by memo
  // still hands over the event object the frame gave last.
  const current = useRef<{ events: readonly Event[]; onSelect: (e: Event) => void }>({ events, onSelect });
  current.current = { events: recordsOf<Event>(events), onSelect };
  const select = useCallback((id: string) => {
    const { events: list, onSelect: cb } = current.current;
    const ev = list.find((e) => e.id === id);
    if (ev) cb(ev);
  }, []);

  // Keys stay unique even if the server lists one id twice.
  const seen = new Map<string, number>();
  const rowKey = (eventId: unknown) => {
    const id = textOf(eventId, "#");
    const n = seen.get(id) ?? 0;
    seen.set(id, n + 1);
    return n === 0 ? id : `${id}#${n}`;
  };

  if (sections.length === 0) return <p className="empty">Nothing on the agenda.</p>;
  return (
    <div className="agenda">
      {sections.map((s) => (
        <section key={s.key}>
          <h3>{dayHeading(s.key)}</h3>
          <ul>
            {s.events.map((ev) => (
              <AgendaRow key={rowKey(ev.id)} event={ev} colour={dotColour(calendars, ev.calendar_id)} select={select} />
            ))}
          </ul>
        </section>
      ))}
    </div>
  );
}
