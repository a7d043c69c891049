import {
  memo,
  useCallback,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type RefObject,
} from "react";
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
 * and "all day": the hidden sizer holds them, so the time column fits the longest on one line.
 */
function timeColumnLabels(): string[] {
  if (sizerLabels) return sizerLabels;
  const labels = new Set<string>(["all day"]);
  for (let hour = 0; hour < 24; hour++) labels.add(timeFmt().format(new Date(2024, 0, 15, hour, 58)));
  return (sizerLabels = [...labels]);
}

// The width of the longest label, measured once for the page's locale and zone (the formatters'
// own), so that no row's layout depends on another's.
let timeColumnWidth: number | null = null;

/** The time column's width: measured from the sizer on the first render, then kept. */
function useTimeColumn(): { sizer: RefObject<HTMLDivElement | null>; style: CSSProperties | undefined } {
  const sizer = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(timeColumnWidth);
  useLayoutEffect(() => {
    if (width !== null || !sizer.current) return;
    const measured = sizer.current.getBoundingClientRect().width;
    // Nothing laid out (a hidden page): the column keeps its own width until a render can measure.
    if (measured > 0) setWidth((timeColumnWidth = measured));
  });
  return { sizer, style: width === null ? undefined : ({ "--agenda-time": `${width}px` } as CSSProperties) };
}

/** The heading of a day section: the key read at local noon. */
export function dayHeading(key: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(key);
  if (!m) return key;
  const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12, 0, 0, 0);
  if (Number.isNaN(d.getTime())) return key;
  return headingFmt().format(d);
}

/** An instant as the server writes it: UTC, with or without milliseconds. */
const INSTANT = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d{3})?Z$/;

/**
 * The shape of an instant as the server writes it (20 or 24 characters, digits everywhere but the
 * marks), or 0 for any other text.
 */
function instantShape(text: string): number {
  return INSTANT.test(text) ? text.length : 0;
}

interface StartKey {
  text: string;
  shape: number;
}

function startKey(event: Event): StartKey {
  const text = textOf(event.start_at);
  return { text, shape: instantShape(text) };
}

/**
 * Compares start texts as the locale's collator does, without asking it for the common case: two
 * instants of one shape first differ at a digit, and the collator orders ASCII digits as their
 * code units do. A large window sorts some hundred thousand pairs, and the collator's compare is
 * the slow part of that. The collator is only built for a pair that needs it: building one loads
 * the locale's collation data, which a window of plain instants never reads.
 */
function startOrder(): (a: StartKey, b: StartKey) => number {
  let cmp: Intl.Collator["compare"] | undefined;
  return (a, b) => {
    if (a.shape === 0 || a.shape !== b.shape) return (cmp ??= textCollator().compare)(a.text, b.text);
    return a.text < b.text ? -1 : a.text > b.text ? 1 : 0;
  };
}

// Past this many moved events a sort of the whole list is as cheap as placing each one.
const MAX_PLACED = 64;

/** A day section as positions in the list it was grouped from. */
interface IndexSection {
  key: string;
  at: number[];
}

interface Grouped {
  groups: IndexSection[];
  /** Each day's events are one run of the start order, so the groups read in turn are that order. */
  inRuns: boolean;
}

/** A grouping with what it was made from, so that the next list can start from it. */
interface Grouping extends Grouped {
  records: readonly Event[];
}

const samePlace = (x: Event, y: Event) =>
  x.start_at === y.start_at && x.all_day === y.all_day && x.start_date === y.start_date;

/** Day sections, in order of first appearance, of positions in start order with their days. */
function sectionsInOrder(order: readonly number[], dayAt: (position: number) => string): Grouped {
  const groups: IndexSection[] = [];
  const byKey = new Map<string, IndexSection>();
  let inRuns = true;
  let section: IndexSection | undefined;
  for (let p = 0; p < order.length; p++) {
    const key = dayAt(p);
    if (section === undefined || section.key !== key) {
      section = byKey.get(key);
      if (section) inRuns = false;
      else {
        section = { key, at: [] };
        byKey.set(key, section);
        groups.push(section);
      }
    }
    section.at.push(order[p]);
  }
  return { groups, inRuns };
}

