import { machine, providerName } from "../config";
import type { ChatMessage, HostedFailure } from "../domain";
import { Markdown } from "./Markdown";
import { ReasoningDisclosure } from "./ReasoningDisclosure";
import { RouteBadge } from "./RouteBadge";
import { StepsList, type StepsListProps } from "./StepsList";

export interface AssistantMessageProps extends Pick<StepsListProps, "onApprove" | "onDeny"> {
  message: ChatMessage;
}

export const CUT_OFF_TEXT = "This answer was cut off before it finished.";

/** The line under an answer whose connected account failed first. */
export function hostedFailureText(failure: HostedFailure, answeredHere: boolean): string {
  const failed = `Your ${providerName(failure.provider)} account failed (${failure.error})`;
  return answeredHere ? `${failed}, so this was answered on your ${machine.noun}.` : `${failed}.`;
}

export function AssistantMessage({ message, onApprove, onDeny }: AssistantMessageProps) {
  const { content, pending = false, reasoning, reasoningMs, route, cutOff, hostedFailure } = message;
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
          <Markdown text={content} finished={!pending} />
          {pending && content === "" && <span className="vk-caret vk-pulse" aria-hidden="true" />}
        </div>
      )}
      {cutOff && !pending ? <p className="vk-answer-note">{CUT_OFF_TEXT}</p> : null}
      {hostedFailure && !pending ? (
        <p className="vk-answer-note">{hostedFailureText(hostedFailure, route?.tier === "local")}</p>
      ) : null}
      {route && !pending ? (
        <div>
          <RouteBadge route={route} />
        </div>
      ) : null}
    </div>
  );
}
