import { memo, useId, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useFormGuard, type FormGuardSlot } from "../ui/form-guard";
import { durationLabel } from "../ui/date-text";
import type { TriggerRuleDraft } from "../data/entity-actions";
import { isRecord, keyOf, recordsOf, scalarText } from "../ui/record-guards";
import { keepFocusNear } from "../ui/row-focus";
import type { Calendar, NagPreset, RuleTestMatch, TriggerRule } from "../data/types";

export interface TriggerRulesEditorProps {
  rules: TriggerRule[];
  calendars: Calendar[];
  onCreate: (draft: TriggerRuleDraft) => Promise<boolean>;
  onToggle: (rule: TriggerRule, active: boolean) => void;
  onDelete: (rule: TriggerRule) => void;
  onTest: (draft: TriggerRuleDraft) => Promise<RuleTestMatch[] | null>;
  /** Where the frame's leave guard reads whether the form holds typed text. */
  guard?: FormGuardSlot;
}

export const emptyRuleDraft: Readonly<TriggerRuleDraft> = Object.freeze({
  name: "",
  keywords: [],
  calendarIds: [],
  taskTitle: "",
  leadTime: "P14D",
  nag: "default",
  applyToExisting: false,
});

export const ruleLeadTimes: readonly string[] = ["P1D", "P3D", "P7D", "P14D", "P30D"];

const nagChoices: ReadonlyArray<{ value: NagPreset; label: string }> = [
  { value: "default", label: "Default nags" },
  { value: "daily-until-done", label: "Daily until done" },
];

const PREVIEW_FAILED = "The server could not preview this rule.";
export const SAVE_FAILED = "The server could not save this rule.";

/** Keywords as typed: split at commas, trimmed, empty ones dropped; case and repeats stay. */
export function parseKeywords(text: string): string[] {
  return text
    .split(",")
    .map((k) => k.trim())
    .filter((k) => k !== "");
}

/** The record handed to the callbacks, made afresh from the form and the keywords text. */
export function makeRuleDraft(form: TriggerRuleDraft, keywordsText: string): TriggerRuleDraft {
  return {
    ...form,
    name: form.name !== "" ? form.name : form.taskTitle,
    keywords: parseKeywords(keywordsText),
    calendarIds: [...form.calendarIds],
  };
}

/** The form after `sent` was stored: each field still as sent starts afresh, a changed one stays. */
function emptiedOfSent(form: TriggerRuleDraft, sent: TriggerRuleDraft): TriggerRuleDraft {
  const next: TriggerRuleDraft = { ...emptyRuleDraft, calendarIds: [] };
  for (const key of Object.keys(next) as (keyof TriggerRuleDraft)[])
    if (form[key] !== sent[key]) (next as Record<keyof TriggerRuleDraft, unknown>)[key] = form[key];
  return next;
}

export function isRuleDraftComplete(draft: TriggerRuleDraft): boolean {
  return draft.keywords.length > 0 && draft.taskTitle.trim() !== "";
}

const texts = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);
// Texts as written, plain numbers as their digits; an object or list has nothing to show.
const text = (value: unknown): string => scalarText(value);

/** A rule's keywords, read defensively: a feed record may lack its match. */
function ruleKeywords(rule: TriggerRule): string {
  const keywords = isRecord(rule.match) ? rule.match.keywords : undefined;
  // Only a missing list gets the fallback; an empty one reads as its empty join.
  return Array.isArray(keywords) ? keywords.map(text).join(", ") : "(no keywords)";
}

function ruleTasks(rule: TriggerRule): string {
  if (!Array.isArray(rule.tasks)) return "→ (no tasks)";
  const tasks = rule.tasks.map((t: unknown) => {
    const template = (t && typeof t === "object" ? t : {}) as { title?: unknown; lead_time?: unknown };
    const title = text(template.title);
    const lead = template.lead_time;
    return typeof lead === "string" && lead !== "" ? `${title} (${durationLabel(lead)} before)` : title;
  });
  return "→ " + tasks.join("; ");
}

/** Calendars by id, the first of an id winning: one lookup per rule's calendar, not a scan. */
export function calendarsById(calendars: readonly Calendar[]): Map<unknown, Calendar> {
  const index = new Map<unknown, Calendar>();
  for (const c of recordsOf<Calendar>(calendars)) if (!index.has(c.id)) index.set(c.id, c);
  return index;
}

