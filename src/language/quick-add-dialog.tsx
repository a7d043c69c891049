// The quick-add dialog: every change of the line is previewed with the local
// grammar; Enter hands the trimmed line to the frame, which sends it. The
// preview is only a preview: the server parses the committed text itself.
import { useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type Ref } from "react";
import { eventTimeLabel } from "../ui/date-text";
import { useDialogFocus } from "../ui/modal-focus";
import { DialogFrame } from "../ui/dialog-frame";
import { calendarChoices, isRecord } from "../ui/record-guards";
import type { Calendar } from "../data/types";
import { parseQuickAdd, type QuickAddParse } from "./quick-add-parser";

export interface QuickAddPreview {
  parse: QuickAddParse;
  calendar: Calendar | null;
  warnings: string[];
}

export interface QuickAddOverlayProps {
  open: boolean;
  calendars: Calendar[];
  timeZone: string;
  onClose: () => void;
  onCommit: (text: string) => void;
  ref?: Ref<QuickAddHandle>;
}

/** What the frame may ask of the dialog once a committed line was refused. */
export interface QuickAddHandle {
  /** Puts the line back into the field unless a new line has been typed there; answers whether it did. */
  restore(line: string): boolean;
  /** Whether the field holds a line not yet added (kept while the dialog is closed). */
  typed(): boolean;
}

const QUICK_ADD_PLACEHOLDER = 'dentist next Tue 3pm @Family  ·  Request PTO before "Doctor"';

// A pasted page of text is still kept and sent whole; only its start is previewed, so that
// the field keeps up with typing whatever it holds.
export const PREVIEW_LIMIT = 2000;
export const PARTLY_PREVIEWED = "Only the first 2,000 characters are previewed; Enter adds the whole line.";

/** The line up to the preview limit, not splitting a character made of two code units. */
function previewedPart(text: string): string {
  if (text.length <= PREVIEW_LIMIT) return text;
  const last = text.charCodeAt(PREVIEW_LIMIT - 1);
  return text.slice(0, last >= 0xd800 && last <= 0xdbff ? PREVIEW_LIMIT - 1 : PREVIEW_LIMIT);
}

/** The grammar's reading of the line (untrimmed; its start when long), with the warnings the dialog shows. */
export function previewQuickAdd(
  text: string,
  calendars: readonly Calendar[],
  now: string,
  timeZone: string,
): QuickAddPreview {
  const part = previewedPart(text);
  const parse = parseQuickAdd(part, {
    now,
    timeZone,
    calendars: calendarChoices(calendars),
  });
  const warnings = part.length < text.length ? [PARTLY_PREVIEWED] : [];
  // Unknown names are reworded for people; ambiguity keeps the grammar's line as well.
  for (const w of parse.warnings) if (!w.startsWith("unknown-calendar")) warnings.push(w);
  const refs = parse.calendarRefs;
  if (refs !== null) {
    for (const name of refs.unresolved) warnings.push("No calendar named @" + name);
    for (const { name } of refs.ambiguous) warnings.push("@" + name + " is ambiguous");
  }
  // Names of a placement phrase ("after my last meeting on @X") get the same readable line.
  for (const name of parse.placement?.calendars?.unresolved ?? []) warnings.push("No calendar named @" + name);
  const calendar =
    parse.calendarId === null ? null : (calendars.find((c) => isRecord(c) && c.id === parse.calendarId) ?? null);
  return { parse, calendar, warnings };
}

const LINE_BREAKS = /\r\n?|\n/g;

/** The field's text with its line breaks read as blanks; the caret stays where it was. */
function oneLine(field: HTMLTextAreaElement): string {
  const value = field.value;
  if (!value.includes("\n") && !value.includes("\r")) return value;
  const { selectionStart, selectionEnd } = field;
  const at = (end: number) => value.slice(0, end).replace(LINE_BREAKS, " ").length;
  const line = value.replace(LINE_BREAKS, " ");
  // Written back here, so that React finds the field already showing its state.
  field.value = line;
  field.setSelectionRange(at(selectionStart), at(selectionEnd));
  return line;
}

interface ShownPreview {
  preview: QuickAddPreview;
  /** The machine's year when the preview was made; a due date in another one shows its year. */
  thisYear: number;
}

