import { useState } from "react";
import { connectorFromForm, connectorIdFromName } from "../connectors";
import type { McpServerEntry } from "../domain";
import type { VariableRow } from "./VariableRows";

/** What the connector form holds as typed, whether it can be saved, and the entry it makes. */
export function useConnectorForm(connector: McpServerEntry, isNew: boolean, takenIds: readonly string[]) {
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

  return { name, setName, command, setCommand, argumentsText, setArgumentsText, rows, setRows, id, taken, valid, entry };
}
