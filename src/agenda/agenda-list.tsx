import { memo, useCallback, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { AN_EVENT, isRecord, recordsOf, textOf } from "../ui/record-guards";
import type { Calendar, Event } from "../data/types";
import { lookup, textCollator, type IdIndex } from "./record-index";

interface AgendaListProps {
  events: Event[];
  calendars: IdIndex<Calendar>;
  onSelect: (event: Event) => void;
}

interface AgendaSection {
  key: string;
  events: Event[];
}

// Formatters are costly to build; one each for the page's default locale and zone.
let timeFormat: Intl.DateTimeFormat | undefined;
let headingFormat: Intl.DateTimeFormat | undefined;

function timeFmt(): Intl.DateTimeFormat {
  return (timeFormat ??= new Intl.DateTimeFormat(undefined, { hour: "2-digit", minute: "2-digit" }));
}

function headingFmt(): Intl.DateTimeFormat {
  return (headingFormat ??= new Intl.DateTimeFormat(undefined, { weekday: "long", month: "short", day: "numeric" }));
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

let sizerLabels: string[] | undefined;

/**
 * Every distinct time label the locale writes (one per hour; the minutes have tabular figures),
 * and "all day": the hidden sizer row holds them, so the time column fits the longest on one line.
 */
function timeColumnLabels(): string[] {
  if (sizerLabels) return sizerLabels;
  const labels = new Set<string>(["all day"]);
  for (let hour = 0; hour < 24; hour++) labels.add(timeFmt().format(new Date(2024, 0, 15, hour, 58)));
  return (sizerLabels = [...labels]);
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

const FALLBACK_DOT = "#888";

export function dotColour(calendars: IdIndex<Calendar> | null | undefined, calendarId: string): string {
  const calendar: unknown = typeof calendarId === "string" ? lookup(calendars, calendarId) : undefined;
  const c = isRecord(calendar) ? calendar.color : undefined;
  return typeof c === "string" && c !== "" ? c : FALLBACK_DOT;
}

interface RowProps {
  event: Event;
  colour: string;
  /** The one row of the list that is in the tab order; arrows move between rows. */
  current: boolean;
  select: (id: string) => void;
  keyNav: (e: KeyboardEvent<HTMLElement>) => void;
  focused: (id: string) => void;
}

// A fresh fetch of the window hands new objects for every event; compare what the row shows
// so that one changed record re-renders one row.
function sameRow(a: RowProps, b: RowProps): boolean {
  const x = a.event;
  const y = b.event;
  return (
    a.colour === b.colour &&
    a.current === b.current &&
    a.select === b.select &&
    a.keyNav === b.keyNav &&
    a.focused === b.focused &&
    (x === y ||
      (x.id === y.id &&
        x.title === y.title &&
        x.start_at === y.start_at &&
        x.all_day === y.all_day &&
        x.dependency_count === y.dependency_count))
  );
}

const AgendaRow = memo(function AgendaRow({ event, colour, current, select, keyNav, focused }: RowProps) {
  const count = typeof event.dependency_count === "number" ? event.dependency_count : 0;
  const onKeyDown = (e: KeyboardEvent<HTMLElement>) => {
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      select(event.id);
    } else {
      keyNav(e);
    }
  };
  // The list item stays a list item; the row inside it is the button.
  return (
    <li>
      <div
        role="button"
        tabIndex={current ? 0 : -1}
        data-event-id={textOf(event.id) || undefined}
        onClick={() => select(event.id)}
        onKeyDown={onKeyDown}
        onFocus={() => focused(event.id)}
      >
        {/* backgroundColor alone: a colour text can never name an image or other address */}
        <span className="dot" style={{ backgroundColor: colour }} />
        <time>{formatEventTime(event)}</time>
        <span className="title" dir="auto">
          {textOf(event.title, AN_EVENT)}
        </span>
        {count > 0 ? <span className="deps">{count}</span> : null}
      </div>
    </li>
  );
}, sameRow);

const NAV_KEYS = new Set(["ArrowDown", "ArrowUp", "Home", "End", "PageDown", "PageUp"]);
const PAGE_ROWS = 10;

export function AgendaList({ events, calendars, onSelect }: AgendaListProps) {
  const sections = useMemo(() => groupAgenda(events), [events]);
  // A long agenda is one tab stop: the row last focused (else the first) takes it.
  const [currentId, setCurrentId] = useState<string | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const firstId = sections[0]?.events[0]?.id ?? null;
  const tabId =
    currentId !== null && sections.some((s) => s.events.some((e) => e.id === currentId)) ? currentId : firstId;
  const focused = useCallback((id: string) => setCurrentId(id), []);
  const keyNav = useCallback((e: KeyboardEvent<HTMLElement>) => {
    if (!NAV_KEYS.has(e.key) || e.altKey || e.ctrlKey || e.metaKey) return;
    const rows = [...(root.current?.querySelectorAll<HTMLElement>("[data-event-id]") ?? [])];
    const at = rows.indexOf(e.currentTarget);
    if (at < 0 || rows.length === 0) return;
    e.preventDefault();
    const step = { ArrowDown: 1, ArrowUp: -1, PageDown: PAGE_ROWS, PageUp: -PAGE_ROWS }[e.key as string];
    const to =
      e.key === "Home"
        ? 0
        : e.key === "End"
          ? rows.length - 1
          : Math.max(0, Math.min(rows.length - 1, at + (step ?? 0)));
    rows[to].focus();
  }, []);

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
    <div className="agenda" ref={root}>
      <div className="sizer" aria-hidden="true">
        {timeColumnLabels().map((label) => (
          <time key={label}>{label}</time>
        ))}
      </div>
      {sections.map((s) => (
        <section key={s.key}>
          <h3>{dayHeading(s.key)}</h3>
          <ul>
            {s.events.map((ev) => {
              const key = rowKey(ev.id);
              return (
                <AgendaRow
                  key={key}
                  event={ev}
                  colour={dotColour(calendars, ev.calendar_id)}
                  current={key === tabId}
                  select={select}
                  keyNav={keyNav}
                  focused={focused}
                />
              );
            })}
          </ul>
        </section>
      ))}
    </div>
  );
}
