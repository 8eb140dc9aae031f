import type { ApprovalDecision, ToolStep } from "../domain";
import { prettyArgs, toolDisplayName } from "./format";
import { StepBlock } from "./ToolStepRow";

export interface ApprovalCardProps {
  step: ToolStep;
  onApprove: (stepId: string, decision: Exclude<ApprovalDecision, "deny">) => void;
  onDeny: (stepId: string) => void;
}

export function ApprovalCard({ step, onApprove, onDeny }: ApprovalCardProps) {
  const explanation = step.note || step.label;
  return (
    <div className="vk-approval">
      <div className="vk-approval-title">
        Veska wants to run <span className="vk-approval-tool">{toolDisplayName(step.name)}</span>
      </div>
      {explanation ? <p className="vk-approval-note">{explanation}</p> : null}
      <StepBlock title="Exact arguments" text={prettyArgs(step.args)} />
      <div className="vk-approval-actions">
        <button type="button" className="vk-approval-allow vk-transition" onClick={() => onApprove(step.id, "once")}>
          Allow
        </button>
        <button type="button" className="vk-approval-other vk-transition" onClick={() => onApprove(step.id, "conversation")}>
          Allow for this conversation
        </button>
        <button type="button" className="vk-approval-other vk-transition" onClick={() => onDeny(step.id)}>
          Deny
        </button>
      </div>
    </div>
  );
}
