import { useEffect, useId, useRef, useState } from "react";
import type { ActionResult, NotificationForm } from "../data/entity-actions";
import type { NotificationServerSettings } from "../data/types";
import { errorText } from "../ui/failure-text";
import { useFormGuard, type FormGuardSlot } from "../ui/form-guard";

export interface NotificationsViewProps {
  server: NotificationServerSettings | null;
  onSave: (form: NotificationForm) => Promise<ActionResult>;
  /** Where the frame's leave guard reads whether the form holds values not saved. */
  guard?: FormGuardSlot;
}

/** Shown as the server address when no ntfy settings are stored. */
export const PUBLIC_NTFY_URL = "https://ntfy.sh";

const TOKEN_SAVED = "Token saved. Type to replace.";
const TOKEN_EMPTY = "Access token (only for protected topics)";
const SAVE_FAILED = "Couldn't save the settings.";

const textOr = (value: unknown, fallback: string): string => (typeof value === "string" ? value : fallback);

/** The form's values from a snapshot; the token is never filled from the server. */
export function toNotificationForm(server: NotificationServerSettings): NotificationForm {
  const ntfy = server?.ntfy && typeof server.ntfy === "object" ? server.ntfy : null;
  const digest = server?.digest && typeof server.digest === "object" ? server.digest : null;
  const quiet = server?.quietHours && typeof server.quietHours === "object" ? server.quietHours : null;
  return {
    ntfyBaseUrl: ntfy ? textOr(ntfy.base_url, PUBLIC_NTFY_URL) : PUBLIC_NTFY_URL,
    ntfyTopic: ntfy ? textOr(ntfy.topic, "") : "",
    ntfyToken: "",
    digestEnabled: digest?.enabled === true,
    digestTime: textOr(digest?.time, ""),
    digestWhenEmpty: digest?.send_when_empty === true,
    quietOn: quiet !== null,
    quietStart: quiet ? textOr(quiet.start, "22:00") : "22:00",
    quietEnd: quiet ? textOr(quiet.end, "07:00") : "07:00",
  };
}

type Status = { ok: boolean; text: string } | null;

const sameForm = (a: NotificationForm, b: NotificationForm) =>
  (Object.keys(a) as (keyof NotificationForm)[]).every((key) => a[key] === b[key]);

export function NotificationsView({ server, onSave, guard }: NotificationsViewProps) {
  // A snapshot handed in at entry was read on an earlier visit; only one arriving now builds the form.
  const stale = useRef(server);
  // `saved`: the settings as the server holds them, read at entry or last saved.
  const [visit, setVisit] = useState<{ form: NotificationForm; saved: NotificationForm; tokenSet: boolean } | null>(
    null,
  );
  const [status, setStatus] = useState<Status>(null);
  useFormGuard(guard, () => visit !== null && !sameForm(visit.form, visit.saved));
  const ids = { server: useId(), topic: useId(), token: useId() };

  useEffect(() => {
    if (visit !== null || server === null || server === stale.current) return;
    const form = toNotificationForm(server);
    setVisit({ form, saved: form, tokenSet: server.ntfy?.token_set === true });
  }, [server, visit]);

  if (visit === null) return <p className="empty">Loading…</p>;
  const { form, tokenSet } = visit;

  const set = <K extends keyof NotificationForm>(key: K, value: NotificationForm[K]) => {
    setVisit((v) => (v ? { ...v, form: { ...v.form, [key]: value } } : v));
    setStatus(null);
  };

  async function save() {
    const sent = form;
    let result: ActionResult;
    try {
      result = await onSave(sent);
    } catch (err) {
      result = { ok: false, message: errorText(err, SAVE_FAILED) };
    }
    if (result?.ok === true) {
      // The saved token leaves the field; values typed while the save was out stay, not saved.
      const saved = { ...sent, ntfyToken: "" };
      setVisit((v) => {
        if (!v) return v;
        const token = v.form.ntfyToken === sent.ntfyToken ? "" : v.form.ntfyToken;
        return { ...v, form: { ...v.form, ntfyToken: token }, saved };
      });
      setStatus({ ok: true, text: "Saved." });
    } else {
      const message =
        result && !result.ok && typeof result.message === "string" && result.message !== ""
          ? result.message
          : SAVE_FAILED;
      setStatus({ ok: false, text: message });
    }
  }

  return (
    <>
      <h2>Notifications</h2>
      <h3>Phone and desktop pings (ntfy)</h3>
      <div className="attach rule-form">
        {/* Visible labels: a placeholder is gone once something is typed. */}
        <label htmlFor={ids.server}>ntfy server</label>
        <input
          id={ids.server}
          type="text"
          aria-label="ntfy server"
          value={form.ntfyBaseUrl}
          onChange={(e) => set("ntfyBaseUrl", e.target.value)}
        />
        <label htmlFor={ids.topic}>ntfy topic</label>
        <input
          id={ids.topic}
          type="text"
          aria-label="ntfy topic"
          placeholder="Topic (leave empty to turn ntfy off)"
          value={form.ntfyTopic}
          onChange={(e) => set("ntfyTopic", e.target.value)}
        />
        <label htmlFor={ids.token}>ntfy access token</label>
        <input
          id={ids.token}
          type="password"
          aria-label="ntfy access token"
          autoComplete="off"
          placeholder={tokenSet ? TOKEN_SAVED : TOKEN_EMPTY}
          value={form.ntfyToken}
          onChange={(e) => set("ntfyToken", e.target.value)}
        />
      </div>
      <h3>Quiet hours</h3>
      <div className="attach rule-form">
        <label>
          <input type="checkbox" checked={form.quietOn} onChange={(e) => set("quietOn", e.target.checked)} />
          {" Don't nag me during quiet hours"}
        </label>
        {form.quietOn && (
          <div className="row">
            <input
              type="time"
              aria-label="Quiet from"
              value={form.quietStart}
              onChange={(e) => set("quietStart", e.target.value)}
            />
            <span className="mut">to</span>
            <input
              type="time"
              aria-label="Quiet until"
              value={form.quietEnd}
              onChange={(e) => set("quietEnd", e.target.value)}
            />
          </div>
        )}
      </div>
      <h3>Morning digest</h3>
      <div className="attach rule-form">
        <label>
          <input
            type="checkbox"
            checked={form.digestEnabled}
            onChange={(e) => set("digestEnabled", e.target.checked)}
          />
          {" Send a daily digest"}
        </label>
        {form.digestEnabled && (
          <>
            <input
              type="time"
              aria-label="Digest time"
              value={form.digestTime}
              onChange={(e) => set("digestTime", e.target.value)}
            />
            <label>
              <input
                type="checkbox"
                checked={form.digestWhenEmpty}
                onChange={(e) => set("digestWhenEmpty", e.target.checked)}
              />
              {" Send it even when there's nothing to report"}
            </label>
          </>
        )}
      </div>
      <div className="row" style={{ marginTop: 12 }}>
        <button type="button" onClick={() => void save()}>
          Save
        </button>
        {status !== null && (
          <span role="status" className={status.ok ? "mut" : "warn"}>
            {status.text}
          </span>
        )}
      </div>
    </>
  );
}
