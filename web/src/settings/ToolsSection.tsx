import { useState } from "react";
import { builtInTools } from "../assistant";
import { machine } from "../config";
import { blankConnector, connectorCommandLine, connectorPresets } from "../connectors";
import type { McpServerEntry, McpToolInfo } from "../domain";
import { ConnectorEditor } from "./ConnectorEditor";
import { Card, Hint, SecondaryButton, SectionFrame, SwitchRow } from "../ui";
import type { SettingsEnv } from "../env";
import { TestResult } from "./TestResult";
import { NEW_CONNECTOR_KEY, useConnectors } from "./useConnectors";
import type { SettingsData } from "./useSettingsData";

function loadedToolNames(tools: readonly McpToolInfo[], server: string): string[] {
  return tools.filter((t) => t.server === server).map((t) => String(t.name));
}

/** The form being shown for a new connector: where it started, and a key so a restart remounts it. */
interface NewForm {
  start: McpServerEntry;
  generation: number;
}

export function ToolsSection({ env, data }: { env: SettingsEnv; data: SettingsData }) {
  const connectors = useConnectors(env, data);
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
      <SectionFrame title="Built-in tools" blurb="Always available to Veska. Agents can be narrowed to a subset.">
        <div className="vk-set-list">
          {builtInTools.map((tool) => (
            <Card key={tool.function.name}>
              <div className="vk-set-name">{tool.function.name}</div>
              <div className="vk-set-description">{tool.function.description}</div>
            </Card>
          ))}
        </div>
      </SectionFrame>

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
          {list.map((connector) => {
            const loaded = connector.enabled ? loadedToolNames(data.tools.value, connector.id) : [];
            const result = connectors.results.get(connector.id);
            return (
              <Card key={connector.id} className="vk-set-connector">
                <div className="vk-set-row">
                  <div className="vk-set-row-main">
                    <div className="vk-set-name vk-truncate">{connector.id}</div>
                    <div className="vk-set-sub vk-truncate">{connectorCommandLine(connector)}</div>
                  </div>
                  <div className="vk-set-buttons">
                    <SwitchRow
                      compact
                      label="Enabled"
                      value={connector.enabled}
                      onChange={(enabled) => void connectors.setEnabled(connector.id, enabled)}
                    />
                    <SecondaryButton
                      disabled={connectors.testingKey === connector.id}
                      onClick={() => void connectors.test(connector.id, connector)}
                    >
                      {connectors.testingKey === connector.id ? "Testing…" : "Test"}
                    </SecondaryButton>
                    <SecondaryButton
                      onClick={() => {
                        setNewForm(null);
                        setEditingId((id) => (id === connector.id ? null : connector.id));
                      }}
                    >
                      Edit
                    </SecondaryButton>
                    <SecondaryButton onClick={() => void connectors.remove(connector.id)}>Remove</SecondaryButton>
                  </div>
                </div>
                {loaded.length > 0 && (
                  <p className="vk-set-loaded">{`${loaded.length} tools loaded: ${loaded.join(", ")}`}</p>
                )}
                {result && <TestResult result={result} />}
                {editingId === connector.id && (
                  <ConnectorEditor
                    connector={connector}
                    isNew={false}
                    takenIds={takenIds}
                    testing={connectors.testingKey === connector.id}
                    onTest={(entry) => void connectors.test(connector.id, entry)}
                    onSave={(entry) => {
                      setEditingId(null);
                      void connectors.replace(entry);
                    }}
                    onCancel={() => setEditingId(null)}
                  />
                )}
              </Card>
            );
          })}
          {list.length === 0 && newForm === null && (
            <Hint>No connectors yet. Add one to give Veska tools beyond the built-ins.</Hint>
          )}
        </div>
        {newForm !== null && (
          <div className="vk-set-new-connector">
            <div className="vk-set-presets">
              <span className="vk-set-presets-label">Start from:</span>
              {connectorPresets.map((preset) => (
                <SecondaryButton key={preset.label} title={preset.blurb} onClick={() => openNew(preset.build())}>
                  {preset.label}
                </SecondaryButton>
              ))}
            </div>
            <ConnectorEditor
              key={newForm.generation}
              connector={newForm.start}
              isNew
              takenIds={takenIds}
              testing={connectors.testingKey === NEW_CONNECTOR_KEY}
              testResult={connectors.results.get(NEW_CONNECTOR_KEY)}
              onTest={(entry) => void connectors.test(NEW_CONNECTOR_KEY, entry)}
              onSave={(entry) => {
                setNewForm(null);
                void connectors.add(entry);
              }}
              onCancel={() => setNewForm(null)}
            />
          </div>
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
