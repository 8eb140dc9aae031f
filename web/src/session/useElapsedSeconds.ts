import { useEffect, useState } from "react";
import { useDeps } from "../env";

/** Whole seconds since `busy` became true, counted every second; 0 while not busy. */
export function useElapsedSeconds(busy: boolean): number {
  const deps = useDeps();
  const [elapsed, setElapsed] = useState(0);
  useEffect(() => {
    if (!busy) return;
    const since = deps.now();
    const timer = deps.setInterval(() => setElapsed(Math.round((deps.now() - since) / 1000)), 1000);
    return () => {
      deps.clearInterval(timer);
      setElapsed(0);
    };
  }, [busy, deps]);
  return elapsed;
}
