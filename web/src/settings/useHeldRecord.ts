import { useCallback, useRef, useState } from "react";

/**
 * A record shown on screen with a synchronous view of its newest value, so that quick
 * successive changes (a slider drag, two deletes) each build on the one before.
 */
export function useHeldRecord<T>(initial: T): [T, (next: T) => void, () => T] {
  const [value, setValue] = useState(initial);
  const latest = useRef(initial);
  const set = useCallback((next: T) => {
    latest.current = next;
    setValue(next);
  }, []);
  const get = useCallback(() => latest.current, []);
  return [value, set, get];
}
