// placeholder
import type { NotificationServerSettings } from "../data/types";
import type { ActionResult, NotificationForm } from "../data/entity-actions";

export interface NotificationsViewProps {
  server: NotificationServerSettings | null;
  onSave: (form: NotificationForm) => Promise<ActionResult>;
}

export function NotificationsView({ server }: NotificationsViewProps) {
  return (
    <section>
      <h2>Notifications</h2>
      {server === null ? <p className="empty">Loading…</p> : <p className="mut">{server.ntfy ? server.ntfy.topic : "Off"}</p>}
    </section>
  );
}
