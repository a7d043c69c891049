// placeholder
import type { Calendar, RuleTestMatch, TriggerRule } from "../data/types";
import type { TriggerRuleDraft } from "../data/entity-actions";

export interface TriggerRulesEditorProps {
  rules: TriggerRule[];
  calendars: Calendar[];
  onCreate: (draft: TriggerRuleDraft) => Promise<boolean>;
  onToggle: (rule: TriggerRule, active: boolean) => void;
  onDelete: (rule: TriggerRule) => void;
  onTest: (draft: TriggerRuleDraft) => Promise<RuleTestMatch[] | null>;
}

export function TriggerRulesEditor({ rules }: TriggerRulesEditorProps) {
  return (
    <section>
      <h2>Rules</h2>
      <p className="empty">{rules.length} rules</p>
    </section>
  );
}
