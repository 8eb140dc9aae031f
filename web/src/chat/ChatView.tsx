import type { ReactNode } from "react";
import type { ChatMessage } from "../domain";
import { Composer } from "./Composer";
import { MessageList, type MessageListProps } from "./MessageList";
import "./chat.css";

export interface ChatViewProps extends Pick<MessageListProps, "onApprove" | "onDeny" | "subscribeMessage"> {
  messages: ChatMessage[];
  onSend: (text: string) => void;
  /** Stops the answer being written (the composer offers it while `busy`). */
  onStop?: () => void;
  busy: boolean;
  status?: ReactNode;
  disabled: boolean;
  placeholder?: string;
  emptyState?: ReactNode;
}

export function ChatView({
  messages,
  onSend,
  onStop,
  busy,
  status,
  disabled,
  placeholder,
  emptyState,
  onApprove,
  onDeny,
  subscribeMessage,
}: ChatViewProps) {
  return (
    <div className="vk-chat">
      <MessageList
        messages={messages}
        emptyState={emptyState}
        onApprove={onApprove}
        onDeny={onDeny}
        subscribeMessage={subscribeMessage}
      />
      <div className="vk-composer-column">
        {status != null && status !== "" && (
          <div className="vk-status">{typeof status === "string" ? <p className="vk-status-text">{status}</p> : status}</div>
        )}
        <Composer onSend={onSend} onStop={onStop} busy={busy} disabled={disabled} placeholder={placeholder} />
      </div>
    </div>
  );
}