export function ruleCalendars(rule: TriggerRule, calendars: ReadonlyMap<unknown, Calendar>): string {
  const ids = texts(rule.calendar_ids).map(text);
  if (ids.length === 0) return "all calendars";
  return ids
    .map((id) => {
      const name = calendars.get(id)?.name;
      return typeof name === "string" ? name : id;
    })
    .join(", ");
}

function matchTasks(match: RuleTestMatch): string {
  return texts(match?.would_create)
    .map((item) => {
      const it = (item && typeof item === "object" ? item : {}) as { title?: unknown; already_exists?: unknown };
      return text(it.title) + (it.already_exists === true ? " (exists)" : "");
    })
    .join("; ");
}

interface RuleLinesProps {
  rules: TriggerRule[];
  calendars: ReadonlyMap<unknown, Calendar>;
  onToggle: (rule: TriggerRule, active: boolean) => void;
  onDelete: (rule: TriggerRule) => void;
}

// The stored rules and the preview are drawn apart from the form: a keystroke there must not draw
// every rule or every previewed match again.
const RuleLines = memo(function RuleLines({ rules, calendars, onToggle, onDelete }: RuleLinesProps) {
  return (
    <ul className="rules">
      {rules.length === 0 && <li className="mut">No rules yet.</li>}
      {rules.map((rule, i) => {
        const name = text(rule.name);
        return (
          <li key={keyOf(rule.id, i)}>
            <input
              type="checkbox"
              aria-label={"Active " + name}
              checked={rule.active === true}
              onChange={(e) => onToggle(rule, e.target.checked)}
            />
            <span className="title" dir="auto">
              {ruleKeywords(rule)}
            </span>
            <span className="mut">{ruleTasks(rule)}</span>
            <span className="mut">{ruleCalendars(rule, calendars)}</span>
            <button
              type="button"
              aria-label={"Delete " + name}
              onClick={(e) => {
                keepFocusNear(e.currentTarget);
                onDelete(rule);
              }}
            >
              Delete
            </button>
          </li>
        );
      })}
    </ul>
  );
});

const PreviewList = memo(function PreviewList({ preview }: { preview: RuleTestMatch[] }) {
  return (
    <ul className="results" aria-label="Preview">
      {preview.length === 0 && <li className="mut">No upcoming events match.</li>}
      {preview.map((match, i) => (
        <li key={i}>
          <span className="title" dir="auto">
            {text(match?.event?.title)}
          </span>
          <span className="mut">{matchTasks(match)}</span>
        </li>
      ))}
    </ul>
  );
});

