import type { ChatMessage } from "../domain";
import { Markdown } from "./Markdown";
import { ReasoningDisclosure } from "./ReasoningDisclosure";
import { RouteBadge } from "./RouteBadge";
import { StepsList, type StepsListProps } from "./StepsList";

export interface AssistantMessageProps extends Pick<StepsListProps, "onApprove" | "onDeny"> {
  message: ChatMessage;
}

export function AssistantMessage({ message, onApprove, onDeny }: AssistantMessageProps) {
  const { content, pending = false, reasoning, reasoningMs, route } = message;
  const steps = message.steps ?? [];
  const awaiting = steps.some((step) => step.status === "awaiting");
  const showBody = content !== "" || (pending && !awaiting);

  return (
    <div className="vk-assistant">
      {reasoning ? (
        <ReasoningDisclosure reasoning={reasoning} reasoningMs={reasoningMs} live={pending && reasoningMs === undefined} />
      ) : null}
      <StepsList steps={steps} onApprove={onApprove} onDeny={onDeny} />
      {showBody && (
        <div className={pending ? "veska-md vk-answer is-pending" : "veska-md vk-answer"}>
          <Markdown text={content} />
          {pending && content === "" && <span className="vk-caret vk-pulse" aria-hidden="true" />}
        </div>
      )}
      {route && !pending ? (
        <div>
          <RouteBadge route={route} />
        </div>
      ) : null}
    </div>
  );
}
