// The assistant section's changes: agents saved whole, templates listed and installed.
import { useState } from "react";
import { addAgent, deleteAgent, editAgent, type AgentFields } from "../agents";
import { errorText, ignoreFailure } from "../base";
import { builtInTools } from "../assistant";
import type { AgentsFile, McpToolInfo, Schedule } from "../domain";
import { installTemplate, listTemplates, type InstalledTemplate, type Template } from "../network";
import type { SettingsServices } from "../services";
import { controlPlaneServices } from "./settingsServices";
import type { SettingsData } from "./useSettingsData";
import { useSaveReport } from "./useSaveReport";

/** The names an agent's tool list can hold: the built-ins, then "<connector>__<tool>". */
export function agentToolNames(connectorTools: readonly McpToolInfo[]): string[] {
  return [
    ...builtInTools.map((t) => t.function.name),
    ...connectorTools.flatMap((t) => (typeof t.name === "string" ? [`${t.server}__${t.name}`] : [])),
  ];
}

/** What the install says about the template's scheduled tasks it did not add. */
export function skippedText(templateName: string, skipped: InstalledTemplate["skipped"]): string {
  return `Skipped scheduled tasks of ${templateName}: ${skipped.map((s) => `“${s.prompt}” (${s.reason})`).join("; ")}.`;
}

/**
 * `onAgentDeleted` hears of an agent whose deletion was saved, so that its
 * conversations are not left to an agent nothing lists.
 */
export function useAgentsSection(services: SettingsServices, data: SettingsData, onAgentDeleted?: (id: string) => void) {
  const agentsSave = useSaveReport({ wholeRecord: true });
  const installSave = useSaveReport({ wholeRecord: false });
  const [skippedError, setSkipped] = useState<string | null>(null);

  const commit = (file: AgentsFile): Promise<unknown> => {
    data.agents.set(file);
    const saved = services.agentStore.save(file);
    agentsSave.follow(saved);
    return saved;
  };

  const create = (fields: AgentFields) => void commit(addAgent(data.agents.get(), fields, services.deps));
  const edit = (id: string, fields: AgentFields) => void commit(editAgent(data.agents.get(), id, fields));
  const remove = (id: string) =>
    commit(deleteAgent(data.agents.get(), id)).then(
      () => onAgentDeleted?.(id),
      ignoreFailure("the save report shows the failure; the agent stays in the host's file, and its conversations with it"),
    );

  async function refreshTemplates() {
    try {
      data.templates.set(await listTemplates(controlPlaneServices(services)));
      data.templatesError.set(null);
    } catch (failure) {
      data.templatesError.set(errorText(failure));
    }
  }

  async function install(template: Template) {
    const refused = new Set<string>();
    setSkipped(null);
    const { schedules, skipped } = await installTemplate(template, {
      // The agent joins the agents shown here and is saved like any change of them.
      agentStore: {
        get: async () => data.agents.get(),
        save: async (file) => void commit(file),
      },
      host: {
        schedulesAdd: (schedule: Schedule) => {
          const added = services.host.schedulesAdd(schedule);
          installSave.follow(added);
          return added.catch((failure: unknown) => {
            refused.add(schedule.id);
            throw failure;
          });
        },
      },
      deps: services.deps,
    });
    // A schedule the host refused is not shown as if it would run.
    data.schedules.set([...data.schedules.get(), ...schedules.filter((s) => !refused.has(s.id))]);
    if (skipped.length > 0) setSkipped(skippedText(template.name, skipped));
  }

  return {
    create,
    edit,
    remove,
    refreshTemplates,
    install,
    agentsError: agentsSave.error,
    installError: skippedError ?? installSave.error,
  };
}
