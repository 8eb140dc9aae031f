import { useEffect, useRef, useState } from "react";
import { activeAgent } from "../agents";
import type { Agent, AgentsFile } from "../domain";
import "./palette.css";

export interface AgentPickerProps {
  agents: AgentsFile;
  onSelect: (id: string | null) => void;
  onManage: () => void;
}

/** "Research · 3 tools", "No persona · all tools". */
export function agentSubtitle(agent: Agent): string {
  const persona = agent.persona.trim() || "No persona";
  const tools = agent.enabledTools == null ? "all tools" : `${agent.enabledTools.length} tools`;
  return `${persona} · ${tools}`;
}

function MenuItem({ title, subtitle, selected, onChoose }: { title: string; subtitle: string; selected: boolean; onChoose: () => void }) {
  return (
    <button type="button" role="menuitem" className="vk-picker-item vk-transition" onClick={onChoose}>
      <span className={selected ? "vk-picker-check is-selected" : "vk-picker-check"} aria-hidden="true">
        ✓
      </span>
      <span className="vk-picker-text">
        <span className="vk-picker-title vk-truncate">{title}</span>
        <span className="vk-picker-subtitle vk-truncate">{subtitle}</span>
      </span>
    </button>
  );
}

export function AgentPicker({ agents, onSelect, onManage }: AgentPickerProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const current = activeAgent(agents);

  useEffect(() => {
    if (!open) return;
    const onPointer = (event: globalThis.MouseEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key === "Escape") setOpen(false);
    };
    document.addEventListener("mousedown", onPointer);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("mousedown", onPointer);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);

  function choose(handler: () => void) {
    handler();
    setOpen(false);
  }

  return (
    <div className="vk-picker" ref={root}>
      <button
        type="button"
        className={open ? "vk-picker-button is-open vk-transition" : "vk-picker-button vk-transition"}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <span className="vk-picker-dot" aria-hidden="true" />
        <span className="vk-picker-name vk-truncate">{current?.name ?? "Veska"}</span>
        <span className="vk-picker-caret" aria-hidden="true">
          ▾
        </span>
      </button>
      {open && (
        <div className="vk-picker-menu" role="menu">
          <MenuItem
            title="Veska"
            subtitle="Default assistant · all tools"
            selected={agents.activeId === null}
            onChoose={() => choose(() => onSelect(null))}
          />
          {agents.agents.map((agent) => (
            <MenuItem
              key={agent.id}
              title={agent.name}
              subtitle={agentSubtitle(agent)}
              selected={agent.id === agents.activeId}
              onChoose={() => choose(() => onSelect(agent.id))}
            />
          ))}
          <div className="vk-picker-divider" role="separator" />
          <button type="button" role="menuitem" className="vk-picker-manage vk-transition" onClick={() => choose(onManage)}>
            {agents.agents.length > 0 ? "Manage agents…" : "Create an agent…"}
          </button>
        </div>
      )}
    </div>
  );
}
