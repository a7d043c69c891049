// The operations the frame hands its views: each entity action bound to the session's client and
// replica, with what the frame itself does around it.
import type { ApiClient } from "../data/api-client";
import {
  attachTaskToEventResult,
  completeTaskResult,
  connectAccount,
  createTriggerRule,
  decideWrite,
  deleteEvent,
  deleteTriggerRule,
  disconnectAccount,
  dismissDependency,
  patchCalendar,
  patchEvent,
  postQuickAdd,
  saveEventNotes,
  saveNotificationSettings,
  setDefaultWriteTarget,
  setTriggerRuleActive,
  syncAccount,
  triggerRuleBody,
  type AttachInput,
  type ConnectInput,
  type EventEdit,
  type NotificationForm,
  type TriggerRuleDraft,
  type WriteDecision,
} from "../data/entity-actions";
import { uuidv7 } from "../data/id-generator";
import type { SyncStore } from "../data/replica-store";
import type {
  Account,
  Calendar,
  Dependency,
  Event,
  RuleTestMatch,
  SeriesScope,
  Task,
  TriggerRule,
  WriteIssue,
} from "../data/types";
import { ignore } from "../ui/failure-text";

/** What the operations need of the frame around them. */
interface FrameHandles {
  /** The zone a quick-add line is read in: the user's once known. */
  zone: () => string;
  showWriteError: (line: string) => void;
  /** Puts a refused line back into the quick-add field; false when the field holds a new line. */
  restoreQuickAdd: (text: string) => boolean;
  closeSearch: () => void;
  /** Shows one event in the panel, on the agenda. */
  openEvent: (event: Event) => void;
  refreshWrites: () => Promise<void>;
}

/** The session's operations; stable for the session, so that views keep their memoised rows. */
export function bindOperations(api: ApiClient, store: SyncStore, frame: FrameHandles) {
  // Quick-add lines that got no answer, with the key and zone they went under: the server may
  // have added them, so the same line sent again is the same request and is added once.
  const unanswered = new Map<string, { key: string; zone: string }>();
  return {
    completeTask: (task: Task) => {
      void completeTaskResult(api, store, task.id).then((r) => {
        if (r.ok) return;
        const title = typeof task.title === "string" && task.title !== "" ? `“${task.title}”` : "the task";
        frame.showWriteError(`Couldn't complete ${title}: ${r.message}`);
      });
    },
    dismissDependency: (dep: Dependency) => void dismissDependency(api, store, dep.id),
    connectAccount: (input: ConnectInput) => connectAccount(api, store, input),
    syncAccount: (account: Account) => void syncAccount(api, account.id),
    disconnectAccount: (account: Account) => disconnectAccount(api, store, account.id),
    /** The decision, then the undelivered writes read again whatever its outcome. */
    decideWrite: async (write: WriteIssue, decision: WriteDecision) => {
      const result = await decideWrite(api, write.id, decision);
      await frame.refreshWrites();
      return result;
    },
    createTriggerRule: (draft: TriggerRuleDraft) => createTriggerRule(api, store, draft),
    setTriggerRuleActive: (rule: TriggerRule, active: boolean) =>
      void setTriggerRuleActive(api, store, rule.id, active),
    deleteTriggerRule: (rule: TriggerRule) => void deleteTriggerRule(api, store, rule.id),
    testTriggerRule: async (draft: TriggerRuleDraft): Promise<RuleTestMatch[] | null> => {
      const r = await api.POST("/v1/trigger-rules/test", {
        params: { header: { "Idempotency-Key": uuidv7() } },
        body: triggerRuleBody(draft),
      });
      return r.data !== undefined && r.data !== null && Array.isArray(r.data.matches) ? r.data.matches : null;
    },
    onRead: (calendar: Calendar, on: boolean) => void patchCalendar(api, store, calendar.id, { read_enabled: on }),
    onWritable: (calendar: Calendar, on: boolean) => void patchCalendar(api, store, calendar.id, { writable: on }),
    onDefault: (calendar: Calendar) => void setDefaultWriteTarget(api, store, calendar.id),
    saveNotificationSettings: (form: NotificationForm) => saveNotificationSettings(api, form),
    // The dialog has closed already; a refused line goes back into its field, or, when a new
    // line is there, into the message line.
    submitQuickAdd: (text: string) => {
      const sent = unanswered.get(text) ?? { key: uuidv7(), zone: frame.zone() };
      unanswered.delete(text);
      void postQuickAdd(api, text, sent.zone, sent.key).then((r) => {
        if (r.ok) return;
        if (!r.answered) unanswered.set(text, sent);
        const putBack = frame.restoreQuickAdd(text);
        frame.showWriteError(
          r.answered
            ? `Quick add not sent: ${r.message}` + (putBack ? "" : ` — “${text}”`)
            : `Quick add not answered: the server may already have added ${putBack ? "the line" : `“${text}”`}.`,
        );
      });
    },
    openEventById: (eventId: string) => {
      frame.closeSearch();
      api.GET("/v1/events/{event_id}", { params: { path: { event_id: eventId } } }).then((r) => {
        if (r.data === undefined || r.data === null || typeof r.data !== "object") return;
        frame.openEvent(r.data);
      }, ignore);
    },
  };
}

/**
 * The task an Attach made before its dependency was refused, by event and title, for each
 * session: pressing Attach again for that title attaches the same task instead of a new one.
 */
const leftByRefusedAttach = new WeakMap<SyncStore, Map<string, string>>();

async function attachOnce(api: ApiClient, store: SyncStore, input: AttachInput) {
  let left = leftByRefusedAttach.get(store);
  if (!left) leftByRefusedAttach.set(store, (left = new Map()));
  const key = input.taskId === undefined ? `${input.anchorEventId}\n${input.title ?? ""}` : null;
  const reuse = key === null ? undefined : left.get(key);
  // A task the feed has deleted meanwhile is not reused.
  const taskId = reuse !== undefined && store.getState().entities.task.has(reuse) ? reuse : input.taskId;
  const result = await attachTaskToEventResult(api, store, { ...input, taskId });
  if (key !== null) {
    if (!result.ok && result.taskId !== undefined) left.set(key, result.taskId);
    else left.delete(key);
  }
  return result;
}

/** What the panel's operations need of the frame. */
interface PanelHandles {
  close: () => void;
  /** A delete of this panel's own is out (true) or was refused (false). */
  deleting: (eventId: string, out: boolean) => void;
  /** The agenda window is read again after an edit. */
  edited: () => void;
  /** The event leaves the agenda at once after a delete. */
  deleted: (eventId: string) => void;
}

/** The panel's operations, acting on the event it was built for. */
export function bindPanelOperations(api: ApiClient, store: SyncStore, eventId: string, panel: PanelHandles) {
  return {
    onClose: panel.close,
    onAttach: (input: AttachInput) => attachOnce(api, store, input),
    onEdit: async (edit: EventEdit, scope: SeriesScope) => {
      const result = await patchEvent(api, store, eventId, edit, scope);
      if (result.ok) panel.edited();
      return result;
    },
    onDelete: async (scope: SeriesScope) => {
      panel.deleting(eventId, true);
      const result = await deleteEvent(api, store, eventId, scope);
      if (result.ok) panel.deleted(eventId);
      else panel.deleting(eventId, false);
      return result;
    },
    onNotes: (notes: string) => saveEventNotes(api, eventId, notes),
  };
}
