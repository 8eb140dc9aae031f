import { useCallback, type KeyboardEvent, type RefObject } from "react";

/** The part of the view that PageUp and PageDown move by; the rest stays in view as a guide. */
const PAGE_STEP = 0.875;

/**
 * Home, End, PageUp and PageDown for a windowed list. They jump at once: the
 * browser's animated scroll would stop at the first correction of a row's
 * guessed height. A control of a message far from where the view goes would
 * not stay drawn, so the list takes the focus.
 */
export function useListKeys(scroller: RefObject<HTMLDivElement | null>) {
  return useCallback(
    (event: KeyboardEvent) => {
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
    },
    [scroller],
  );
}
