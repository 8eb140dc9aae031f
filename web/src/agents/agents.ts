// Rules the page applies to the user's agents. Every change yields a whole new
// `AgentsFile`; callers save it whole through `AgentStore`.
import type { Agent, AgentsFile, ToolDefinition } from "../domain";
import type { AgentStoreApi } from "../host";
import { ignoreFailure } from "../base";

/** Used until the host's file has been read. */
export const emptyAgentsFile: AgentsFile = Object.freeze({
  agents: Object.freeze([]) as unknown as Agent[],
  activeId: null,
});

/** Tools every agent keeps, whatever its selection. */
export const alwaysEnabledTools: readonly string[] = ["calculate", "get_datetime"];

export function activeAgent(file: AgentsFile): Agent | null {
  if (!file.activeId) return null;
  return file.agents.find((a) => a.id === file.activeId) ?? null;
}

/** The system-prompt piece naming the active agent; "" for the default assistant. */
export function personaSuffix(agent: Agent | null | undefined): string {
  if (!agent) return "";
  return `\n\nYou are acting as "${agent.name}". ${agent.persona.trim()}`;
}

export function filterToolsForAgent(
  tools: readonly ToolDefinition[],
  agent: Agent | null | undefined,
): ToolDefinition[] {
  // Files written by hand may lack the member; absent means all tools, like null.
  const enabled = agent?.enabledTools;
  if (enabled == null) return [...tools];
  const allowed = new Set([...enabled, ...alwaysEnabledTools]);
  return tools.filter((t) => allowed.has(t.function.name));
}

export interface AgentFields {
  name: string;
  persona: string;
  /** null for all tools. */
  enabledTools: string[] | null;
}

export function addAgent(
  file: AgentsFile,
  fields: AgentFields,
  make: { randomUUID(): string; now(): number },
): AgentsFile {
  const agent: Agent = {
    id: make.randomUUID(),
    name: fields.name.trim(),
    persona: fields.persona.trim(),
    enabledTools: fields.enabledTools,
    createdAt: make.now(),
  };
  return { ...file, agents: [...file.agents, agent] };
}

/** Replaces the agent with that id in place; its id and creation time stay. */
export function editAgent(file: AgentsFile, id: string, fields: AgentFields): AgentsFile {
  return {
    ...file,
    agents: file.agents.map((a) =>
      a.id === id
        ? { ...a, name: fields.name.trim(), persona: fields.persona.trim(), enabledTools: fields.enabledTools }
        : a,
    ),
  };
}

export function deleteAgent(file: AgentsFile, id: string): AgentsFile {
  return {
    agents: file.agents.filter((a) => a.id !== id),
    activeId: file.activeId === id ? null : file.activeId,
  };
}

/** The page's one agents record, as the root, the palette and the settings share it. */
export interface AgentsRecord {
  get(): AgentsFile;
  set(file: AgentsFile): void;
  /** Reads the stored file into the record unless the record changed meanwhile; true when taken. */
  load(read: () => Promise<AgentsFile>): Promise<boolean>;
}

/**
 * Makes `id` (null for the default assistant) the active agent: the record
 * changes at once; then the file is read again, so agents created or edited
 * outside the page are kept, and saved with the new choice. When the record
 * changed during that read (another switch, an agent saved in the settings),
 * that change was built on this one and saved whole, so nothing more is written.
 * Failures are ignored.
 */
export async function switchAgent(store: AgentStoreApi, record: AgentsRecord, id: string | null): Promise<void> {
  record.set({ ...record.get(), activeId: id });
  try {
    if (!(await record.load(() => store.get()))) return;
    const fresh = { ...record.get(), activeId: id };
    record.set(fresh);
    await store.save(fresh);
  } catch (failure) {
    ignoreFailure("the choice stays on screen; the next save writes it")(failure);
  }
}
