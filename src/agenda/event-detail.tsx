import { useEffect, useImperativeHandle, useLayoutEffect, useRef, useState, type KeyboardEvent, type Ref } from "react";
import type { Dependency, Event, NagPreset, SeriesScope, Task } from "../data/types";
import type { ActionResult, AttachInput, EventEdit } from "../data/entity-actions";
import { dateText, dateTimeText, durationLabel } from "../ui/date-text";
import { localInputToUtc, toLocalInputValue } from "../ui/time-inputs";
import { errorText } from "../ui/failure-text";
import { lookup, type IdIndex } from "./record-index";
import { AN_EVENT, UNTITLED, isRecord, keyOf, recordsOf, textOf } from "../ui/record-guards";

// Times in an edit are null when the form's value cannot be read; the server's answer decides then.
export type { ActionResult, AttachInput, EventEdit };
// The panel's label and input helpers, shared with other views, live with the shared view code.
export { durationLabel, eventTimeLabel } from "../ui/date-text";
export { localInputToUtc, toLocalInputValue } from "../ui/time-inputs";

export const leadTimeChoices: ReadonlyArray<{ value: string; label: string }> = [
  { value: "P1D", label: "1 day" },
  { value: "P3D", label: "3 days" },
  { value: "P7D", label: "1 week" },
  { value: "P14D", label: "2 weeks" },
  { value: "P30D", label: "30 days" },
];

const DEFAULT_LEAD_TIME = "P7D";

export interface EventDetailPanelProps {
  event: Event;
  timeZone: string;
  writeIssue: string | null | undefined;
  deps: Dependency[];
  tasks: IdIndex<Task>;
  onClose: () => void;
  onEdit: (edit: EventEdit, scope: SeriesScope) => Promise<ActionResult>;
  onDelete: (scope: SeriesScope) => Promise<ActionResult>;
  onNotes: (notes: string) => Promise<ActionResult>;
  /** Resolves with the write's result; a failure puts the title back and shows why. */
  onAttach: (input: AttachInput) => Promise<ActionResult | void> | void;
  /** What the frame asks before it closes the panel, so that nothing typed goes unnoticed. */
  guard?: Ref<PanelGuard>;
}

/** One typed value of the panel, as shown to the user: its field's label and the text. */
export interface TypedValue {
  label: string;
  value: string;
}

/** What the frame may ask of an open panel. */
export interface PanelGuard {
  /**
   * The open edit form's values that differ from the event, and a task title typed and not attached,
   * or null when closing loses nothing typed.
   */
  unsaved(): TypedValue[] | null;
  /** Notes typed and not yet sent, or null; the panel is closing, so it sends nothing more itself. */
  takeUnsentNotes(): string | null;
  /** Notes typed and not yet sent, or null, asked without closing the panel. */
  unsentNotes(): string | null;
  /** Notes typed in this panel, sent or not (they go with a deleted event), or null. */
  typedNotes(): string | null;
  /** The focus goes back to the form field it was last in (the title, else the task title, when none). */
  refocus(): void;
}

/** One panel per event id: selecting another event starts a new panel from scratch. */
export function EventDetailPanel(props: EventDetailPanelProps) {
  if (!isRecord(props.event)) return null;
  return <Panel key={keyOf(props.event.id, 0)} {...props} />;
}

interface Form {
  title: string;
  location: string | null | undefined;
  start: string;
  end: string;
}

// An all-day event shows its day and no time.
function whenText(event: Event): string {
  if (event.all_day === true) {
    return typeof event.start_date === "string" && event.start_date !== ""
      ? dateText(event.start_date)
      : dateText(event.start_at);
  }
  return dateTimeText(event.start_at);
}

// The notes of the event's overlay; a missing overlay, or notes that are no text, read as none.
function savedNotes(event: Event): string {
  const overlay: unknown = event.overlay;
  return isRecord(overlay) ? textOf(overlay.notes) : "";
}

const ATTACH_REFUSED = "Task not attached: ";

const FORM_LABELS: ReadonlyArray<[keyof Form, string]> = [
  ["title", "Title"],
  ["location", "Location"],
  ["start", "Starts"],
  ["end", "Ends"],
];

/** The form as the event fills it, in the panel's zone. */
function formOf(event: Event, zone: string): Form {
  return {
    title: textOf(event.title),
    location: event.location,
    start: toLocalInputValue(event.start_at, zone),
    end: toLocalInputValue(event.end_at, zone),
  };
}

/**
 * The form's values that differ both from what the form was filled with and from the event as it
 * stands now: a value the user never touched, or one the event has meanwhile taken, is no loss.
 */