/** Groups `records` into day sections of positions: sorted by start (stable), then by day. */
function groupSorted(records: readonly Event[]): Grouped {
  const order = startOrder();
  const keyed = records.map((event, at) => ({ ...startKey(event), at }));
  // Ties keep the order in which the list gave them.
  const stable = (x: (typeof keyed)[number], y: (typeof keyed)[number]) => order(x, y) || x.at - y.at;
  // The server lists the window in start order: then there is nothing to sort.
  let inOrder = true;
  for (let i = 1; i < keyed.length && inOrder; i++) inOrder = stable(keyed[i - 1], keyed[i]) <= 0;
  if (!inOrder) keyed.sort(stable);
  const positions = keyed.map((k) => k.at);
  return sectionsInOrder(positions, (p) => agendaDayKey(records[positions[p]]));
}

/**
 * The grouping of `records` made from the grouping of the list before (the same ids in the same
 * order, each day one run): the events that kept their place stay in their last order, which is
 * still sorted, and keep their day; the few that moved are put back by binary search. Only the
 * moved events' starts and those they are compared with are read, so one moved event among many
 * costs a walk of the positions (some engines' sort is no quicker on a nearly sorted list than on
 * a shuffled one). Answers null where that does not hold: many moved, or an order that is not
 * one, which a full sort settles.
 */
function placeMoved(records: readonly Event[], before: Grouping): Grouped | null {
  const order = startOrder();
  const keys: Array<StartKey | undefined> = [];
  const keyAt = (i: number) => (keys[i] ??= startKey(records[i]));
  const stable = (i: number, j: number) => order(keyAt(i), keyAt(j)) || i - j;
  const kept: number[] = [];
  const days: string[] = [];
  const moved: number[] = [];
  // Where a moved event was taken out, two events that were apart come side by side.
  const joins: number[] = [];
  for (const g of before.groups) {
    for (const i of g.at) {
      if (samePlace(before.records[i], records[i])) {
        kept.push(i);
        days.push(g.key);
      } else {
        if (moved.length === MAX_PLACED) return null;
        moved.push(i);
        joins.push(kept.length);
      }
    }
  }
  for (const p of joins) if (p > 0 && p < kept.length && stable(kept[p - 1], kept[p]) > 0) return null;
  for (const i of moved) {
    let lo = 0;
    let hi = kept.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (stable(kept[mid], i) < 0) lo = mid + 1;
      else hi = mid;
    }
    if ((lo > 0 && stable(kept[lo - 1], i) > 0) || (lo < kept.length && stable(i, kept[lo]) > 0)) return null;
    kept.splice(lo, 0, i);
    days.splice(lo, 0, agendaDayKey(records[i]));
  }
  return sectionsInOrder(kept, (p) => days[p]);
}

/** Whether two lists hold the same ids in the same order. */
function sameIds(a: readonly Event[], b: readonly Event[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i].id !== b[i].id) return false;
  return true;
}

/**
 * Groups `records` into day sections of positions. Given the grouping of the list before, with
 * the same ids in the same order, it starts from that order and keeps the day of every event that
 * did not move: one moved event costs a few comparisons and a walk, not a sort.
 */
function groupIndices(records: readonly Event[], before?: Grouping): Grouped {
  const placed =
    before !== undefined && before.inRuns && sameIds(before.records, records) ? placeMoved(records, before) : null;
  return placed ?? groupSorted(records);
}

const sectionsOf = (records: readonly Event[], groups: readonly IndexSection[]): AgendaSection[] =>
  groups.map((g) => ({ key: g.key, events: g.at.map((i) => records[i]) }));

/** Sort by the text of start_at (stable) and group by day key in order of first appearance. */
export function groupAgenda(events: readonly Event[]): AgendaSection[] {
  const records = recordsOf<Event>(events);
  return sectionsOf(records, groupIndices(records).groups);
}

/** Whether two lists place every event alike: the same ids with the same starts, in the same order. */
function samePlaces(a: readonly Event[], b: readonly Event[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i].id !== b[i].id || !samePlace(a[i], b[i])) return false;
  return true;
}

