import { useLayoutEffect, useRef } from "react";

/** Scrolls the element to its end whenever `trigger` changes, also when the user had scrolled up. */
export function useFollowToEnd<T extends HTMLElement>(trigger: unknown) {
  const ref = useRef<T>(null);
  useLayoutEffect(() => {
    const element = ref.current;
    if (element) element.scrollTop = element.scrollHeight;
  }, [trigger]);
  return ref;
}
