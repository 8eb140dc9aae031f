import { memo, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import type { ChatMessage } from "../domain";
import { AssistantMessage, type AssistantMessageProps } from "./AssistantMessage";
import { useFollowToEnd } from "./useFollowToEnd";

type Handlers = Pick<AssistantMessageProps, "onApprove" | "onDeny">;

export interface MessageListProps extends Handlers {
  messages: ChatMessage[];
  emptyState?: ReactNode;
}

export function MessageList({ messages, emptyState, onApprove, onDeny }: MessageListProps) {
  const scroller = useFollowToEnd<HTMLDivElement>(messages);
  const handlers = useStableHandlers({ onApprove, onDeny });
  return (
    <div className="vk-messages" ref={scroller}>
      {messages.length === 0 ? (
        emptyState
      ) : (
        <div className="vk-messages-column">
          {messages.map((message) => (
            <Message key={message.id} message={message} {...handlers} />
          ))}
        </div>
      )}
    </div>
  );
}

/** One message, drawn again only when the message itself changes (a streamed answer changes only its own). */
const Message = memo(function Message({ message, onApprove, onDeny }: AssistantMessageProps) {
  return message.role === "user" ? (
    <div className="vk-user-row">
      <div className="vk-user-bubble">{message.content}</div>
    </div>
  ) : (
    <AssistantMessage message={message} onApprove={onApprove} onDeny={onDeny} />
  );
});

/** Handlers that stay the same across renders and call the newest ones given. */
function useStableHandlers(current: Handlers): Handlers {
  const latest = useRef(current);
  useLayoutEffect(() => {
    latest.current = current;
  });
  const [stable] = useState<Handlers>(() => ({
    onApprove: (stepId, decision) => latest.current.onApprove(stepId, decision),
    onDeny: (stepId) => latest.current.onDeny(stepId),
  }));
  return stable;
}
