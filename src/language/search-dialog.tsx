// The search dialog: the typed line is read by the query grammar 80 ms after
// the last change, the server is asked what the query needs, and the newest
// answer is shown. Read-only: it is handed the API client for its queries.
import { memo, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { useDialogFocus } from "../ui/modal-focus";
import { DialogFrame } from "../ui/dialog-frame";
import type { ApiClient } from "../data/api-client";
import type { Calendar, Event } from "../data/types";
import { AN_EVENT, UNTITLED, calendarChoices, recordsOf, textOf } from "../ui/record-guards";
import { findFreeSlots, type FreeSlot } from "./free-slot-finder";
import { parseQuery, type SearchQuery } from "./query-parser";

export interface SearchHit {
  type: "event" | "task";
  id: string;
  title: string;
  start_at?: string | null;
  due_at?: string | null;
  due_date?: string | null;
}

export type SearchResult =
  | { kind: "text"; hits: SearchHit[] }
  | { kind: "agenda"; label: string; events: Event[] }
  | { kind: "free"; label: string; slots: FreeSlot[] }
  | { kind: "error"; message: string };

export interface SearchOverlayProps {
  open: boolean;
  api: ApiClient;
  calendars: Calendar[];
  timeZone: string;
  onClose: () => void;
  onOpenEvent: (eventId: string) => void;
}

const SEARCH_DELAY_MS = 80;

/** How many free slots the dialog lists; the rest are counted in one "and N more" line. */
const SHOWN_SLOTS = 200;

/** The free-time label; a duration too large to write in minutes reads in words. */
function freeLabel(minutes: number, rangeLabel: string): string {
  const writable = Number.isFinite(minutes) && Math.abs(minutes) <= Number.MAX_SAFE_INTEGER;
  return writable ? `${minutes} min free · ${rangeLabel}` : `Longer than any free time · ${rangeLabel}`;
}

let countFormat: Intl.NumberFormat | undefined;
function moreSlotsLabel(count: number): string {
  countFormat ??= new Intl.NumberFormat();
  return `and ${countFormat.format(count)} more`;
}

function itemsOf(data: unknown): any[] {
  const items = (data as { items?: unknown } | null | undefined)?.items;
  return Array.isArray(items) ? items : [];
}

/** Asks the server what the query needs; rejects only when no answer arrives at all. */
export async function runSearch(api: ApiClient, query: SearchQuery, timeZone: string): Promise<SearchResult> {
  if (query.kind === "text" && query.range === null) {
    const r = await api.GET("/v1/search", { params: { query: { q: query.text, limit: 20 } } });
    return { kind: "text", hits: itemsOf(r.data) };
  }
  const range = query.range!;
  // Names that all failed to resolve leave no ids: then every calendar is searched.
  const ids = query.calendars?.ids ?? [];
  const params: Record<string, unknown> = { start: range.from, end: range.to };
  if (ids.length > 0) params.calendar_id = ids;
  const r = await api.GET("/v1/events", { params: { query: params } });
  if (r.data === undefined || r.data === null)
    return { kind: "error", message: `Search failed (${r.response.status})` };
  const items = itemsOf(r.data);
  if (query.kind === "free-slots") {
    return {
      kind: "free",
      label: freeLabel(query.durationMinutes, range.label),
      slots: findFreeSlots(items, range.from, range.to, query.durationMinutes, timeZone, query.window),
    };
  }
  // The words of the line are not used: the whole agenda of the range is listed.
  return { kind: "agenda", label: range.label, events: items };
}

let dayTimeFormat: Intl.DateTimeFormat | undefined;
let timeFormat: Intl.DateTimeFormat | undefined;

function formatted(format: Intl.DateTimeFormat, instant: string): string {
  if (typeof instant !== "string") return "";
  const at = new Date(instant);
  // An unreadable time is shown as sent rather than breaking the list.
  return Number.isNaN(at.getTime()) ? String(instant) : format.format(at);
}

/** An instant in the machine's zone and locale: short weekday and month, day, hour and minutes. */
export function slotTimeLabel(instant: string): string {
  dayTimeFormat ??= new Intl.DateTimeFormat(undefined, {
    weekday: "short",
    month: "short",
    day: "numeric",
    hour: "numeric",
    minute: "2-digit",
  });
  return formatted(dayTimeFormat, instant);
}

function clockLabel(instant: string): string {
  timeFormat ??= new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "2-digit" });
  return formatted(timeFormat, instant);
}

function hitTime(hit: SearchHit): string {
  if (hit.type === "event" && typeof hit.start_at === "string" && hit.start_at !== "")
    return slotTimeLabel(hit.start_at);
  if (typeof hit.due_at === "string" && hit.due_at !== "") return slotTimeLabel(hit.due_at);
  return typeof hit.due_date === "string" ? hit.due_date : "";
}

