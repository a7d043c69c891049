// placeholder
import { useState } from "react";
import type { Calendar } from "../data/types";

export interface QuickAddOverlayProps {
  open: boolean;
  calendars: Calendar[];
  timeZone: string;
  onClose: () => void;
  onCommit: (text: string) => void;
}

export function QuickAddOverlay({ open, onClose, onCommit }: QuickAddOverlayProps) {
  const [text, setText] = useState("");
  if (!open) return null;
  return (
    <div className="qa-overlay" role="dialog" aria-label="Quick add" onClick={onClose}>
      <div className="qa" onClick={(e) => e.stopPropagation()}>
        <input
          autoFocus
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Escape") onClose();
            if (e.key !== "Enter") return;
            const line = text.trim();
            if (line === "") return;
            setText("");
            onClose();
            onCommit(line);
          }}
        />
      </div>
    </div>
  );
}
