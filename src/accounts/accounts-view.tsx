import { memo, useCallback, useId, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { ActionResult, ConnectInput, ConnectResult, WriteDecision } from "../data/entity-actions";
import type { Account, ProviderKind, WriteIssue } from "../data/types";
import { dateTimeText } from "../ui/date-text";
import { calDavFlavorList } from "./provider-catalogue";
import { isRecord, keyOf, recordsOf } from "../ui/record-guards";
import { errorText } from "../ui/failure-text";
import { keepFocusNear } from "../ui/row-focus";
import { useFormGuard, type FormGuardSlot } from "../ui/form-guard";

export const providerKindLabels: Readonly<Record<ProviderKind, string>> = Object.freeze({
  google: "Google",
  microsoft: "Microsoft",
  caldav: "CalDAV (iCloud, Yahoo, AOL, …)",
  ics: "ICS feed (read-only)",
});

export const writeKindLabels: Readonly<Record<string, string>> = Object.freeze({
  create: "Create",
  update: "Edit",
  delete: "Delete",
  split: "Change to this and following events",
});

export const accountStatusLabels: Readonly<Record<string, string>> = Object.freeze({
  active: "Connected",
  reauth_required: "Needs sign-in again",
  disabled: "Disabled",
});

const FINISH_IN_BROWSER = "Finish signing in in your browser; this window updates when you return.";
const LINKED = "Connected. Choose which calendars to read in Calendars.";
const UNSAFE_SIGN_IN_ADDRESS = "The server sent a sign-in address that can't be opened safely.";
const CONNECT_FAILED = "Couldn't connect the account.";
const DISCONNECT_FAILED = "Couldn't disconnect the account.";
const NO_DETAILS = "no details given";

/** A table's label for a value; a value the table lacks shows raw ("unknown" when there is none). */
export function labelOf(table: Readonly<Record<string, string>>, value: unknown): string {
  if (typeof value === "string" && Object.prototype.hasOwnProperty.call(table, value)) return table[value];
  if (typeof value === "string" && value !== "") return value;
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  return "unknown";
}

/** The name of an account: its display name, else its external id. */
export function accountName(account: Account): string {
  const name = typeof account.display_name === "string" ? account.display_name : "";
  if (name !== "") return name;
  const external = account.external_account_id;
  if (typeof external === "string" && external !== "") return external;
  return "Unnamed account";
}

/** "synced" and the local date and time, or "not synced yet". */
export function syncedLabel(lastSyncedAt: unknown): string {
  if (lastSyncedAt === null || lastSyncedAt === undefined || lastSyncedAt === "") return "not synced yet";
  if (typeof lastSyncedAt !== "string" && typeof lastSyncedAt !== "number") return "not synced yet";
  const text = String(lastSyncedAt);
  const date = new Date(text);
  return "synced " + (Number.isNaN(date.getTime()) ? text : dateTimeText(text));
}

/** The muted part of an undelivered change's line. */
export function writeStateLabel(write: WriteIssue): string {
  const state = write.state === "conflict" ? "Changed on the calendar meanwhile" : "Rejected";
  const message = isRecord(write.error) ? write.error.message : undefined;
  return `${state}: ${typeof message === "string" && message !== "" ? message : NO_DETAILS}`;
}

const LOOPBACK_V4 = /^127(?:\.\d{1,3}){3}$/;

/**
 * The authorization address comes from the server: only an absolute https address, or plain http on
 * this machine's loopback, may reach the browser or the page's location.
 */
export function isSafeAuthorizationUrl(text: unknown): text is string {
  if (typeof text !== "string" || text === "") return false;
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return false;
  }
  if (url.protocol === "https:") return url.hostname !== "";
  if (url.protocol !== "http:") return false;
  const host = url.hostname.toLowerCase();
  return host === "localhost" || host === "[::1]" || LOOPBACK_V4.test(host);
}

export interface ConnectFields {
  provider: ProviderKind;
  flavor: string;
  serverUrl: string;
  username: string;
  password: string;
  feedUrl: string;
  feedName: string;
}

/** Whether the form may send: every CalDAV field typed, a feed address, or a browser sign-in. */
export function isConnectReady(fields: ConnectFields): boolean {
  switch (fields.provider) {
    case "caldav":
      return fields.serverUrl !== "" && fields.username !== "" && fields.password !== "";
    case "ics":
      return fields.feedUrl !== "";
    default:
      return true;
  }
}

/**
 * Whether the form holds text typed since `settled` (its start, or what last went out). The
 * provider and flavor lists are choices, and a flavor's own server address is not typed.
 */
