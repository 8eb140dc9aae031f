import { useId, useState } from "react";
import { connectorFromForm, connectorIdFromName } from "../connectors";
import type { McpServerEntry, McpTestResult } from "../domain";
import { FieldLabel, Hint, PrimaryButton, SecondaryButton, TextArea, TextInput } from "../ui";
import { TestResult } from "./TestResult";

interface VariableRow {
  key: string;
  value: string;
  /** The host holds a value for it; a blank value keeps that one. */
  stored: boolean;
}

export interface ConnectorEditorProps {
  /** The connector the form starts from. */
  connector: McpServerEntry;
  /** True for the new-connector form: the id comes from the name typed and must be free. */
  isNew: boolean;
  takenIds: readonly string[];
  testing: boolean;
  testResult?: McpTestResult;
  onTest: (entry: McpServerEntry) => void;
  onSave: (entry: McpServerEntry) => void;
  onCancel: () => void;
}

export function ConnectorEditor({ connector, isNew, takenIds, testing, testResult, onTest, onSave, onCancel }: ConnectorEditorProps) {
  const ids = useId();
  // A preset's id starts the name, so adding a preset twice meets the taken-id check.
  const [name, setName] = useState(connector.id);
  const [command, setCommand] = useState(connector.command);
  const [argumentsText, setArgumentsText] = useState(connector.args.join("\n"));
  const [rows, setRows] = useState<VariableRow[]>(() =>
    Object.keys(connector.env).map((key) => ({ key, value: "", stored: true })),
  );

  const id = isNew ? connectorIdFromName(name) : connector.id;
  const taken = isNew && id !== "" && takenIds.includes(id);
  const valid = id !== "" && command.trim() !== "" && !taken;

  const entry = (): McpServerEntry =>
    connectorFromForm({
      ...(isNew ? {} : { existingId: connector.id }),
      name,
      command: command.trim(),
      argumentsText,
      env: rows.map((r) => ({ name: r.key, value: r.value })),
      enabled: connector.enabled,
    });

  const updateRow = (index: number, change: Partial<VariableRow>) =>
    setRows((list) => list.map((r, i) => (i === index ? { ...r, ...change } : r)));

  return (
    <div className="vk-set-editor is-roomy">
      <div className="vk-set-group">
        <FieldLabel htmlFor={isNew ? `${ids}-name` : undefined}>Name</FieldLabel>
        {isNew ? (
          <TextInput
            id={`${ids}-name`}
            className="vk-set-full"
            placeholder="filesystem"
            value={name}
            onChange={(e) => setName(e.currentTarget.value)}
          />
        ) : (
          <div className="vk-set-fixed-id">{connector.id}</div>
        )}
        {taken && <Hint>{"A connector called " + id + " already exists."}</Hint>}
      </div>
      <div className="vk-set-group">
        <FieldLabel htmlFor={`${ids}-command`}>Command</FieldLabel>
        <TextInput
          id={`${ids}-command`}
          className="vk-set-full"
          placeholder="npx"
          value={command}
          onChange={(e) => setCommand(e.currentTarget.value)}
        />
        <Hint>The program Veska runs. Give a full path if it is not on Veska’s PATH.</Hint>
      </div>
      <div className="vk-set-group">
        <FieldLabel htmlFor={`${ids}-args`}>Arguments - one per line</FieldLabel>
        <TextArea
          id={`${ids}-args`}
          mono
          rows={3}
          placeholder={"-y\n@modelcontextprotocol/server-filesystem\n/home/me/Documents"}
          value={argumentsText}
          onChange={(e) => setArgumentsText(e.currentTarget.value)}
        />
      </div>
      <div className="vk-set-group">
        <FieldLabel>Environment variables</FieldLabel>
        {rows.map((row, i) => (
          <div key={i} className="vk-set-env-row">
            <TextInput
              aria-label="Variable name"
              placeholder="API_KEY"
              value={row.key}
              onChange={(e) => updateRow(i, { key: e.currentTarget.value })}
            />
            <TextInput
              type="password"
              aria-label="Variable value"
              placeholder={row.stored ? "•••••• stored - leave blank to keep" : "value"}
              value={row.value}
              onChange={(e) => updateRow(i, { value: e.currentTarget.value })}
            />
            <SecondaryButton onClick={() => setRows((list) => list.filter((_, j) => j !== i))}>Remove</SecondaryButton>
          </div>
        ))}
        <div>
          <SecondaryButton onClick={() => setRows((list) => [...list, { key: "", value: "", stored: false }])}>
            Add variable
          </SecondaryButton>
        </div>
      </div>
      <div className="vk-set-buttons">
        <PrimaryButton disabled={!valid} onClick={() => onSave(entry())}>
          Save
        </PrimaryButton>
        <SecondaryButton disabled={!valid || testing} onClick={() => onTest(entry())}>
          {testing ? "Testing…" : "Test"}
        </SecondaryButton>
        <SecondaryButton onClick={onCancel}>Cancel</SecondaryButton>
      </div>
      {testResult && <TestResult result={testResult} />}
    </div>
  );
}
