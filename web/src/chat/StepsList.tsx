import type { ToolStep } from "../domain";
import { ApprovalCard, type ApprovalCardProps } from "./ApprovalCard";
import { ToolStepRow } from "./ToolStepRow";

export interface StepsListProps extends Pick<ApprovalCardProps, "onApprove" | "onDeny"> {
  steps: ToolStep[];
}

export function StepsList({ steps, onApprove, onDeny }: StepsListProps) {
  if (steps.length === 0) return null;
  return (
    <div className="vk-steps">
      {steps.map((step) =>
        step.status === "awaiting" ? (
          <ApprovalCard key={step.id} step={step} onApprove={onApprove} onDeny={onDeny} />
        ) : (
          <ToolStepRow key={step.id} step={step} />
        ),
      )}
    </div>
  );
}
