import { connectorCommandLine } from "../connectors";
import type { McpServerEntry } from "../domain";
import { Card, SecondaryButton, SwitchRow } from "../ui";
import { ConnectorEditor } from "./ConnectorEditor";
import { TestResult } from "./TestResult";
import type { Connectors } from "./useConnectors";

export interface ConnectorCardProps {
  connector: McpServerEntry;
  /** Names of the tools the running connector gives. */
  loaded: readonly string[];
  connectors: Connectors;
  takenIds: readonly string[];
  editing: boolean;
  onToggleEdit: () => void;
  onCloseEdit: () => void;
}

/** One configured connector: its switch, test, edit and remove, and its editor when open. */
export function ConnectorCard({ connector, loaded, connectors, takenIds, editing, onToggleEdit, onCloseEdit }: ConnectorCardProps) {
  const result = connectors.results.get(connector.id);
  const testing = connectors.testingKey === connector.id;
  return (
    <Card className="vk-set-connector">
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
          <SecondaryButton disabled={testing} onClick={() => void connectors.test(connector.id, connector)}>
            {testing ? "Testing…" : "Test"}
          </SecondaryButton>
          <SecondaryButton onClick={onToggleEdit}>Edit</SecondaryButton>
          <SecondaryButton onClick={() => void connectors.remove(connector.id)}>Remove</SecondaryButton>
        </div>
      </div>
      {loaded.length > 0 && <p className="vk-set-loaded">{`${loaded.length} tools loaded: ${loaded.join(", ")}`}</p>}
      {result && <TestResult result={result} />}
      {editing && (
        <ConnectorEditor
          connector={connector}
          isNew={false}
          takenIds={takenIds}
          testing={testing}
          onTest={(entry) => void connectors.test(connector.id, entry)}
          onSave={(entry) => {
            onCloseEdit();
            void connectors.replace(entry);
          }}
          onCancel={onCloseEdit}
        />
      )}
    </Card>
  );
}