function safePreview(text: string, calendars: readonly Calendar[], timeZone: string): ShownPreview | null {
  if (text.trim() === "") return null;
  try {
    const now = new Date();
    return { preview: previewQuickAdd(text, calendars, now.toISOString(), timeZone), thisYear: now.getFullYear() };
  } catch {
    // Only a zone the engine refuses gets here; the dialog stays usable without a preview.
    return null;
  }
}

function Preview({ shown }: { shown: ShownPreview }) {
  const { parse, calendar, warnings } = shown.preview;
  // A preview taller than the box scrolls; it is then a Tab stop, so the keyboard can scroll it too.
  // Told by a resize observer, after the browser's own layout: measured at each keystroke instead,
  // it cost a layout of its own and doubled the keystroke's time on long lines.
  const list = useRef<HTMLDListElement>(null);
  const [scrolls, setScrolls] = useState(false);
  const rows = `${calendar !== null} ${parse.recurrence !== null} ${warnings.length}`;
  useLayoutEffect(() => {
    const el = list.current;
    if (el === null || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setScrolls(el.scrollHeight > el.clientHeight));
    // The list's own box stops growing at the box's edge; its rows go on growing past it.
    observer.observe(el);
    for (const row of el.children) observer.observe(row);
    return () => observer.disconnect();
  }, [rows]);
  return (
    <dl className="qa-preview" ref={list} tabIndex={scrolls ? 0 : undefined}>
      <dt>Title</dt>
      <dd dir="auto">{parse.title === "" ? "—" : parse.title}</dd>
      <dt>Due</dt>
      <dd>{eventTimeLabel(parse.due, shown.thisYear)}</dd>
      {calendar !== null ? (
        <>
          <dt>Calendar</dt>
          <dd>{calendar.name}</dd>
        </>
      ) : null}
      {parse.recurrence !== null ? (
        <>
          <dt>Repeats</dt>
          <dd>{parse.rrule ?? "after completion"}</dd>
        </>
      ) : null}
      {warnings.map((w, i) => (
        <dd key={i} className="warn">
          {w}
        </dd>
      ))}
    </dl>
  );
}

export function QuickAddOverlay({ open, calendars, timeZone, onClose, onCommit, ref }: QuickAddOverlayProps) {
  // Survives closing: the line is still there when the dialog opens again.
  const [text, setTextState] = useState("");
  // The field as it stands between renders, for a restore that comes in from an answer.
  const current = useRef(text);
  const setText = (value: string) => {
    current.current = value;
    setTextState(value);
  };
  useImperativeHandle(
    ref,
    () => ({
      typed: () => current.current.trim() !== "",
      restore(line: string) {
        if (current.current.trim() !== "") return false;
        setText(line);
        return true;
      },
    }),
    [],
  );
  const field = useRef<HTMLTextAreaElement>(null);
  const box = useRef<HTMLDivElement>(null);
  useDialogFocus(open, field, box);
  // Typing goes on at the end of a line kept from before, as it would in a one-line field; a long
  // kept line shows its last row, where the caret is, not its first.
  useLayoutEffect(() => {
    const el = field.current;
    if (!open || el === null) return;
    el.setSelectionRange(el.value.length, el.value.length);
    el.scrollTop = el.scrollHeight;
  }, [open]);
  // Renewed when the line, the calendars or the zone change, not as time passes.
  const shown = useMemo(() => safePreview(text, calendars, timeZone), [text, calendars, timeZone]);

  if (!open) return null;
  return (
    <DialogFrame label="Quick add" onClose={onClose} box={box}>
      {/* One wrapping row rather than an input: a text field in the desktop web view keeps only the
          first half megabyte of a paste, and answers each keystroke slowly long before that. */}
      <textarea
        ref={field}
        rows={1}
        value={text}
        placeholder={QUICK_ADD_PLACEHOLDER}
        onChange={(e) => setText(oneLine(e.target))}
        onKeyDown={(e) => {
          // Enter that confirms an input-method composition is not a commit.
          if (e.key !== "Enter" || e.nativeEvent.isComposing) return;
          // With or without Shift, Enter never breaks the line.
          e.preventDefault();
          const line = text.trim();
          if (line === "") return;
          setText("");
          onClose();
          onCommit(line);
        }}
      />
      {shown !== null ? <Preview shown={shown} /> : null}
    </DialogFrame>
  );
}
