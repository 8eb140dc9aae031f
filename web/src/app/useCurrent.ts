import { useCallback, useRef, useState, type RefObject } from "react";

/**
 * A state item with a current copy that asynchronous code reads at the moment it
 * needs it (a send in progress, the background loops): the copy changes with the
 * setter, before the next render.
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
