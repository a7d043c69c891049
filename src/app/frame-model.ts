// What the frame works out without React: the views and their labels, the agenda window, the
// notice after a sign-in return, and the lists the views show.
import type { EntityMaps } from "../data/replica-store";
import type { Account, Calendar, Dependency, Event, Task, TriggerRule, WriteIssue } from "../data/types";
import { assertZone } from "../time/time-engine";
import type { SetupStep, ViewId } from "./getting-started";
import { isRecord, recordValues } from "../ui/record-guards";

export const viewOrder: readonly ViewId[] = [
  "start",
  "agenda",
  "tasks",
  "calendars",
  "rules",
  "accounts",
  "notifications",
];

const agendaDays = 14;
export const dayMs = 86_400_000;

/** From local midnight today (machine clock and zone) for fourteen fixed days of 86,400,000 ms. */
export function agendaWindow(now: Date = new Date()): { start: string; end: string } {
  const start = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  return {
    start: start.toISOString(),
    end: new Date(start.getTime() + agendaDays * dayMs).toISOString(),
  };
}

// What a provider puts in `error` is a code; anything else may be any page's sentence dressed up as ours.
const ERROR_CODE = /^[A-Za-z0-9_.-]{1,64}$/;

export function describeOAuthReturn(link: string): string {
  let query: URLSearchParams;
  try {
    query = new URL(link).searchParams;
  } catch {
    return "Returned from sign-in.";
  }
  const error = query.get("error");
  if (error) {
    return ERROR_CODE.test(error)
      ? `Couldn't link the account (${error.replace(/_/g, " ")}).`
      : "Couldn't link the account.";
  }
  if (query.get("account_connected")) return "Account connected. Choose which calendars to read in Calendars.";
  return "Returned from sign-in.";
}

// The accounts view asks for one title per undelivered change: a scan of the agenda for each made
// that view grow with changes times events. One index per agenda list, the first item of an id winning.
const agendaIndexes = new WeakMap<readonly Event[], Map<unknown, Event>>();

function agendaIndexOf(agenda: readonly Event[]): Map<unknown, Event> {
  let index = agendaIndexes.get(agenda);
  if (index === undefined) {
    index = new Map();
    for (const e of agenda) if (isRecord(e) && !index.has(e.id)) index.set(e.id, e);
    agendaIndexes.set(agenda, index);
  }
  return index;
}

/** The title of the event an undelivered change belongs to: the replica's, else the agenda's. */
export function eventTitleOf(
  eventId: string | null | undefined,
  replicaEvents: ReadonlyMap<string, unknown>,
  agenda: readonly Event[],
): string {
  if (eventId === null || eventId === undefined || eventId === "") return "an event";
  const record = replicaEvents.has(eventId) ? replicaEvents.get(eventId) : agendaIndexOf(agenda).get(eventId);
  const title = isRecord(record) ? record.title : undefined;
  return typeof title === "string" && title !== "" ? title : "an event";
}

/** The name of each view, as its (visually hidden) first-level heading says it. */
export const viewTitles: Readonly<Record<ViewId, string>> = {
  start: "Getting started",
  agenda: "Agenda",
  tasks: "Tasks",
  calendars: "Calendars",
  rules: "Rules",
  accounts: "Accounts",
  notifications: "Notifications",
};

/** `stepsKnown` false: no pull has completed yet, so the steps left are not known. */
export function viewLabel(
  view: ViewId,
  steps: readonly SetupStep[],
  orphanCount: number,
  accountsNeedCare: boolean,
  stepsKnown = true,
): string {
  switch (view) {
    case "start":
      return stepsKnown ? "Getting started · " + steps.filter((s) => !s.done).length : "Getting started";
    case "tasks":
      return "Tasks" + (orphanCount > 0 ? ` · ${orphanCount}!` : "");
    case "accounts":
      return "Accounts" + (accountsNeedCare ? " !" : "");
    default:
      return view.charAt(0).toUpperCase() + view.slice(1);
  }
}

export interface DerivedLists {
  calendars: Calendar[];
  calendarIndex: Map<string, Calendar>;
  tasks: Task[];
  dependencies: Dependency[];
  accounts: Account[];
  rules: TriggerRule[];
  orphans: Dependency[];
}

/**
 * The lists the views show, built from the replica's maps in their order. The replica keeps what
 * the feed sent; a record that is no object (an upsert with no data) has nothing to show and is left out.
 */
export function deriveLists(entities: EntityMaps, previous?: DerivedLists): DerivedLists {
  const calendars = recordValues<Calendar>(entities.calendar);
  const dependencies = recordValues<Dependency>(entities.dependency);
  // Each feed page changes the entities; while no calendar record changed, the agenda keeps the
  // index it was given and so does not render its rows again.
  const same =
    previous !== undefined &&
    previous.calendars.length === calendars.length &&
    previous.calendars.every((c, i) => c === calendars[i]);
  return {
    calendars: same ? previous.calendars : calendars,
    calendarIndex: same ? previous.calendarIndex : new Map(calendars.map((c) => [c.id, c])),
    tasks: recordValues<Task>(entities.task),
    dependencies,
    accounts: recordValues<Account>(entities.account),
    rules: recordValues<TriggerRule>(entities.rule),
    orphans: dependencies.filter((d) => d.state === "orphaned"),
  };
}

/** The dependencies anchored to the selected event. */
export function dependenciesOf(dependencies: readonly Dependency[], eventId: string | null): Dependency[] {
  return eventId === null ? [] : dependencies.filter((d) => d?.anchor?.event_id === eventId);
}

/** The reason the first undelivered change of an event was refused, if any. */
export function writeIssueOf(writes: readonly WriteIssue[], eventId: string | null): string | null {
  return eventId === null ? null : (writes.find((w) => w?.event_id === eventId)?.error?.message ?? null);
}

/** The accounts badge: an undelivered change, or an account that is not active. */
export function accountsNeedCare(writes: readonly unknown[], accounts: readonly Account[]): boolean {
  return writes.length > 0 || accounts.some((a) => a?.status !== "active");
}

export function machineZone(): string {
  return Intl.DateTimeFormat().resolvedOptions().timeZone;
}

/** The user's zone when it is a zone the time engine knows, else null. */
export function acceptedZone(zone: unknown): string | null {
  if (typeof zone !== "string") return null;
  try {
    assertZone(zone);
    return zone;
  } catch {
    return null;
  }
}

export function hostOf(baseUrl: string): string {
  try {
    return new URL(baseUrl).host;
  } catch {
    return baseUrl;
  }
}

/** The pull's error when the server refuses the stored token. */
export const TOKEN_REFUSED_ERROR = "sync failed: 401";
