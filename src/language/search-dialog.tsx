// placeholder
import type { ApiClient } from "../data/api-client";
import type { Calendar } from "../data/types";

export interface SearchOverlayProps {
  open: boolean;
  api: ApiClient;
  calendars: Calendar[];
  timeZone: string;
  onClose: () => void;
  onOpenEvent: (eventId: string) => void;
}

export function SearchOverlay({ open, onClose }: SearchOverlayProps) {
  if (!open) return null;
  return (
    <div className="qa-overlay" role="dialog" aria-label="Search" onClick={onClose}>
      <div className="qa" onClick={(e) => e.stopPropagation()}>
        <input autoFocus onKeyDown={(e) => e.key === "Escape" && onClose()} />
      </div>
    </div>
  );
}
