import type { Dispatch, SetStateAction } from "react";
import { FieldLabel, SecondaryButton, TextInput } from "../ui";

export interface VariableRow {
  key: string;
  value: string;
  /** The host holds a value for it; a blank value keeps that one. */
  stored: boolean;
}

/** A connector's environment variables: a value the host holds stays hidden, and a blank keeps it. */
export function VariableRows({ rows, setRows }: { rows: VariableRow[]; setRows: Dispatch<SetStateAction<VariableRow[]>> }) {
  const updateRow = (index: number, change: Partial<VariableRow>) =>
    setRows((list) => list.map((r, i) => (i === index ? { ...r, ...change } : r)));
  return (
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
  );
}
