import { recordsOf } from "../ui/record-guards";
import type { Account, Calendar } from "../data/types";

export type ViewId = "start" | "agenda" | "tasks" | "calendars" | "rules" | "accounts" | "notifications";

export interface SetupStep {
  id: "account" | "read" | "write" | "reminders";
  title: string;
  hint: string;
  done: boolean;
  required: boolean;
  view: ViewId;
}

export function setupSteps(
  accounts: readonly Account[],
  calendars: readonly Calendar[],
  ntfyConfigured: boolean | null | undefined,
): SetupStep[] {
  // Only records count: an account or calendar upserted with no data is no account or calendar.
  const accountCount = recordsOf<Account>(accounts).length;
  const calendarList = recordsOf<Calendar>(calendars);
  return [
    {
      id: "account",
      title: "Connect a calendar account",
      hint: "Google, Microsoft, iCloud, Yahoo, AOL, any CalDAV server, or an ICS feed.",
      done: accountCount > 0,
      required: true,
      view: "accounts",
    },
    {
      id: "read",
      title: "Choose which calendars to read",
      hint: "New calendars start switched off. Turn on the ones that should appear in your agenda.",
      done: calendarList.some((c) => c.read_enabled === true),
      required: true,
      view: "calendars",
    },
    {
      id: "write",
      title: "Choose where new items go",
      hint: "Pick a calendar Rizori may write to and make it the default. You can override it per item.",
      done: calendarList.some((c) => c.is_default_write_target === true && c.writable === true),
      required: false,
      view: "calendars",
    },
    {
      id: "reminders",
      title: "Set up reminders",
      hint: "Point Rizori at an ntfy topic so nags reach your phone and desktop, and pick your quiet hours.",
      done: ntfyConfigured === true,
      required: false,
      view: "notifications",
    },
  ];
}

export function requiredStepsDone(steps: readonly SetupStep[]): boolean {
  return steps.every((s) => !s.required || s.done);
}

interface GettingStartedViewProps {
  name?: string | null;
  steps: SetupStep[];
  onGo: (view: ViewId) => void;
  onDone: () => void;
}

export function GettingStartedView({ name, steps, onGo, onDone }: GettingStartedViewProps) {
  const allDone = steps.every((s) => s.done);
  return (
    <section className="start">
      <h2>{typeof name === "string" && name !== "" ? `Welcome, ${name}` : "Welcome"}</h2>
      <p className="mut">
        Rizori sits on top of the calendars you already use and keeps after you about what each event needs. Four steps
        and you're set.
      </p>
      <ol className="steps">
        {steps.map((step, i) => (
          <li key={step.id} className={step.done ? "done" : undefined}>
            <span className="n" aria-hidden="true">
              {step.done ? "✓" : String(i + 1)}
            </span>
            <div>
              <div className="title">
                {step.title}
                {!step.required ? <span className="mut"> · optional</span> : null}
              </div>
              <div className="mut">{step.hint}</div>
            </div>
            <button
              type="button"
              aria-label={`${step.done ? "Review" : "Do"}: ${step.title}`}
              onClick={() => onGo(step.view)}
            >
              {step.done ? "Review" : "Go"}
            </button>
          </li>
        ))}
      </ol>
      <p className="mut">
        Tip: press <kbd>q</kbd> anywhere to add something in plain English, and <kbd>/</kbd> to search or ask what's on.
      </p>
      <div className="row">
        <button type="button" onClick={onDone}>
          {allDone ? "Go to my agenda" : "Skip for now"}
        </button>
      </div>
    </section>
  );
}
