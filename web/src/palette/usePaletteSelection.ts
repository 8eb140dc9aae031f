import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import type { PaletteCommand } from "./scorer";

/** The selected row of the palette's list, moved by the arrow keys, and running the chosen command. */
export function usePaletteSelection(shown: readonly PaletteCommand[], onClose: () => void) {
  const [selected, setSelected] = useState(0);
  const rows = useRef<(HTMLButtonElement | null)[]>([]);
  const count = shown.length;

  // A shorter list keeps the selection only while it still names a row.
  useEffect(() => {
    setSelected((index) => (index < count ? index : 0));
  }, [count]);

  // Effects return nothing: some engines' scrolling calls return a promise.
  useEffect(() => {
    rows.current[selected]?.scrollIntoView?.({ block: "nearest" });
  }, [selected]);

  function run(index: number) {
    const command = shown[index];
    if (!command) return;
    onClose();
    command.run();
  }

  function onKeyDown(event: KeyboardEvent<HTMLInputElement>) {
    switch (event.key) {
      case "Escape":
        event.preventDefault();
        onClose();
        break;
      case "ArrowDown":
        event.preventDefault();
        setSelected((index) => (count === 0 ? 0 : (index + 1) % count));
        break;
      case "ArrowUp":
        event.preventDefault();
        setSelected((index) => (count === 0 ? 0 : (index - 1 + count) % count));
        break;
      case "Enter":
        event.preventDefault();
        run(selected);
        break;
    }
  }

  return { selected, setSelected, rows, run, onKeyDown };
}
