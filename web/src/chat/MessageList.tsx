import {
  memo,
  useCallback,
  useEffect,
  useLayoutEffect,
  useReducer,
  useRef,
  useState,
  useSyncExternalStore,
  type FocusEvent,
  type KeyboardEvent,
  type ReactNode,
} from "react";
import type { ChatMessage } from "../domain";
import { AssistantMessage, type AssistantMessageProps } from "./AssistantMessage";
import { ListWindow, messageKey, sameRange, type Anchor, type Range } from "./listWindow";

type Handlers = Pick<AssistantMessageProps, "onApprove" | "onDeny">;

/** The part of the view that PageUp and PageDown move by; the rest stays in view as a guide. */
const PAGE_STEP = 0.875;

/** How many messages beyond the drawn ones a focused message may be and still stay drawn. */
const KEEP_FOCUSED = 40;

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

/** What a drawn row tells the list: it is there to be measured. */
interface RowSink {
  observe(element: HTMLElement, id: string): () => void;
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

/** The state of the scrolled list between renders. */
interface View {
  /** Following the end: each change of the messages brings the end into view. */
  atEnd: boolean;
  /** The scroll position as last seen, and the message at the top of the view there. */
  scrollTop: number;
  anchor: Anchor | null;
  /** The position this list set last; a scroll event elsewhere is the user's. */
  setByList: number;
  viewHeight: number;
  viewWidth: number;
  /** The message holding the keyboard focus, kept drawn while it is not far out of view. */
  focused: string | null;
  /** The messages drawn by the last render. */
  range: Range;
  drawn: Map<Element, string>;
}

function useListWindow(messages: ChatMessage[], subscribeMessages: MessageListProps["subscribeMessages"]) {
  const [model] = useState(() => new ListWindow());
  const scroller = useRef<HTMLDivElement>(null);
  const view = useRef<View>({
    atEnd: true,
    scrollTop: 0,
    anchor: null,
    setByList: -1,
    viewHeight: 0,
    viewWidth: 0,
    focused: null,
    range: { first: 0, end: 0 },
    drawn: new Map(),
  }).current;
  const [, redraw] = useReducer((n: number) => n + 1, 0);

  // A new list (a message added or removed, another conversation) follows the end.
  if (model.setMessages(messages)) view.atEnd = true;
  /** What to draw for the view as it now is. */
  const rangeNow = useCallback((): Range => {
    const range = model.rangeFor(view.atEnd ? null : view.scrollTop, view.viewHeight);
    const focused = view.focused === null ? -1 : model.indexOf(view.focused);
    if (focused === -1 || focused < range.first - KEEP_FOCUSED || focused >= range.end + KEEP_FOCUSED) return range;
    return { first: Math.min(range.first, focused), end: Math.max(range.end, focused + 1) };
  }, [model, view]);
  const range = rangeNow();
  view.range = range;

  /** Scrolls to the end, or keeps the anchor in place, and draws another range when the view needs it. */
  const settle = useCallback(() => {
    const element = scroller.current;
    if (!element) return;
    if (view.atEnd) {
      // The empty chat has no end to follow: it is read from its top.
      if (model.count > 0) element.scrollTop = element.scrollHeight;
    } else if (view.anchor) {
      const top = model.scrollTopFor(view.anchor);
      if (top !== null && Math.abs(element.scrollTop - top) >= 1) element.scrollTop = top;
    }
    view.scrollTop = view.setByList = element.scrollTop;
    if (!sameRange(rangeNow(), view.range)) redraw();
  }, [model, view, rangeNow]);

  const [rows] = useState(() => {
    // Heights are taken as the browser lays the rows out, before they are
    // painted, so a row that turns out taller or shorter than assumed never
    // shows in the wrong place.
    const measure =
      typeof ResizeObserver === "undefined"
        ? null
        : new ResizeObserver((entries) => {
            for (const entry of entries) {
              if (entry.target === scroller.current) {
                const { blockSize, inlineSize } = boxOf(entry);
                if (inlineSize !== view.viewWidth && view.viewWidth !== 0) model.forgetHeightsExcept(view.drawn.values());
                view.viewHeight = blockSize;
                view.viewWidth = inlineSize;
                continue;
              }
              const id = view.drawn.get(entry.target);
              if (id !== undefined) model.setHeight(id, boxOf(entry).blockSize);
            }
            settle();
          });
    const sink: RowSink & { measure: ResizeObserver | null; changed(): void } = {
      measure,
      observe(element, id) {
        view.drawn.set(element, id);
        measure?.observe(element);
        return () => {
          view.drawn.delete(element);
          measure?.unobserve(element);
        };
      },
      // A message replaced in place, drawn or not: the end comes back into view.
      // While the list follows the end, the new height of the row brings it there.
      changed() {
        if (view.atEnd) return;
        view.atEnd = true;
        requestAnimationFrame(settle);
        redraw();
      },
    };
    return sink;
  });

  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element || !rows.measure) return;
    rows.measure.observe(element);
    return () => rows.measure?.unobserve(element);
  }, [rows]);
  useEffect(() => () => rows.measure?.disconnect(), [rows]);
  useEffect(() => subscribeMessages?.(rows.changed), [subscribeMessages, rows]);

  // Each new list is shown from its end at once, the empty chat from its top.
  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    element.scrollTop = messages.length === 0 ? 0 : element.scrollHeight;
    view.scrollTop = view.setByList = element.scrollTop;
  }, [messages, view]);

  const onScroll = useCallback(() => {
    const element = scroller.current;
    if (!element) return;
    const top = element.scrollTop;
    if (Math.abs(top - view.setByList) < 1) return;
    // The user scrolled: the list stays where they put it until the messages change.
    view.scrollTop = top;
    view.atEnd = top + element.clientHeight >= element.scrollHeight - 1;
    view.anchor = model.anchorAt(top);
    if (!sameRange(rangeNow(), view.range)) redraw();
  }, [model, view, rangeNow]);

  // A row holding the focus stays drawn a while after it leaves the view, so
  // a little scrolling does not take the focus from it.
  const onFocus = useCallback(
    (event: FocusEvent) => {
      const row = (event.target as Element).closest?.(".vk-message");
      view.focused = row ? (view.drawn.get(row) ?? null) : null;
    },
    [view],
  );
  const onBlur = useCallback(
    (event: FocusEvent) => {
      if (!(event.currentTarget as Element).contains(event.relatedTarget as Node | null)) view.focused = null;
    },
    [view],
  );

  // The page keys jump at once: the browser's animated scroll would stop at the
  // first correction of a row's guessed height. A control of a message far
  // from where the view goes would not stay drawn, so the list takes the focus.
  const onKeyDown = useCallback((event: KeyboardEvent) => {
    const element = scroller.current;
    if (!element || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    const step = element.clientHeight * PAGE_STEP;
    const targets: Record<string, number> = {
      Home: 0,
      End: element.scrollHeight,
      PageUp: element.scrollTop - step,
      PageDown: element.scrollTop + step,
    };
    const top = targets[event.key];
    if (top === undefined) return;
    event.preventDefault();
    if (event.target !== element) element.focus({ preventScroll: true });
    element.scrollTop = top;
  }, []);

  return { scroller, onScroll, onKeyDown, onFocus, onBlur, model, range, rows };
}

function boxOf(entry: ResizeObserverEntry): { blockSize: number; inlineSize: number } {
  const box = entry.borderBoxSize?.[0];
  return box ? { blockSize: box.blockSize, inlineSize: box.inlineSize } : { blockSize: entry.contentRect.height, inlineSize: entry.contentRect.width };
}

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
