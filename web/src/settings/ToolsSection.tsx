import { useState } from "react";
import { machine } from "../config";
import { blankConnector } from "../connectors";
import type { McpServerEntry, McpToolInfo } from "../domain";
import { Hint, SecondaryButton, SectionFrame } from "../ui";
import type { SettingsServices } from "../services";
import { BuiltInToolsFrame } from "./BuiltInToolsFrame";
import { ConnectorCard } from "./ConnectorCard";
import { NewConnectorForm, type NewForm } from "./NewConnectorForm";
import { NEW_CONNECTOR_KEY, useConnectors } from "./useConnectors";
import type { SettingsData } from "./useSettingsData";

function loadedToolNames(tools: readonly McpToolInfo[], server: string): string[] {
  return tools.filter((t) => t.server === server).map((t) => String(t.name));
}

export function ToolsSection({ services, data }: { services: SettingsServices; data: SettingsData }) {
  const connectors = useConnectors(services, data);
  const [editingId, setEditingId] = useState<string | null>(null);
  const [newForm, setNewForm] = useState<NewForm | null>(null);
  const list = data.connectors.value;
  const takenIds = list.map((c) => c.id);

  const openNew = (start: McpServerEntry) => {
    // A result belongs to what was typed; a fresh form starts without one.
    connectors.forgetResult(NEW_CONNECTOR_KEY);
    setNewForm((form) => ({ start, generation: (form?.generation ?? 0) + 1 }));
  };

  return (
    <>
      <BuiltInToolsFrame />
      <SectionFrame
        title="Connectors"
        blurb={`Programs on this ${machine.noun} that give Veska extra tools, over MCP. Veska runs each one itself and talks to it on standard input/output - remote (HTTP) connectors aren't supported yet.`}
        action={
          newForm === null && (
            <SecondaryButton
              onClick={() => {
                setEditingId(null);
                openNew(blankConnector());
              }}
            >
              Add connector
            </SecondaryButton>
          )
        }
      >
        <div className="vk-set-list">
          {list.map((connector) => (
            <ConnectorCard
              key={connector.id}
              connector={connector}
              loaded={connector.enabled ? loadedToolNames(data.tools.value, connector.id) : []}
              connectors={connectors}
              takenIds={takenIds}
              editing={editingId === connector.id}
              onToggleEdit={() => {
                setNewForm(null);
                setEditingId((id) => (id === connector.id ? null : connector.id));
              }}
              onCloseEdit={() => setEditingId(null)}
            />
          ))}
          {list.length === 0 && newForm === null && (
            <Hint>No connectors yet. Add one to give Veska tools beyond the built-ins.</Hint>
          )}
        </div>
        {newForm !== null && (
          <NewConnectorForm
            form={newForm}
            connectors={connectors}
            takenIds={takenIds}
            onRestart={openNew}
            onClose={() => setNewForm(null)}
          />
        )}
        {connectors.saveError !== null && <Hint reveal className="vk-set-error">{connectors.saveError}</Hint>}
        {data.configPath.value !== null && (
          <p className="vk-set-config-path">
            Saved to <code>{data.configPath.value}</code> - the same format Claude Desktop uses, if you would rather edit
            the file.
          </p>
        )}
      </SectionFrame>
    </>
  );
}
