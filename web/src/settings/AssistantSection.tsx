import { useState } from "react";
import type { Agent } from "../domain";
import { AgentEditor } from "./AgentEditor";
import { Card, Hint, SecondaryButton, SectionFrame } from "../ui";
import { PublishTemplateForm } from "./PublishTemplateForm";
import type { SettingsServices } from "../services";
import { controlPlaneServices } from "./settingsServices";
import { TemplatesFrame } from "./TemplatesFrame";
import { agentToolNames, useAgentsSection } from "./useAgentsSection";
import type { SettingsData } from "./useSettingsData";

function agentSummary(agent: Agent): string {
  const persona = agent.persona.trim() || "No persona";
  const tools = agent.enabledTools == null ? "all tools" : `${agent.enabledTools.length} tools`;
  return `${persona} · ${tools}`;
}

export interface AssistantSectionProps {
  services: SettingsServices;
  data: SettingsData;
  /** Hears of each agent whose deletion was saved. */
  onAgentDeleted?: (id: string) => void;
}

export function AssistantSection({ services, data, onAgentDeleted }: AssistantSectionProps) {
  const agents = useAgentsSection(services, data, onAgentDeleted);
  const [editingId, setEditingId] = useState<string | null>(null);
  const [publishingId, setPublishingId] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const toolNames = agentToolNames(data.tools.value);
  const list = data.agents.value.agents;

  return (
    <>
      <SectionFrame
        title="Agents"
        blurb="Named personas, each with its own tools. Switch between them from the agent picker in the header."
        action={!creating && <SecondaryButton onClick={() => setCreating(true)}>New agent</SecondaryButton>}
      >
        <div className="vk-set-list">
          {list.map((agent) => (
            <div key={agent.id} className="vk-set-stack">
              <Card className="vk-set-row">
                <div className="vk-set-row-main">
                  <div className="vk-set-name vk-truncate">{agent.name}</div>
                  <div className="vk-set-sub vk-truncate">{agentSummary(agent)}</div>
                </div>
                <div className="vk-set-buttons">
                  <SecondaryButton
                    onClick={() => {
                      setPublishingId(null);
                      setEditingId((id) => (id === agent.id ? null : agent.id));
                    }}
                  >
                    Edit
                  </SecondaryButton>
                  <SecondaryButton
                    onClick={() => {
                      setEditingId(null);
                      setPublishingId((id) => (id === agent.id ? null : agent.id));
                    }}
                  >
                    Publish
                  </SecondaryButton>
                  <SecondaryButton onClick={() => agents.remove(agent.id)}>Delete</SecondaryButton>
                </div>
              </Card>
              {editingId === agent.id && (
                <AgentEditor
                  agent={agent}
                  toolNames={toolNames}
                  onSave={(fields) => {
                    agents.edit(agent.id, fields);
                    setEditingId(null);
                  }}
                  onCancel={() => setEditingId(null)}
                />
              )}
              {publishingId === agent.id && (
                <PublishTemplateForm
                  agent={agent}
                  inOrganisation={data.org.value !== null}
                  controlPlane={controlPlaneServices(services)}
                  onPublished={() => {
                    setPublishingId(null);
                    void agents.refreshTemplates();
                  }}
                />
              )}
            </div>
          ))}
          {list.length === 0 && !creating && <Hint>No agents yet - Veska answers as itself.</Hint>}
          {creating && (
            <AgentEditor
              toolNames={toolNames}
              onSave={(fields) => {
                agents.create(fields);
                setCreating(false);
              }}
              onCancel={() => setCreating(false)}
            />
          )}
        </div>
        {agents.agentsError !== null && <Hint className="vk-set-error">{agents.agentsError}</Hint>}
      </SectionFrame>

      <TemplatesFrame templates={data.templates.value} error={data.templatesError.value} actions={agents} />
    </>
  );
}