export function typedConnectText(fields: ConnectFields, settled: ConnectFields): boolean {
  const flavorUrl = calDavFlavorList.find((row) => row.id === fields.flavor)?.serverUrl ?? "";
  if (fields.serverUrl !== settled.serverUrl && fields.serverUrl !== flavorUrl) return true;
  return (["username", "password", "feedUrl", "feedName"] as const).some((key) => fields[key] !== settled[key]);
}

/** What the form hands to the connect operation; typed values go as they are. */
export function connectInputOf(fields: ConnectFields, returnTo: string): ConnectInput {
  switch (fields.provider) {
    case "caldav":
      return {
        provider: "caldav",
        flavor: fields.flavor,
        serverUrl: fields.serverUrl,
        username: fields.username,
        password: fields.password,
      };
    case "ics":
      return fields.feedName !== ""
        ? { provider: "ics", url: fields.feedUrl, name: fields.feedName }
        : { provider: "ics", url: fields.feedUrl };
    default:
      return { provider: fields.provider, returnTo };
  }
}

export interface AccountsViewProps {
  notice: string | null;
  accounts: Account[];
  writes: WriteIssue[];
  returnTo?: string;
  openUrl?: (url: string) => Promise<unknown>;
  eventTitle: (eventId: string | null) => string;
  onConnect: (input: ConnectInput) => Promise<ConnectResult>;
  onSync: (account: Account) => void;
  onDisconnect: (account: Account) => Promise<ActionResult>;
  onDecide: (write: WriteIssue, decision: WriteDecision) => Promise<ActionResult>;
  /** Where the frame's leave guard reads whether the connect form holds typed text. */
  guard?: FormGuardSlot;
}

export const initialConnectFields = (): ConnectFields => ({
  provider: "google",
  flavor: calDavFlavorList[0].id,
  serverUrl: calDavFlavorList[0].serverUrl,
  username: "",
  password: "",
  feedUrl: "",
  feedName: "",
});

interface UndeliveredChangesProps {
  writes: WriteIssue[];
  eventTitle: (eventId: string | null) => string;
  onDecide: (write: WriteIssue, decision: WriteDecision) => Promise<ActionResult>;
}

