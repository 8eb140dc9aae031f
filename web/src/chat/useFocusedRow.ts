import { useCallback, type FocusEvent } from "react";
import type { ListWindow, Range } from "./listWindow";
import type { ListView } from "./listView";

/** How many messages beyond the drawn ones a focused message may be and still stay drawn. */
const KEEP_FOCUSED = 40;

/** `range` widened to hold the focused message, while that one is not far out of it. */
export function withFocusedRow(model: ListWindow, view: ListView, range: Range): Range {
  const focused = view.focused === null ? -1 : model.indexOf(view.focused);
  if (focused === -1 || focused < range.first - KEEP_FOCUSED || focused >= range.end + KEEP_FOCUSED) return range;
  return { first: Math.min(range.first, focused), end: Math.max(range.end, focused + 1) };
}

/**
 * Tracks the row holding the focus. It stays drawn a while after it leaves
 * the view, so a little scrolling does not take the focus from it.
 */
export function useFocusedRow(view: ListView) {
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
  return { onFocus, onBlur };
}
