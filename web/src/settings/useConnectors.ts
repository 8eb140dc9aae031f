// The tools section's connector list: saved whole, then read back, then the tool
// list read again; tests run one entry each.
import { useState } from "react";
import { errorText } from "../base";
import { testConnector } from "../connectors";
import type { McpServerEntry, McpTestResult } from "../domain";
import type { SettingsServices } from "../services";
import type { SettingsData } from "./useSettingsData";

/** The test-result key of the new-connector form. */
export const NEW_CONNECTOR_KEY = "";

/** The connectors section's state and actions, as the cards and forms use them. */
export type Connectors = ReturnType<typeof useConnectors>;

export function useConnectors(services: SettingsServices, data: SettingsData) {
  const [saveError, setSaveError] = useState<string | null>(null);
  const [results, setResults] = useState<ReadonlyMap<string, McpTestResult>>(new Map());
  const [testingKey, setTestingKey] = useState<string | null>(null);

  async function saveList(servers: McpServerEntry[]) {
    data.connectors.set(servers);
    setSaveError(null);
    try {
      // Strictly in turn: a failed step stops the ones after it.
      await services.connectorStore.save(servers);
      data.connectors.set(await services.connectorStore.list());
      data.tools.set(await services.host.mcpListTools());
    } catch (failure) {
      setSaveError(errorText(failure));
    }
  }

  const current = () => data.connectors.get();

  function forgetResult(key: string) {
    setResults((map) => {
      const next = new Map(map);
      next.delete(key);
      return next;
    });
  }

  async function test(key: string, entry: McpServerEntry) {
    // One key for the section: a later test takes it over, and the first to end clears it.
    setTestingKey(key);
    const result = await testConnector(services.connectorStore, entry);
    setResults((map) => new Map(map).set(key, result));
    setTestingKey(null);
  }

  return {
    saveError,
    results,
    testingKey,
    test,
    forgetResult,
    add: (entry: McpServerEntry) => saveList([...current(), entry]),
    replace: (entry: McpServerEntry) => saveList([...current().filter((c) => c.id !== entry.id), entry]),
    setEnabled: (id: string, enabled: boolean) =>
      saveList(current().map((c) => (c.id === id ? { ...c, enabled } : c))),
    remove: (id: string) => {
      forgetResult(id);
      return saveList(current().filter((c) => c.id !== id));
    },
  };
}
