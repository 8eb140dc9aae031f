import type { ReactNode } from "react";
import type { ChatMessage } from "../domain";
import { Composer, type ComposerDraft } from "./Composer";
import { MessageList, type MessageListProps } from "./MessageList";
import "./chat.css";

export interface ChatViewProps extends Pick<MessageListProps, "onApprove" | "onDeny" | "subscribeMessage" | "subscribeMessages"> {
  messages: ChatMessage[];
  onSend: (text: string) => void;
  /** Stops the answer being written (the composer offers it while `busy`). */
  onStop?: () => void;
  busy: boolean;
  status?: ReactNode;
  disabled: boolean;
  placeholder?: string;
  emptyState?: ReactNode;
  /** The open conversation's unsent text, kept while the chat view is away. */
  draft?: ComposerDraft;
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
  subscribeMessages,
  draft,
}: ChatViewProps) {
  return (
    <div className="vk-chat">
      <MessageList
        messages={messages}
        emptyState={emptyState}
        onApprove={onApprove}
        onDeny={onDeny}
        subscribeMessage={subscribeMessage}
        subscribeMessages={subscribeMessages}
      />
      <div className="vk-composer-column">
        {status != null && status !== "" && (
          <div className="vk-status">{typeof status === "string" ? <p className="vk-status-text">{status}</p> : status}</div>
        )}
        <Composer onSend={onSend} onStop={onStop} busy={busy} disabled={disabled} placeholder={placeholder} draft={draft} />
      </div>
    </div>
  );
}
