import { useId } from "react";
import type { McpServerEntry, McpTestResult } from "../domain";
import { FieldLabel, Hint, PrimaryButton, SecondaryButton, TextArea, TextInput } from "../ui";
import { TestResult } from "./TestResult";
import { useConnectorForm } from "./useConnectorForm";
import { VariableRows } from "./VariableRows";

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
  const form = useConnectorForm(connector, isNew, takenIds);

  return (
    <div className="vk-set-editor is-roomy">
      <div className="vk-set-group">
        <FieldLabel htmlFor={isNew ? `${ids}-name` : undefined}>Name</FieldLabel>
        {isNew ? (
          <TextInput
            id={`${ids}-name`}
            className="vk-set-full"
            placeholder="filesystem"
            value={form.name}
            onChange={(e) => form.setName(e.currentTarget.value)}
          />
        ) : (
          <div className="vk-set-fixed-id">{connector.id}</div>
        )}
        {form.taken && <Hint>{"A connector called " + form.id + " already exists."}</Hint>}
      </div>
      <div className="vk-set-group">
        <FieldLabel htmlFor={`${ids}-command`}>Command</FieldLabel>
        <TextInput
          id={`${ids}-command`}
          className="vk-set-full"
          placeholder="npx"
          value={form.command}
          onChange={(e) => form.setCommand(e.currentTarget.value)}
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
          value={form.argumentsText}
          onChange={(e) => form.setArgumentsText(e.currentTarget.value)}
        />
      </div>
      <VariableRows rows={form.rows} setRows={form.setRows} />
      <div className="vk-set-buttons">
        <PrimaryButton disabled={!form.valid} onClick={() => onSave(form.entry())}>
          Save
        </PrimaryButton>
        <SecondaryButton disabled={!form.valid || testing} onClick={() => onTest(form.entry())}>
          {testing ? "Testing…" : "Test"}
        </SecondaryButton>
        <SecondaryButton onClick={onCancel}>Cancel</SecondaryButton>
      </div>
      {testResult && <TestResult result={testResult} />}
    </div>
  );
}
