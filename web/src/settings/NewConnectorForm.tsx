import { connectorPresets } from "../connectors";
import type { McpServerEntry } from "../domain";
import { SecondaryButton } from "../ui";
import { ConnectorEditor } from "./ConnectorEditor";
import { NEW_CONNECTOR_KEY, type Connectors } from "./useConnectors";

/** The form being shown for a new connector: where it started, and a key so a restart remounts it. */
export interface NewForm {
  start: McpServerEntry;
  generation: number;
}

export interface NewConnectorFormProps {
  form: NewForm;
  connectors: Connectors;
  takenIds: readonly string[];
  /** Starts the form afresh from `start` (a preset). */
  onRestart: (start: McpServerEntry) => void;
  onClose: () => void;
}

/** Adding a connector: the presets to start from, and the editor for the new one. */
export function NewConnectorForm({ form, connectors, takenIds, onRestart, onClose }: NewConnectorFormProps) {
  return (
    <div className="vk-set-new-connector">
      <div className="vk-set-presets">
        <span className="vk-set-presets-label">Start from:</span>
        {connectorPresets.map((preset) => (
          <SecondaryButton key={preset.label} title={preset.blurb} onClick={() => onRestart(preset.build())}>
            {preset.label}
          </SecondaryButton>
        ))}
      </div>
      <ConnectorEditor
        key={form.generation}
        connector={form.start}
        isNew
        takenIds={takenIds}
        testing={connectors.testingKey === NEW_CONNECTOR_KEY}
        testResult={connectors.results.get(NEW_CONNECTOR_KEY)}
        onTest={(entry) => void connectors.test(NEW_CONNECTOR_KEY, entry)}
        onSave={(entry) => {
          onClose();
          void connectors.add(entry);
        }}
        onCancel={onClose}
      />
    </div>
  );
}
