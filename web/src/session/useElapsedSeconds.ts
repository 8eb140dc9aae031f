import { useEffect, useState } from "react";
import { useDeps } from "../services";

/**
 * Whole seconds since `since` (the start of the answer on screen), counted
 * every second; 0 while there is none. An answer shown again counts from its
 * own start, not from when it was shown.
 */
export function useElapsedSeconds(since: number | null): number {
  const deps = useDeps();
  const [elapsed, setElapsed] = useState(0);
  useEffect(() => {
    if (since === null) return;
    const timer = deps.setInterval(() => setElapsed(Math.round((deps.now() - since) / 1000)), 1000);
    return () => {
      deps.clearInterval(timer);
      setElapsed(0);
    };
  }, [since, deps]);
  return elapsed;
}
