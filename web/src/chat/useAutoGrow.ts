import { useLayoutEffect, type RefObject } from "react";

/** Sizes a text field to its content, up to `max` pixels; beyond that it scrolls. */
export function useAutoGrow(ref: RefObject<HTMLTextAreaElement | null>, value: string, max: number) {
  useLayoutEffect(() => {
    const field = ref.current;
    if (!field) return;
    field.style.height = "auto";
    const height = Math.min(field.scrollHeight, max);
    field.style.height = `${height}px`;
    field.style.overflowY = field.scrollHeight > max ? "auto" : "hidden";
  }, [ref, value, max]);
}
