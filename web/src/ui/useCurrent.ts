import { useCallback, useRef, useState, type RefObject } from "react";

/**
 * A state item with a current copy that asynchronous code (a send in progress, the
 * background loops) or quick successive changes (a slider drag, two deletes) read at
 * the moment they need it: the copy changes with the setter, before the next render.
 */
export function useCurrent<T>(initial: T): [T, RefObject<T>, (next: T) => void] {
  const [value, setValue] = useState(initial);
  const current = useRef(initial);
  const set = useCallback((next: T) => {
    current.current = next;
    setValue(next);
  }, []);
  return [value, current, set];
}