function typedValues(form: Form, filled: Form, event: Form, allDay: boolean): TypedValue[] {
  const out: TypedValue[] = [];
  for (const [key, label] of FORM_LABELS) {
    if (allDay && (key === "start" || key === "end")) continue;
    const value = textOf(form[key]);
    if (value === textOf(filled[key]) || value === textOf(event[key])) continue;
    out.push({ label, value: key === "start" || key === "end" ? value.replace("T", " ") : value });
  }
  return out;
}

function Panel(props: EventDetailPanelProps) {
  const { event, deps, tasks, onClose } = props;
  const writeIssue = textOf(props.writeIssue);
  // The zone handed at opening is the one the form is filled in and read back in.
  const [zone] = useState(props.timeZone);
  const [editing, setEditing] = useState(false);
  const [form, setForm] = useState<Form>(() => formOf(event, zone));
  // What the form was last filled with or saved as: a value equal to it was not typed.
  const filled = useRef<Form>(form);
  const [scope, setScope] = useState<SeriesScope>(event.series_id ? "this" : "all");
  const [notes, setNotes] = useState<string>(() => savedNotes(event));
  const [message, setMessage] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [attachTitle, setAttachTitleState] = useState("");
  // The field as it stands between renders, for a failure that comes in from an answer.
  const attachField = useRef("");
  const setAttachTitle = (value: string) => {
    attachField.current = value;
    setAttachTitleState(value);
  };
  const [leadTime, setLeadTime] = useState(DEFAULT_LEAD_TIME);
  const [nag, setNag] = useState<NagPreset>("default");

  // Results that come back after this panel is gone change nothing.
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const latest = useRef(props);
  latest.current = props;

  // Opening moves the focus into the panel, onto its heading.
  const heading = useRef<HTMLHeadingElement>(null);
  useEffect(() => {
    heading.current?.focus();
  }, []);

  // After an action whose control goes away, the focus goes to the one acted on next.
  const titleField = useRef<HTMLInputElement>(null);
  const editButton = useRef<HTMLButtonElement>(null);
  const deleteButton = useRef<HTMLButtonElement>(null);
  const confirmButton = useRef<HTMLButtonElement>(null);
  const focusNext = useRef<HTMLElement | null | (() => HTMLElement | null)>(null);
  const attachInput = useRef<HTMLInputElement>(null);
  const aside = useRef<HTMLElement>(null);
  // The field the focus was last in, for "Keep editing" to go back to.
  const lastFocus = useRef<HTMLElement | null>(null);
  useLayoutEffect(() => {
    const target = focusNext.current;
    if (target === null) return;
    focusNext.current = null;
    const el = typeof target === "function" ? target() : target;
    // A text field takes the focus with the caret after its text, as if clicked there.
    if (el instanceof HTMLInputElement && el.type === "text") el.setSelectionRange(el.value.length, el.value.length);
    // Only when the focus was dropped with the control that had it, not put somewhere meanwhile.
    const active = document.activeElement;
    if (el && (active === null || active === document.body)) el.focus();
  });
  const thenFocus = (target: () => HTMLElement | null) => {
    focusNext.current = target;
  };

  // A message line that comes in above the focused field pushes it down: keep that field in view.
  useLayoutEffect(() => {
    if (message === null) return;
    const active = document.activeElement;
    if (active instanceof HTMLElement && active !== aside.current && aside.current?.contains(active))
      active.scrollIntoView?.({ block: "nearest" });
  }, [message]);

  // Notes sent and not yet come back in the event: not sent a second time on closing.
  const sentNotes = useRef<string | null>(null);
  const closing = useRef(false);
  const openedNotes = useRef(notes);
  const latestState = useRef({ editing, form, notes });
  latestState.current = { editing, form, notes };
  const unsentNotes = () => {
    const text = latestState.current.notes;
    return text === savedNotes(latest.current.event) || text === sentNotes.current ? null : text;
  };
  useImperativeHandle(
    props.guard,
    () => ({
      unsaved() {
        const { editing: open, form: f } = latestState.current;
        const current = latest.current.event;
        const typed = open ? typedValues(f, filled.current, formOf(current, zone), current.all_day === true) : [];
        // A task title typed and not attached yet is typed work too.
        const task = attachField.current;
        if (task.trim() !== "") typed.push({ label: "Task title", value: task });
        return typed.length > 0 ? typed : null;
      },
      takeUnsentNotes() {
        closing.current = true;
        return unsentNotes();
      },
      unsentNotes,
      typedNotes() {
        const text = latestState.current.notes;
        return text === openedNotes.current ? null : text;
      },
      refocus() {
        const el = lastFocus.current;
        if (el && el.isConnected) el.focus();
        else (titleField.current ?? attachInput.current)?.focus();
      },
    }),
    [zone],
  );

  const recurring = Boolean(event.series_id || event.recurrence);
  const allDay = event.all_day === true;

  function settle(result: Promise<ActionResult>, onOk: () => void, onFail?: () => void) {
    Promise.resolve(result).then(
      (r) => {
        if (!alive.current) return;
        if (r && r.ok) {
          setMessage(null);
          onOk();
        } else {
          setMessage(r && !r.ok ? r.message : "Request failed");
          onFail?.();
        }
      },
      (err) => {
        if (!alive.current) return;
        setMessage(errorText(err, "Request failed"));
        onFail?.();
      },
    );
  }

  function save() {
    // An event without a location still sends the field, as null, so the edit names it.
    const edit: EventEdit = { title: form.title, location: form.location ?? null };
    if (!allDay) {
      edit.start_at = localInputToUtc(form.start, zone);
      edit.end_at = localInputToUtc(form.end, zone);
    }
    const saved = form;
    settle(latest.current.onEdit(edit, scope), () => {
      filled.current = saved;
      // Typed on while the answer was out: the form stays open with the later values.
      const now = latestState.current.form;
      if (FORM_LABELS.some(([key]) => textOf(now[key]) !== textOf(saved[key]))) return;
      thenFocus(() => editButton.current);
      setEditing(false);
    });
  }

  function confirmDelete() {
    settle(latest.current.onDelete(recurring ? scope : "this"), () => latest.current.onClose());
  }

  function notesBlur() {
    const saved = savedNotes(event);
    // The focus leaving with the panel: the frame has taken the notes already.
    if (notes === saved || closing.current) return;
    sentNotes.current = notes;
    const sent = notes;
    // A refused text counts as unsent again: closing the panel then sends it once more (and a
    // second refusal keeps it in the frame's line) instead of it going with the panel.
    settle(
      latest.current.onNotes(notes),
      () => {},
      () => {
        if (sentNotes.current === sent) sentNotes.current = null;
      },
    );
  }

  function attach() {
    const title = attachTitle.trim();
    if (title === "") return;
    const r = latest.current.onAttach({ anchorEventId: event.id, title, leadTime, nag });
    // Success shows as a new dependency in the list; a failure gives the title back.
    setAttachTitle("");
    Promise.resolve(r).then(
      (result) => {
        if (result && result.ok === false) attachRefused(title, result.message);
        // An attach that went through clears the line of one refused before.
        else if (alive.current) setMessage((m) => (m?.startsWith(ATTACH_REFUSED) ? null : m));
      },
      (err) => attachRefused(title, errorText(err, "Request failed")),
    );
  }

  function attachRefused(title: string, reason: string) {
    if (!alive.current) return;
    // A title typed meanwhile stays; the refused one is then named in the message.
    const putBack = attachField.current.trim() === "";
    if (putBack) setAttachTitle(title);
    setMessage(`${ATTACH_REFUSED}${reason}` + (putBack ? "" : ` — “${title}”`));
  }

  function changeStart(value: string) {
    setForm((f) => {
      const next = localInputToUtc(value, zone);
      const prev = localInputToUtc(f.start, zone);
      const diff = next !== null && prev !== null ? Date.parse(next) - Date.parse(prev) : NaN;
      const oldEnd = localInputToUtc(f.end, zone);
      let end = f.end;
      if (Number.isFinite(diff) && oldEnd !== null) {
        end = toLocalInputValue(new Date(Date.parse(oldEnd) + diff).toISOString(), zone);
      }
      return { ...f, start: value, end };
    });
  }

  const scopeSelect = (label: string, allText: string) => (
    <select aria-label={label} value={scope} onChange={(e) => setScope(e.target.value as SeriesScope)}>
      <option value="this">This event only</option>
      <option value="following">This and following</option>
      <option value="all">{allText}</option>
    </select>
  );

  const shownDeps = recordsOf<Dependency>(deps).filter((d) => d.state !== "dismissed");
  const failed = event.push_state === "failed" || writeIssue !== "";
  const location = textOf(event.location);

  return (
    <aside
      ref={aside}
      className="detail"
      aria-label="Event detail"
      // A click on the panel's blank space keeps the focus in the panel (Escape still closes it)
      // rather than dropping it on the page.
      tabIndex={-1}
      onFocus={(e) => {
        // A field of the edit form or of the attach form, not the close button that asked.
        if (e.target.closest(".attach")) lastFocus.current = e.target;
      }}
      onKeyDown={(e) => {
        if (e.key === "Escape" && !e.defaultPrevented) {
          e.preventDefault();
          onClose();
        }
      }}
    >
      {/* The close button has a place of its own in the head: nothing lies under it. */}
      <div className="head">
        <button type="button" className="close" aria-label="Close" onClick={() => onClose()}>
          ×
        </button>
        {!editing ? (
          <h2 ref={heading} tabIndex={-1} dir="auto">
            {textOf(event.title, AN_EVENT)}
          </h2>
        ) : null}
      </div>
      {!editing ? (
        <>
          <p className="mut">
            {whenText(event)}
            {location ? " · " + location : ""}
          </p>
          {event.push_state === "pending" ? <p className="mut">Syncing to the calendar…</p> : null}
          {failed ? (
            <p className="warn">
              {"Couldn't save to the calendar provider" +
                (writeIssue ? ": " + writeIssue : ".") +
                " See Accounts to retry."}
            </p>
          ) : null}
          <div className="row">
            <button
              type="button"
              ref={editButton}
              onClick={() => {
                thenFocus(() => titleField.current);
                setEditing(true);
              }}
            >
              Edit
            </button>
            {confirming ? (
              <>
                {recurring ? scopeSelect("Delete scope", "All events") : null}
                <button type="button" className="danger" ref={confirmButton} onClick={confirmDelete}>
                  Confirm delete
                </button>
                <button
                  type="button"
                  onClick={() => {
                    thenFocus(() => deleteButton.current);
                    setConfirming(false);
                  }}
                >
                  Cancel
                </button>
              </>
            ) : (
              <button
                type="button"
                ref={deleteButton}
                onClick={() => {
                  thenFocus(() => confirmButton.current);
                  setConfirming(true);
                }}
              >
                Delete
              </button>
            )}
          </div>
        </>
      ) : (
        <div className="attach">
          <input
            ref={titleField}
            type="text"
            aria-label="Event title"
            value={form.title}
            onChange={(e) => {
              const title = e.target.value;
              setForm((f) => ({ ...f, title }));
            }}
          />
          <input
            type="text"
            aria-label="Location"
            placeholder="Location"
            value={textOf(form.location)}
            onChange={(e) => {
              const location = e.target.value;
              setForm((f) => ({ ...f, location }));
            }}
          />
          {!allDay ? (
            <>
              <input
                type="datetime-local"
                aria-label="Starts"
                value={form.start}
                onChange={(e) => changeStart(e.target.value)}
              />
              <input
                type="datetime-local"
                aria-label="Ends"
                value={form.end}
                onChange={(e) => {
                  const end = e.target.value;
                  setForm((f) => ({ ...f, end }));
                }}
              />
            </>
          ) : null}
          {recurring ? scopeSelect("Apply to", "All events in the series") : null}
          <div className="row">
            <button type="button" disabled={form.title.trim() === ""} onClick={save}>
              Save
            </button>
            <button
              type="button"
              onClick={() => {
                thenFocus(() => editButton.current);
                setEditing(false);
              }}
            >
              Cancel
            </button>
          </div>
        </div>
      )}
      {message !== null ? (
        <p className="warn" role="alert">
          {message}
        </p>
      ) : null}
      <h3>Notes (Rizori only)</h3>
      <textarea
        rows={3}
        aria-label="Notes"
        value={notes}
        onChange={(e) => setNotes(e.target.value)}
        onBlur={notesBlur}
      />
      <h3>Depends on this</h3>
      <ul className="deplist">
        {shownDeps.length === 0 ? (
          <li className="mut">Nothing attached.</li>
        ) : (
          shownDeps.map((d, i) => {
            const task: unknown =
              typeof d.dependent_task_id === "string" ? lookup(tasks, d.dependent_task_id) : undefined;
            return (
              <li key={keyOf(d.id, i)}>
                <span dir="auto">{isRecord(task) ? textOf(task.title, UNTITLED) : "…"}</span>
                <span className="mut">
                  {durationLabel(d.lead_time) +
                    " before" +
                    (typeof d.deadline === "string" && d.deadline ? " · due " + dateText(d.deadline) : "")}
                </span>
              </li>
            );
          })
        )}
      </ul>
      <h3>Attach a task</h3>
      <div className="attach">
        <input
          ref={attachInput}
          type="text"
          aria-label="Task title"
          placeholder="Request PTO"
          value={attachTitle}
          onChange={(e) => setAttachTitle(e.target.value)}
          onKeyDown={(e: KeyboardEvent<HTMLInputElement>) => {
            if (e.key === "Enter") {
              e.preventDefault();
              attach();
            }
          }}
        />
        <select aria-label="Lead time" value={leadTime} onChange={(e) => setLeadTime(e.target.value)}>
          {leadTimeChoices.map((c) => (
            <option key={c.value} value={c.value}>
              {c.label + " before"}
            </option>
          ))}
        </select>
        <select aria-label="Nag" value={nag} onChange={(e) => setNag(e.target.value as NagPreset)}>
          <option value="default">Default nags</option>
          <option value="daily-until-done">Daily until done</option>
        </select>
        <button type="button" onClick={attach}>
          Attach
        </button>
      </div>
    </aside>
  );
}
