import type { ReactNode } from "react";
import type { ChatMessage } from "../domain";
import { AssistantMessage, type AssistantMessageProps } from "./AssistantMessage";
import { useFollowToEnd } from "./useFollowToEnd";

export interface MessageListProps extends Pick<AssistantMessageProps, "onApprove" | "onDeny"> {
  messages: ChatMessage[];
  emptyState?: ReactNode;
}

export function MessageList({ messages, emptyState, onApprove, onDeny }: MessageListProps) {
  const scroller = useFollowToEnd<HTMLDivElement>(messages);
  return (
    <div className="vk-messages" ref={scroller}>
      {messages.length === 0 ? (
        emptyState
      ) : (
        <div className="vk-messages-column">
          {messages.map((message) =>
            message.role === "user" ? (
              <div key={message.id} className="vk-user-row">
                <div className="vk-user-bubble">{message.content}</div>
              </div>
            ) : (
              <AssistantMessage key={message.id} message={message} onApprove={onApprove} onDeny={onDeny} />
            ),
          )}
        </div>
      )}
    </div>
  );
}