export function TriggerRulesEditor({
  rules: givenRules,
  calendars: givenCalendars,
  onCreate,
  onToggle,
  onDelete,
  onTest,
  guard,
}: TriggerRulesEditorProps) {
  // A rule or calendar record that is no object (an upsert with no data) is skipped.
  const rules = useMemo(() => recordsOf<TriggerRule>(givenRules), [givenRules]);
  const calendars = useMemo(() => recordsOf<Calendar>(givenCalendars), [givenCalendars]);
  const calendarIndex = useMemo(() => calendarsById(calendars), [calendars]);
  const [form, setForm] = useState<TriggerRuleDraft>(() => ({ ...emptyRuleDraft, calendarIds: [] }));
  const [keywordsText, setKeywordsText] = useState("");
  const [preview, setPreview] = useState<RuleTestMatch[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const creatingRef = useRef(false);
  // The lists and switches are choices; the text fields are what leaving would throw away.
  useFormGuard(guard, () => [keywordsText, form.name, form.taskTitle].some((text) => text.trim() !== ""));
  const ids = { keywords: useId(), task: useId(), lead: useId(), nag: useId() };
  // "Create rule" is disabled while its request is out and, once the rule is stored, by the
  // emptied form, which drops the focus: a stored rule hands it to the keywords field, ready for
  // the next one; a refused one back to the button.
  const keywordsField = useRef<HTMLInputElement>(null);
  const createButton = useRef<HTMLButtonElement>(null);
  const refocus = useRef<"keywords" | "create" | null>(null);
  useLayoutEffect(() => {
    const next = refocus.current;
    if (next === null) return;
    refocus.current = null;
    const active = document.activeElement;
    if (active !== null && active !== document.body && !(active instanceof HTMLButtonElement && active.disabled))
      return;
    const button = createButton.current;
    (next === "create" && button && !button.disabled ? button : keywordsField.current)?.focus();
  });

  const draft = makeRuleDraft(form, keywordsText);
  const complete = isRuleDraftComplete(draft);
  const set = <K extends keyof TriggerRuleDraft>(key: K, value: TriggerRuleDraft[K]) =>
    setForm((f) => ({ ...f, [key]: value }));

  async function test() {
    const sent = makeRuleDraft(form, keywordsText);
    if (!isRuleDraftComplete(sent)) return;
    setError(null);
    let matches: RuleTestMatch[] | null;
    try {
      matches = await onTest(sent);
    } catch {
      return; // no answer at all: nothing changes
    }
    if (Array.isArray(matches)) setPreview(matches);
    else setError(PREVIEW_FAILED);
  }

  async function create() {
    const sentForm = form;
    const sentKeywords = keywordsText;
    const sent = makeRuleDraft(form, keywordsText);
    // A second press while the first is out would store the rule twice.
    if (creatingRef.current || !isRuleDraftComplete(sent)) return;
    creatingRef.current = true;
    setCreating(true);
    setError(null);
    let stored = false;
    try {
      stored = (await onCreate(sent)) === true;
    } catch {
      stored = false;
    } finally {
      creatingRef.current = false;
      setCreating(false);
    }
    refocus.current = stored ? "keywords" : "create";
    if (stored) {
      // What was typed while the request was out is a next rule in the making: only the values
      // the stored rule was made of go.
      setForm((f) => emptiedOfSent(f, sentForm));
      setKeywordsText((k) => (k === sentKeywords ? "" : k));
      setPreview(null);
    } else {
      setError(SAVE_FAILED);
    }
  }

  const offered = calendars.filter((c) => c.read_enabled === true);

  return (
    <>
      <h2>Trigger rules</h2>
      <p className="mut">When an event matches a keyword, its prerequisite tasks are created automatically.</p>
      <RuleLines rules={rules} calendars={calendarIndex} onToggle={onToggle} onDelete={onDelete} />
      <h3>New rule</h3>
      <div className="attach rule-form">
        {/* Visible labels: a placeholder is gone once something is typed. */}
        <label htmlFor={ids.keywords}>Keywords</label>
        <input
          id={ids.keywords}
          ref={keywordsField}
          type="text"
          aria-label="Keywords"
          placeholder="Keywords: doctor, dentist"
          value={keywordsText}
          onChange={(e) => {
            setKeywordsText(e.target.value);
            setPreview(null);
          }}
        />
        <label htmlFor={ids.task}>Task title</label>
        <input
          id={ids.task}
          type="text"
          aria-label="Task title"
          placeholder="Task to create: Request PTO"
          value={form.taskTitle}
          onChange={(e) => set("taskTitle", e.target.value)}
        />
        <label htmlFor={ids.lead}>Lead time</label>
        <select
          id={ids.lead}
          aria-label="Lead time"
          value={form.leadTime}
          onChange={(e) => set("leadTime", e.target.value)}
        >
          {ruleLeadTimes.map((value) => (
            <option key={value} value={value}>
              {durationLabel(value) + " before"}
            </option>
          ))}
        </select>
        <label htmlFor={ids.nag}>Nag</label>
        <select
          id={ids.nag}
          aria-label="Nag"
          value={form.nag}
          onChange={(e) => set("nag", e.target.value as NagPreset)}
        >
          {nagChoices.map((choice) => (
            <option key={choice.value} value={choice.value}>
              {choice.label}
            </option>
          ))}
        </select>
        <fieldset>
          <legend className="mut">Only on (none = all calendars)</legend>
          {offered.map((c, i) => (
            <label key={keyOf(c.id, i)}>
              <input
                type="checkbox"
                checked={form.calendarIds.includes(c.id)}
                onChange={(e) => {
                  const on = e.target.checked;
                  setForm((f) => ({
                    ...f,
                    calendarIds: on
                      ? f.calendarIds.includes(c.id)
                        ? f.calendarIds
                        : [...f.calendarIds, c.id]
                      : f.calendarIds.filter((id) => id !== c.id),
                  }));
                }}
              />
              {" " + text(c.name)}
            </label>
          ))}
        </fieldset>
        <label>
          <input
            type="checkbox"
            checked={form.applyToExisting}
            onChange={(e) => set("applyToExisting", e.target.checked)}
          />
          {" Also apply to existing upcoming events"}
        </label>
        <div className="row">
          <button type="button" disabled={!complete} onClick={() => void test()}>
            Preview matches
          </button>
          <button type="button" ref={createButton} disabled={!complete || creating} onClick={() => void create()}>
            Create rule
          </button>
        </div>
        {error !== null && (
          <p className="warn" role="alert">
            {error}
          </p>
        )}
        {preview !== null && <PreviewList preview={preview} />}
      </div>
    </>
  );
}
