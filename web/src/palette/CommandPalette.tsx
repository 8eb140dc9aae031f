import { useEffect, useMemo, useRef, useState, type MouseEvent } from "react";
import { PaletteList } from "./PaletteList";
import { filterCommands, type PaletteCommand } from "./scorer";
import { usePaletteSelection } from "./usePaletteSelection";
import "./palette.css";

export interface CommandPaletteProps {
  commands: readonly PaletteCommand[];
  onClose: () => void;
}

export function CommandPalette({ commands, onClose }: CommandPaletteProps) {
  const [query, setQuery] = useState("");
  const input = useRef<HTMLInputElement>(null);
  const shown = useMemo(() => filterCommands(commands, query), [commands, query]);
  const selection = usePaletteSelection(shown, onClose);

  useEffect(() => {
    input.current?.focus();
  }, []);

  function onBackdropDown(event: MouseEvent<HTMLDivElement>) {
    if (event.target === event.currentTarget) onClose();
  }

  return (
    <div className="vk-palette-backdrop" onMouseDown={onBackdropDown}>
      <div className="vk-palette" role="dialog" aria-label="Search and commands">
        <input
          ref={input}
          className="vk-palette-input"
          value={query}
          placeholder="Search commands…"
          aria-label="Search commands"
          onChange={(event) => setQuery(event.target.value)}
          onKeyDown={selection.onKeyDown}
        />
        <PaletteList
          shown={shown}
          query={query}
          selected={selection.selected}
          rows={selection.rows}
          onSelect={selection.setSelected}
          onRun={selection.run}
        />
      </div>
    </div>
  );
}