/**
 * `groupAgenda` for a list that is fetched again and again: while the fresh list places every
 * event as the last one did (a change of a title or a count), the last grouping is kept and only
 * the objects are taken anew; a list that moved some events is grouped starting from the last.
 */
function useGrouping(events: readonly Event[]): AgendaSection[] {
  const last = useRef<Grouping | null>(null);
  return useMemo(() => {
    const records = recordsOf<Event>(events);
    const previous = last.current ?? undefined;
    const grouped = previous && samePlaces(previous.records, records) ? previous : groupIndices(records, previous);
    last.current = { records, groups: grouped.groups, inRuns: grouped.inRuns };
    return sectionsOf(records, grouped.groups);
  }, [events]);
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

/** Whether two copies of an event show the same row. */
function sameEvent(x: Event, y: Event): boolean {
  return (
    x === y ||
    (x.id === y.id &&
      x.title === y.title &&
      x.start_at === y.start_at &&
      x.all_day === y.all_day &&
      x.dependency_count === y.dependency_count)
  );
}

// A fresh fetch of the window hands new objects for every event; compare what the row shows
// so that one changed record re-renders one row.
function sameRow(a: RowProps, b: RowProps): boolean {
  return (
    a.colour === b.colour &&
    a.current === b.current &&
    a.select === b.select &&
    a.keyNav === b.keyNav &&
    a.focused === b.focused &&
    sameEvent(a.event, b.event)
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

interface RowView {
  key: string;
  event: Event;
  colour: string;
}

interface SectionProps {
  dayKey: string;
  rows: RowView[];
  /** The key of the row in the tab order, when that row is in this section. */
  tabKey: string | null;
  select: (id: string) => void;
  keyNav: (e: KeyboardEvent<HTMLElement>) => void;
  focused: (id: string) => void;
}

// Comparing a day's rows is far cheaper than rendering them: a refetch with one change renders
// the one day that holds it.
function sameSection(a: SectionProps, b: SectionProps): boolean {
  if (
    a.dayKey !== b.dayKey ||
    a.tabKey !== b.tabKey ||
    a.select !== b.select ||
    a.keyNav !== b.keyNav ||
    a.focused !== b.focused ||
    a.rows.length !== b.rows.length
  ) {
    return false;
  }
  for (let i = 0; i < a.rows.length; i++) {
    const x = a.rows[i];
    const y = b.rows[i];
    if (x.key !== y.key || x.colour !== y.colour || !sameEvent(x.event, y.event)) return false;
  }
  return true;
}

const AgendaSection = memo(function AgendaSection({ dayKey, rows, tabKey, select, keyNav, focused }: SectionProps) {
  return (
    <section style={{ "--agenda-rows": rows.length } as CSSProperties}>
      <h3>{dayHeading(dayKey)}</h3>
      <ul>
        {rows.map((row) => (
          <AgendaRow
            key={row.key}
            event={row.event}
            colour={row.colour}
            current={row.key === tabKey}
            select={select}
            keyNav={keyNav}
            focused={focused}
          />
        ))}
      </ul>
    </section>
  );
}, sameSection);

const NAV_KEYS = new Set(["ArrowDown", "ArrowUp", "Home", "End", "PageDown", "PageUp"]);
const PAGE_ROWS = 10;

export function AgendaList({ events, calendars, onSelect }: AgendaListProps) {
  const sections = useGrouping(events);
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
  const timeColumn = useTimeColumn();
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
    <div className="agenda" ref={root} style={timeColumn.style}>
      {timeColumn.style === undefined ? (
        <div className="sizer" aria-hidden="true" ref={timeColumn.sizer}>
          {timeColumnLabels().map((label) => (
            <time key={label}>{label}</time>
          ))}
        </div>
      ) : null}
      {sections.map((s) => {
        let tabKey: string | null = null;
        const rows = s.events.map((ev): RowView => {
          const key = rowKey(ev.id);
          if (key === tabId) tabKey = key;
          return { key, event: ev, colour: dotColour(calendars, ev.calendar_id) };
        });
        return (
          <AgendaSection
            key={s.key}
            dayKey={s.key}
            rows={rows}
            tabKey={tabKey}
            select={select}
            keyNav={keyNav}
            focused={focused}
          />
        );
      })}
    </div>
  );
}
