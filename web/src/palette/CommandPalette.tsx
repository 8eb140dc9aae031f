import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { filterCommands, type PaletteCommand } from "./scorer";
import "./palette.css";

export interface CommandPaletteProps {
  commands: readonly PaletteCommand[];
  onClose: () => void;
}

export function CommandPalette({ commands, onClose }: CommandPaletteProps) {
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const rows = useRef<(HTMLButtonElement | null)[]>([]);
  const shown = useMemo(() => filterCommands(commands, query), [commands, query]);
  const count = shown.length;

  useEffect(() => {
    input.current?.focus();
  }, []);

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
          onKeyDown={onKeyDown}
        />
        <div className="vk-palette-list" role="listbox">
          {count === 0 ? (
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
                onMouseEnter={() => setSelected(index)}
                onClick={() => run(index)}
              >
                <span className="vk-palette-label vk-truncate">{command.label}</span>
                <span className="vk-palette-group">{command.group}</span>
              </button>
            ))
          )}
        </div>
      </div>
    </div>
  );
}
