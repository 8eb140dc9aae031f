import { memo, useCallback, useLayoutEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import type { ChatMessage } from "../domain";
import { AssistantMessage, type AssistantMessageProps } from "./AssistantMessage";
import { messageKey, type Range } from "./listWindow";
import type { RowSink } from "./listView";
import { useListWindow } from "./useListWindow";

type Handlers = Pick<AssistantMessageProps, "onApprove" | "onDeny">;

/** Calls `listener` whenever the message `id` of the list is replaced in place; gives the way to stop. */
export type SubscribeMessage = (id: string, listener: () => void) => () => void;

export interface MessageListProps extends Handlers {
  messages: ChatMessage[];
  emptyState?: ReactNode;
  /**
   * Where a message replaced inside the same array is told (a streamed
   * answer); without it only a new array draws a change.
   */
  subscribeMessage?: SubscribeMessage;
  /** Where every message replaced inside the same array is told, drawn or not (given with `subscribeMessage`). */
  subscribeMessages?: (listener: () => void) => () => void;
}

/**
 * The conversation's messages. Only those in view and a margin around it are
 * drawn; the space of the others is left empty above and below, from the
 * heights they had when drawn or a guess. Every change of the messages
 * scrolls to the end; a scroll by the user keeps the message at the top of
 * the view where it is while heights become known.
 */
export function MessageList({ messages, emptyState, onApprove, onDeny, subscribeMessage, subscribeMessages }: MessageListProps) {
  const handlers = useStableHandlers({ onApprove, onDeny });
  const list = useListWindow(messages, subscribeMessages);
  return (
    // Focusable itself, so the keyboard reaches and scrolls it even when no message holds a control.
    <div
      className="vk-messages"
      role="region"
      aria-label="Messages"
      tabIndex={0}
      ref={list.scroller}
      onScroll={list.onScroll}
      onKeyDown={list.onKeyDown}
    >
      {messages.length === 0 ? (
        emptyState
      ) : (
        <div
          className="vk-messages-column"
          role="feed"
          onFocus={list.onFocus}
          onBlur={list.onBlur}
          style={{ paddingTop: list.model.spaceAbove(list.range), paddingBottom: list.model.spaceBelow(list.range) }}
        >
          {drawnIndexes(list.range).map((index) => (
            <Row
              key={messageKey(messages[index], index)}
              id={messageKey(messages[index], index)}
              index={index}
              messages={messages}
              subscribeMessage={subscribeMessage}
              rows={list.rows}
              {...handlers}
            />
          ))}
        </div>
      )}
    </div>
  );
}

function drawnIndexes({ first, end }: Range): number[] {
  return Array.from({ length: end - first }, (_, i) => first + i);
}

const noSubscription = () => () => {};

interface RowProps extends Handlers {
  id: string;
  index: number;
  messages: ChatMessage[];
  subscribeMessage?: SubscribeMessage;
  rows: RowSink;
}

/** One drawn message; it follows its own message, so a streamed answer draws only itself. */
const Row = memo(function Row({ id, index, messages, subscribeMessage, rows, onApprove, onDeny }: RowProps) {
  const subscribe = useCallback(
    (listener: () => void) => (subscribeMessage ? subscribeMessage(id, listener) : noSubscription()),
    [subscribeMessage, id],
  );
  const message = useSyncExternalStore(subscribe, () => messages[index]);
  const element = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => rows.observe(element.current!, id), [rows, id]);
  return (
    <div ref={element} className="vk-message" role="article" aria-posinset={index + 1} aria-setsize={messages.length}>
      <MessageBody message={message} onApprove={onApprove} onDeny={onDeny} />
    </div>
  );
});

/** A message's content, drawn again only when the message itself changes. */
const MessageBody = memo(function MessageBody({ message, onApprove, onDeny }: AssistantMessageProps) {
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
