import { useState } from "react";
import type { AgentFields } from "../agents";
import type { Agent } from "../domain";
import { PrimaryButton, SecondaryButton, TextArea, TextInput } from "../ui";

export interface AgentEditorProps {
  /** The agent being edited; absent for a new one. */
  agent?: Agent;
  /** Every tool name an agent can be given, in the order offered. */
  toolNames: readonly string[];
  onSave: (fields: AgentFields) => void;
  onCancel: () => void;
}

export function AgentEditor({ agent, toolNames, onSave, onCancel }: AgentEditorProps) {
  const [name, setName] = useState(agent?.name ?? "");
  const [persona, setPersona] = useState(agent?.persona ?? "");
  // Files written by hand may lack the member: absent counts as all tools.
  const [tools, setTools] = useState<string[] | null>(agent?.enabledTools ?? null);

  const toggleTool = (tool: string, on: boolean) =>
    setTools((list) => {
      const current = list ?? [];
      return on ? [...current.filter((t) => t !== tool), tool] : current.filter((t) => t !== tool);
    });

  return (
    <div className="vk-set-editor">
      <TextInput
        className="vk-set-full"
        placeholder="Agent name"
        aria-label="Agent name"
        value={name}
        onChange={(e) => setName(e.currentTarget.value)}
      />
      <TextArea
        rows={3}
        placeholder="Persona - how this agent should behave"
        aria-label="Persona"
        value={persona}
        onChange={(e) => setPersona(e.currentTarget.value)}
      />
      <label className="vk-set-check">
        <input type="checkbox" checked={tools === null} onChange={(e) => setTools(e.currentTarget.checked ? null : [])} />
        All tools
      </label>
      {tools !== null && (
        <div className="vk-set-tool-picks">
          {toolNames.map((tool) => (
            <label key={tool} className="vk-set-check is-small">
              <input type="checkbox" checked={tools.includes(tool)} onChange={(e) => toggleTool(tool, e.currentTarget.checked)} />
              {tool}
            </label>
          ))}
        </div>
      )}
      <div className="vk-set-buttons">
        <PrimaryButton
          disabled={name.trim() === ""}
          onClick={() => onSave({ name: name.trim(), persona: persona.trim(), enabledTools: tools })}
        >
          Save
        </PrimaryButton>
        <SecondaryButton onClick={onCancel}>Cancel</SecondaryButton>
      </div>
    </div>
  );
}
