import { useState } from "react";
import type { ToolStep } from "../domain";
import { DisclosureChevron } from "../ui";
import { firstLine, formatDuration, prettyArgs, summarizeArgs, toolDisplayName } from "./format";

export function stepSummary(step: ToolStep): string {
  switch (step.status) {
    case "denied":
      return "Denied - not run";
    case "stopped":
      return "Stopped - not run";
    case "failed":
      return step.error ? firstLine(step.error) : "Failed";
    default:
      return step.label ? step.label : summarizeArgs(step.args);
  }
}

export function StepBlock({ title, text }: { title: string; text: string }) {
  return (
    <div className="vk-step-block">
      <div className="vk-step-block-title">{title}</div>
      <pre className="vk-step-block-text">{text}</pre>
    </div>
  );
}

export function ToolStepRow({ step }: { step: ToolStep }) {
  const [open, setOpen] = useState(false);
  const hasArgs = step.args !== undefined && step.args !== null;
  const hasResult = step.result !== undefined && step.result !== null;
  const canOpen = hasArgs || Boolean(step.error) || hasResult;
  const isOpen = canOpen && open;
  const running = step.status === "running";

  return (
    <div className={`vk-step is-${step.status}`}>
      <button
        type="button"
        className={canOpen ? "vk-step-head can-open vk-transition" : "vk-step-head"}
        onClick={canOpen ? () => setOpen((value) => !value) : undefined}
        aria-expanded={canOpen ? isOpen : undefined}
      >
        <span className={running ? "vk-step-dot vk-pulse" : "vk-step-dot"} />
        <span className="vk-step-name">{toolDisplayName(step.name)}</span>
        <span className="vk-step-summary vk-truncate">{stepSummary(step)}</span>
        <span className="vk-step-end">
          {running ? "running…" : step.durationMs !== undefined ? formatDuration(step.durationMs) : null}
          {canOpen && (
            <span className={isOpen ? "vk-chevron is-open" : "vk-chevron"}>
              <DisclosureChevron />
            </span>
          )}
        </span>
      </button>
      {isOpen && (
        <div className="vk-step-body">
          {hasArgs && <StepBlock title="Arguments" text={prettyArgs(step.args)} />}
          {step.error ? <StepBlock title="Error" text={step.error} /> : hasResult && <StepBlock title="Result" text={step.result!} />}
        </div>
      )}
    </div>
  );
}
