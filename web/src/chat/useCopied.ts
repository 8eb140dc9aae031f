import { useCallback, useEffect, useRef, useState } from "react";
import { copyText } from "./clipboard";

export const copiedMs = 1600;

/** Copies on demand; `copied` stays true for 1600 ms after the latest successful copy. */
export function useCopied() {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      clearTimeout(timer.current);
    };
  }, []);

  const copy = useCallback(async (text: string) => {
    const ok = await copyText(text);
    if (!ok || !mounted.current) return;
    clearTimeout(timer.current);
    setCopied(true);
    timer.current = setTimeout(() => setCopied(false), copiedMs);
  }, []);

  return { copied, copy };
}