// The lists are drawn apart from the form: a keystroke there must not draw thousands of lines again.
const UndeliveredChanges = memo(function UndeliveredChanges({ writes, eventTitle, onDecide }: UndeliveredChangesProps) {
  if (writes.length === 0) return null;
  return (
    <div className="orphans" role="alert">
      <h2>{"Changes that didn't reach the calendar · " + writes.length}</h2>
      <p className="mut">Retry sends your version. Keep the calendar's version drops your change.</p>
      <ul>
        {writes.map((write, i) => (
          <li key={keyOf(write.id, i)}>
            <span>
              {`${labelOf(writeKindLabels, write.kind)}: “`}
              <bdi>{eventTitle(typeof write.event_id === "string" ? write.event_id : null)}</bdi>”
            </span>
            <span className="mut">{writeStateLabel(write)}</span>
            <button
              type="button"
              onClick={(e) => {
                keepFocusNear(e.currentTarget);
                void onDecide(write, "retry");
              }}
            >
              Retry
            </button>
            <button
              type="button"
              onClick={(e) => {
                keepFocusNear(e.currentTarget);
                void onDecide(write, "cancel");
              }}
            >
              Keep calendar's version
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
});

interface AccountLinesProps {
  accounts: Account[];
  marked: string | null;
  disconnecting: ReadonlySet<string>;
  /** Changes whenever `disconnecting` does (the set itself is kept). */
  inFlight: number;
  onSync: (account: Account) => void;
  onMark: (accountId: string) => void;
  onConfirm: (account: Account, button: HTMLButtonElement) => void;
}

const AccountLines = memo(function AccountLines({
  accounts,
  marked,
  disconnecting,
  onSync,
  onMark,
  onConfirm,
}: AccountLinesProps) {
  return (
    <ul className="rules">
      {accounts.length === 0 && <li className="mut">No accounts linked yet.</li>}
      {accounts.map((account, i) => (
        <li key={keyOf(account.id, i)}>
          <span className="title" dir="auto">
            {accountName(account)}
          </span>
          <span className="tag">{labelOf({}, account.provider)}</span>
          <span className={account.status === "active" ? "mut" : "warn"}>
            {labelOf(accountStatusLabels, account.status)}
          </span>
          <span className="mut">{syncedLabel(account.last_synced_at)}</span>
          <button type="button" onClick={() => onSync(account)}>
            Sync now
          </button>
          {marked !== null && marked === account.id ? (
            <button
              type="button"
              className="danger"
              disabled={disconnecting.has(account.id)}
              onClick={(e) => {
                keepFocusNear(e.currentTarget);
                onConfirm(account, e.currentTarget);
              }}
            >
              Confirm disconnect
            </button>
          ) : (
            <button type="button" onClick={() => onMark(account.id)}>
              Disconnect
            </button>
          )}
        </li>
      ))}
    </ul>
  );
});

export function AccountsView(props: AccountsViewProps) {
  const { notice, returnTo, openUrl, eventTitle, onConnect, onSync, onDisconnect, onDecide } = props;
  // Records that are no objects (an upsert with no data, a null among the writes) are skipped.
  // Kept while the lists are the same, so that typing in the form leaves their lines alone.
  const accounts = useMemo(() => recordsOf<Account>(props.accounts), [props.accounts]);
  const writes = useMemo(() => recordsOf<WriteIssue>(props.writes), [props.writes]);
  const [fields, setFields] = useState<ConnectFields>(initialConnectFields);
  // What the form held when it last went out (or at the start): text beyond it is typed work.
  const settled = useRef<ConnectFields | null>(null);
  useFormGuard(props.guard, () => typedConnectText(fields, settled.current ?? initialConnectFields()));
  const [message, setMessage] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [marked, setMarked] = useState<string | null>(null);
  const busyRef = useRef(false);
  const disconnecting = useRef(new Set<string>());
  const [inFlight, setInFlight] = useState(0); // re-renders when the set of disconnects in flight changes
  const ids = {
    provider: useId(),
    service: useId(),
    server: useId(),
    user: useId(),
    password: useId(),
    feed: useId(),
    name: useId(),
  };

  const set = <K extends keyof ConnectFields>(key: K, value: ConnectFields[K]) =>
    setFields((f) => ({ ...f, [key]: value }));
  // The button is disabled while the connect is out, which drops the focus: once answered it
  // comes back to the button, or, with the button not ready (the password cleared), to the
  // form's first empty field.
  const connectForm = useRef<HTMLDivElement>(null);
  const connectButton = useRef<HTMLButtonElement>(null);
  const refocus = useRef(false);
  useLayoutEffect(() => {
    if (!refocus.current || busy) return;
    refocus.current = false;
    const active = document.activeElement;
    const dropped =
      active === null || active === document.body || (active instanceof HTMLButtonElement && active.disabled);
    if (!dropped) return;
    const button = connectButton.current;
    if (button && !button.disabled) return button.focus();
    const inputs = [...(connectForm.current?.querySelectorAll("input") ?? [])];
    inputs.find((input) => input.value === "")?.focus();
  });
  // "Confirm disconnect" is disabled while its request is out, which drops the focus. A refusal
  // keeps the row, whose button (the same element, now "Disconnect" again) takes the focus back;
  // a row that went is the business of keepFocusNear.
  const disconnectButton = useRef<HTMLButtonElement | null>(null);
  useLayoutEffect(() => {
    const button = disconnectButton.current;
    if (button === null || button.disabled) return;
    disconnectButton.current = null;
    const active = document.activeElement;
    if (button.isConnected && (active === null || active === document.body)) button.focus();
  });
  const flavorRow = calDavFlavorList.find((row) => row.id === fields.flavor) ?? calDavFlavorList[0];
  const browserSignIn = fields.provider === "google" || fields.provider === "microsoft";

  async function connect() {
    if (busyRef.current || !isConnectReady(fields)) return;
    const sent = fields;
    busyRef.current = true;
    refocus.current = true;
    setBusy(true);
    setMessage(null);
    let result: ConnectResult;
    try {
      result = await onConnect(connectInputOf(fields, returnTo ?? window.location.href));
    } catch (err) {
      result = { ok: false, message: errorText(err, CONNECT_FAILED) };
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
    if (!result || typeof result !== "object") {
      setMessage(CONNECT_FAILED);
    } else if (result.ok && result.kind === "redirect") {
      if (!isSafeAuthorizationUrl(result.url)) {
        setMessage(UNSAFE_SIGN_IN_ADDRESS);
      } else if (openUrl) {
        try {
          await openUrl(result.url);
          setMessage(FINISH_IN_BROWSER);
        } catch {
          // The browser was not given the address: the form is simply ready for another try.
        }
      } else {
        window.location.assign(result.url);
      }
    } else if (result.ok) {
      setMessage(LINKED);
      // The password that linked goes; what was typed while the connect was out stays, and
      // counts as typed.
      settled.current = { ...sent, password: "" };
      setFields((f) => (f.password === sent.password ? { ...f, password: "" } : f));
    } else {
      setMessage(errorText(result, CONNECT_FAILED));
    }
  }

  async function confirmDisconnect(account: Account, button: HTMLButtonElement) {
    // One request per account at a time: a second confirm while the first is out sends nothing.
    if (disconnecting.current.has(account.id)) return;
    disconnecting.current.add(account.id);
    disconnectButton.current = button;
    setInFlight((n) => n + 1);
    let result: ActionResult;
    try {
      result = await onDisconnect(account);
    } catch (err) {
      result = { ok: false, message: errorText(err, DISCONNECT_FAILED) };
    } finally {
      disconnecting.current.delete(account.id);
      setInFlight((n) => n + 1);
    }
    setMarked(null);
    if (!result?.ok) setMessage(errorText(result, DISCONNECT_FAILED));
  }

  const confirmRef = useRef(confirmDisconnect);
  confirmRef.current = confirmDisconnect;
  const confirmStable = useCallback(
    (account: Account, button: HTMLButtonElement) => void confirmRef.current(account, button),
    [],
  );

  return (
    <>
      <UndeliveredChanges writes={writes} eventTitle={eventTitle} onDecide={onDecide} />
      {typeof notice === "string" && notice !== "" && (
        <p role="status" className={notice.startsWith("Couldn't") ? "warn" : "mut"}>
          {notice}
        </p>
      )}
      <h2>Accounts</h2>
      <AccountLines
        accounts={accounts}
        marked={marked}
        disconnecting={disconnecting.current}
        inFlight={inFlight}
        onSync={onSync}
        onMark={setMarked}
        onConfirm={confirmStable}
      />
      <h3>Add an account</h3>
      <div className="attach rule-form" ref={connectForm}>
        <label htmlFor={ids.provider}>Provider</label>
        <select
          id={ids.provider}
          value={fields.provider}
          onChange={(e) => set("provider", e.target.value as ProviderKind)}
        >
          {(Object.keys(providerKindLabels) as ProviderKind[]).map((kind) => (
            <option key={kind} value={kind}>
              {providerKindLabels[kind]}
            </option>
          ))}
        </select>
        {fields.provider === "caldav" && (
          <>
            <label htmlFor={ids.service}>Service</label>
            <select
              id={ids.service}
              value={fields.flavor}
              onChange={(e) => {
                const row = calDavFlavorList.find((r) => r.id === e.target.value);
                // A service brings its own endpoint, whatever was typed.
                setFields((f) => ({ ...f, flavor: e.target.value, serverUrl: row ? row.serverUrl : "" }));
              }}
            >
              {calDavFlavorList.map((row) => (
                <option key={row.id} value={row.id}>
                  {row.displayName}
                </option>
              ))}
            </select>
            {/* Plain text inputs: a url input would trim what was typed. */}
            <label htmlFor={ids.server}>Server URL</label>
            <input
              id={ids.server}
              type="text"
              placeholder="https://…"
              autoComplete="off"
              value={fields.serverUrl}
              onChange={(e) => set("serverUrl", e.target.value)}
            />
            <label htmlFor={ids.user}>Username</label>
            <input
              id={ids.user}
              type="text"
              autoComplete="off"
              value={fields.username}
              onChange={(e) => set("username", e.target.value)}
            />
            <label htmlFor={ids.password}>App password</label>
            <input
              id={ids.password}
              type="password"
              autoComplete="new-password"
              value={fields.password}
              onChange={(e) => set("password", e.target.value)}
            />
            <p className="mut">{flavorRow.usernameHint}</p>
          </>
        )}
        {fields.provider === "ics" && (
          <>
            <label htmlFor={ids.feed}>Feed URL</label>
            <input
              id={ids.feed}
              type="text"
              placeholder="https://…/calendar.ics"
              value={fields.feedUrl}
              onChange={(e) => set("feedUrl", e.target.value)}
            />
            <label htmlFor={ids.name}>Name</label>
            <input
              id={ids.name}
              type="text"
              placeholder="Name (optional)"
              value={fields.feedName}
              onChange={(e) => set("feedName", e.target.value)}
            />
          </>
        )}
        {browserSignIn && (
          <p className="mut">{`You'll sign in with ${providerKindLabels[fields.provider]} and come back here.`}</p>
        )}
        <button
          type="button"
          ref={connectButton}
          disabled={!isConnectReady(fields) || busy}
          onClick={() => void connect()}
        >
          {browserSignIn ? "Continue" : "Connect"}
        </button>
        {message !== null && (
          <p role="status" className={message.startsWith("Connected") ? "mut" : "warn"}>
            {message}
          </p>
        )}
      </div>
    </>
  );
}
