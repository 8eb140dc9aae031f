import type { RefObject } from "react";
import type { PaletteCommand } from "./scorer";

export interface PaletteListProps {
  shown: readonly PaletteCommand[];
  query: string;
  selected: number;
  rows: RefObject<(HTMLButtonElement | null)[]>;
  onSelect: (index: number) => void;
  onRun: (index: number) => void;
}

/** The commands matching the query, one button each, or a line saying none does. */
export function PaletteList({ shown, query, selected, rows, onSelect, onRun }: PaletteListProps) {
  return (
    <div className="vk-palette-list" role="listbox">
      {shown.length === 0 ? (
        <p className="vk-palette-none">Nothing matches “{query}”.</p>
      ) : (
        shown.map((command, index) => (
          <button
            key={command.id}
            ref={(el) => {
              rows.current[index] = el;
            }}
            type="button"
            role="option"
            aria-selected={index === selected}
            className={index === selected ? "vk-palette-row is-selected" : "vk-palette-row"}
            onMouseEnter={() => onSelect(index)}
            onClick={() => onRun(index)}
          >
            <span className="vk-palette-label vk-truncate">{command.label}</span>
            <span className="vk-palette-group">{command.group}</span>
          </button>
        ))
      )}
    </div>
  );
}