// A row that opens an event is a button inside its list item; Enter and Space act as a click.
function opener(id: string, onOpenEvent: (id: string) => void) {
  return {
    role: "button",
    onClick: () => onOpenEvent(id),
    onKeyDown: (e: KeyboardEvent<HTMLElement>) => {
      if (e.key !== "Enter" && e.key !== " ") return;
      e.preventDefault();
      onOpenEvent(id);
    },
  };
}

// Drawn apart from the field: each keystroke must not draw a large shown result again.
const Results = memo(function Results({
  result,
  onOpenEvent,
}: {
  result: SearchResult;
  onOpenEvent: (id: string) => void;
}) {
  switch (result.kind) {
    case "error":
      return <p className="warn">{result.message}</p>;
    case "text": {
      // A hit that is no record is skipped; one without a readable id opens nothing.
      const hits = recordsOf<SearchHit>(result.hits);
      return (
        <ul className="results">
          {hits.length === 0 ? <li className="mut">No matches.</li> : null}
          {hits.map((hit, i) => {
            const opens = hit.type === "event" && typeof hit.id === "string";
            return (
              <li key={`${i}:${textOf(hit.id)}`}>
                <div tabIndex={0} {...(opens ? opener(hit.id, onOpenEvent) : {})}>
                  <span className="tag">{textOf(hit.type)}</span>
                  <span className="title" dir="auto">
                    {textOf(hit.title, hit.type === "event" ? AN_EVENT : UNTITLED)}
                  </span>
                  <time>{hitTime(hit)}</time>
                </div>
              </li>
            );
          })}
        </ul>
      );
    }
    case "agenda": {
      const events = recordsOf<Event>(result.events);
      return (
        <ul className="results">
          <li className="mut">{result.label}</li>
          {events.length === 0 ? <li className="mut">Nothing.</li> : null}
          {events.map((event, i) => (
            <li key={`${i}:${textOf(event.id)}`}>
              <div tabIndex={0} {...(typeof event.id === "string" ? opener(event.id, onOpenEvent) : {})}>
                <span className="title" dir="auto">
                  {textOf(event.title, AN_EVENT)}
                </span>
                <time>{slotTimeLabel(event.start_at)}</time>
              </div>
            </li>
          ))}
        </ul>
      );
    }
    case "free":
      return (
        <ul className="results">
          <li className="mut">{result.label}</li>
          {result.slots.length === 0 ? <li className="mut">No free slot.</li> : null}
          {/* A bounded list: no query can make the page draw tens of thousands of rows. */}
          {result.slots.slice(0, SHOWN_SLOTS).map((slot) => (
            <li key={slot.start}>
              <span className="title">{`${slotTimeLabel(slot.start)} – ${clockLabel(slot.end)}`}</span>
            </li>
          ))}
          {result.slots.length > SHOWN_SLOTS ? (
            <li className="mut">{moreSlotsLabel(result.slots.length - SHOWN_SLOTS)}</li>
          ) : null}
        </ul>
      );
  }
});

export function SearchOverlay({ open, api, calendars, timeZone, onClose, onOpenEvent }: SearchOverlayProps) {
  const [text, setText] = useState("");
  const [result, setResult] = useState<SearchResult | null>(null);
  // Only the answer that belongs to the newest change may be shown.
  const counter = useRef(0);
  const field = useRef<HTMLInputElement>(null);
  const box = useRef<HTMLDivElement>(null);
  useDialogFocus(open, field, box);

  // Closing empties the field and drops the result, before anything renders closed.
  const [shownOpen, setShownOpen] = useState(open);
  if (shownOpen !== open) {
    setShownOpen(open);
    if (!open) {
      setText("");
      setResult(null);
    }
  }

  useEffect(() => {
    const line = text.trim();
    if (!open || line === "") {
      counter.current++;
      setResult(null);
      return;
    }
    const mine = ++counter.current;
    const timer = setTimeout(() => {
      let query: SearchQuery;
      try {
        query = parseQuery(line, {
          now: new Date().toISOString(),
          timeZone,
          calendars: calendarChoices(calendars),
        }).query;
      } catch {
        // A zone the engine refuses: nothing new is shown.
        return;
      }
      runSearch(api, query, timeZone).then(
        (answer) => {
          if (counter.current === mine) setResult(answer);
        },
        // No answer at all: the previous result stays.
        () => {},
      );
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [text, open, api, calendars, timeZone]);

  if (!open) return null;
  return (
    <DialogFrame label="Search" onClose={onClose} box={box}>
      <input
        ref={field}
        value={text}
        placeholder="Search · what's on @Kids this week · find 1h free on Family+Work Thursday"
        onChange={(e) => setText(e.target.value)}
      />
      {result !== null ? <Results result={result} onOpenEvent={onOpenEvent} /> : null}
    </DialogFrame>
  );
}
