import { useLayoutEffect, useRef } from "react";

/**
 * A ref whose element is scrolled just into view when it appears and whenever `shown`
 * changes: results that a click brings up may land below the fold of the settings column.
 * Scrolling happens in the same commit, before the next paint.
 */
export function useReveal<T extends HTMLElement>(shown: unknown) {
  const ref = useRef<T>(null);
  useLayoutEffect(() => {
    ref.current?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [shown]);
  return ref;
}
