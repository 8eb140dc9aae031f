// The connector form's rules and the list/save/test round trips over `ConnectorStore`.
import { errorText } from "../base";
import type { McpServerEntry, McpTestResult, McpToolInfo } from "../domain";
import type { ConnectorStoreApi } from "../host";

/** What a new connector form starts from. */
export function blankConnector(): McpServerEntry {
  return { id: "", command: "", args: [], env: {}, enabled: true };
}

export interface ConnectorPreset {
  label: string;
  blurb: string;
  build(): McpServerEntry;
}

/** The "Start from:" choices, in order. */
export const connectorPresets: readonly ConnectorPreset[] = [
  {
    label: "Filesystem",
    blurb: "Read and write files under one folder you choose.",
    // No folder argument: the user adds the folder to share as a further line.
    build: () => ({
      id: "filesystem",
      command: "npx",
      args: ["-y", "@modelcontextprotocol/server-filesystem"],
      env: {},
      enabled: true,
    }),
  },
  {
    label: "Memory",
    blurb: "A knowledge graph Veska can add to and search.",
    build: () => ({
      id: "memory",
      command: "npx",
      args: ["-y", "@modelcontextprotocol/server-memory"],
      env: {},
      enabled: true,
    }),
  },
];

/** For display only. */
export function connectorCommandLine(entry: McpServerEntry): string {
  return [entry.command, ...entry.args].join(" ");
}

/** One argument per line, trimmed; empty lines dropped. */
export function parseArgumentLines(text: string): string[] {
  return text
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

export function connectorIdFromName(name: string): string {
  return name
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9_-]+/g, "-")
    .replace(/^-+|-+$/g, "");
}

export interface ConnectorForm {
  /** The id of the connector being edited; absent for a new one. */
  existingId?: string;
  /** The name typed for a new connector. */
  name: string;
  command: string;
  argumentsText: string;
  env: readonly { name: string; value: string }[];
  enabled: boolean;
}

/**
 * The entry a form saves. Blank environment names are dropped and names trimmed;
 * values go as typed, and a blank value asks the host to keep the one it stored.
 */
export function connectorFromForm(form: ConnectorForm): McpServerEntry {
  const env: Record<string, string> = {};
  for (const { name, value } of form.env) {
    const key = name.trim();
    if (key !== "") env[key] = value;
  }
  return {
    id: form.existingId ?? connectorIdFromName(form.name),
    command: form.command,
    args: parseArgumentLines(form.argumentsText),
    env,
    enabled: form.enabled,
  };
}

/**
 * Saves the whole list, then reads back the host's view (values blanked) and the
 * tool list. A failed save rejects with the host's text for the settings to show.
 */
export async function saveConnectors(
  store: ConnectorStoreApi,
  listTools: () => Promise<McpToolInfo[]>,
  servers: McpServerEntry[],
): Promise<{ servers: McpServerEntry[]; tools: McpToolInfo[] }> {
  await store.save(servers);
  const [fresh, tools] = await Promise.all([store.list(), listTools()]);
  return { servers: fresh, tools };
}

/** Tests one entry; a failed call reads as a failed test carrying its text. */
export async function testConnector(
  store: ConnectorStoreApi,
  entry: McpServerEntry,
): Promise<McpTestResult> {
  try {
    return await store.test(entry);
  } catch (error) {
    return { ok: false, tools: [], error: errorText(error) };
  }
}

