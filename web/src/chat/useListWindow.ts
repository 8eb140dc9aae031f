import { useCallback, useLayoutEffect, useReducer, useRef, useState } from "react";
import type { ChatMessage } from "../domain";
import { ListWindow, sameRange, type Range } from "./listWindow";
import { newListView } from "./listView";
import { useFocusedRow, withFocusedRow } from "./useFocusedRow";
import { useListKeys } from "./useListKeys";
import { useRowHeights } from "./useRowHeights";

/**
 * Which messages of a scrolled list to draw, and where the list stands: it
 * follows the end until the user scrolls, and then keeps the message at the
 * top of the view in place while heights become known.
 */
export function useListWindow(messages: ChatMessage[], subscribeMessages: ((listener: () => void) => () => void) | undefined) {
  const [model] = useState(() => new ListWindow());
  const scroller = useRef<HTMLDivElement>(null);
  const view = useRef(newListView()).current;
  const [, redraw] = useReducer((n: number) => n + 1, 0);

  // A new list (a message added or removed, another conversation) follows the end.
  if (model.setMessages(messages)) view.atEnd = true;
  /** What to draw for the view as it now is. */
  const rangeNow = useCallback(
    (): Range => withFocusedRow(model, view, model.rangeFor(view.atEnd ? null : view.scrollTop, view.viewHeight)),
    [model, view],
  );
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

  const rows = useRowHeights(model, view, scroller, settle, redraw, subscribeMessages);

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

  const { onFocus, onBlur } = useFocusedRow(view);
  const onKeyDown = useListKeys(scroller);

  return { scroller, onScroll, onKeyDown, onFocus, onBlur, model, range, rows };
}
