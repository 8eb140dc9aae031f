// The records the settings read when they open. Each read answers on its own; a
// failed one leaves its record empty, except the templates and the stored records
// the user changes here (accounts, organisation), whose failure is shown: shown
// empty, they would be offered for writing over.
import { useEffect, useState } from "react";
import { emptyAgentsFile } from "../agents";
import { errorText, ignoreFailure } from "../base";
import type {
  AgentsFile,
  ContributionSettings,
  DeviceInfo,
  McpServerEntry,
  McpToolInfo,
  Org,
  ProviderAccount,
  Schedule,
} from "../domain";
import {
  fetchDevicePolicy,
  fetchEligibility,
  listTemplates,
  type DevicePolicy,
  type Eligibility,
  type Template,
} from "../network";
import type { SettingsServices } from "../services";
import { controlPlaneServices } from "./settingsServices";
import { useRecord, type HeldRecord } from "../ui/useRecord";

export interface SettingsData {
  /** Null until `get_settings` has answered; the screen shows nothing before. */
  settings: HeldRecord<ContributionSettings | null>;
  eligibility: HeldRecord<Eligibility | null>;
  device: HeldRecord<DeviceInfo | null>;
  configPath: HeldRecord<string | null>;
  accounts: HeldRecord<ProviderAccount[]>;
  /** The host's words when the accounts could not be read; null when they were. */
  accountsError: HeldRecord<string | null>;
  memory: HeldRecord<string>;
  /** The host's words when the memory could not be read; null when it was. */
  memoryError: HeldRecord<string | null>;
  schedules: HeldRecord<Schedule[]>;
  tools: HeldRecord<McpToolInfo[]>;
  connectors: HeldRecord<McpServerEntry[]>;
  agents: HeldRecord<AgentsFile>;
  org: HeldRecord<Org | null>;
  /** The host's words when the organisation could not be read; null when it was. */
  orgError: HeldRecord<string | null>;
  policy: HeldRecord<DevicePolicy | null>;
  templates: HeldRecord<Template[]>;
  templatesError: HeldRecord<string | null>;
}

/**
 * Records the screen shares with whoever opened it, instead of holding its own
 * copies: a change made there while the screen is open (the palette pausing
 * sharing or switching the agent) is what the screen's next change builds on.
 */
export type SharedSettingsRecords = Pick<SettingsData, "settings" | "eligibility" | "agents">;

export function useSettingsData(services: SettingsServices, shared?: SharedSettingsRecords): SettingsData {
  const ownSettings = useRecord<ContributionSettings | null>(null);
  const ownEligibility = useRecord<Eligibility | null>(null);
  const ownAgents = useRecord<AgentsFile>(emptyAgentsFile);
  const data: SettingsData = {
    settings: shared?.settings ?? ownSettings,
    eligibility: shared?.eligibility ?? ownEligibility,
    device: useRecord<DeviceInfo | null>(null),
    configPath: useRecord<string | null>(null),
    accounts: useRecord<ProviderAccount[]>([]),
    accountsError: useRecord<string | null>(null),
    memory: useRecord(""),
    memoryError: useRecord<string | null>(null),
    schedules: useRecord<Schedule[]>([]),
    tools: useRecord<McpToolInfo[]>([]),
    connectors: useRecord<McpServerEntry[]>([]),
    agents: shared?.agents ?? ownAgents,
    org: useRecord<Org | null>(null),
    orgError: useRecord<string | null>(null),
    policy: useRecord<DevicePolicy | null>(null),
    templates: useRecord<Template[]>([]),
    templatesError: useRecord<string | null>(null),
  };
  // The setters keep their identity, so the first render's are good for every read.
  const [setters] = useState(data);

  useEffect(() => {
    let open = true;
    // A read that answers after the screen closed, or after the record was
    // changed (here or, for a shared record, elsewhere), is not taken.
    const into = <T,>(pick: (d: SettingsData) => HeldRecord<T>, read: () => Promise<T>) =>
      pick(setters).load(() => read().then((value) => (open ? value : Promise.reject(new Error("closed")))));
    const ignore = ignoreFailure("a record that cannot be read stays empty; those the user could write over show their failure instead");
    const failureInto = (pick: (d: SettingsData) => HeldRecord<string | null>) => (failure: unknown) => {
      if (open) pick(setters).set(errorText(failure));
    };
    const cp = controlPlaneServices(services);
    into((d) => d.settings, () => services.host.getSettings()).catch(ignore);
    into((d) => d.eligibility, () => fetchEligibility(cp)).catch(ignore);
    into((d) => d.device, () => services.host.getDeviceInfo()).catch(ignore);
    into((d) => d.configPath, () => services.host.mcpConfigPath()).catch(ignore);
    into((d) => d.accounts, () => services.host.getProviderAccounts()).catch(failureInto((d) => d.accountsError));
    into((d) => d.memory, () => services.host.memoryRead()).catch(failureInto((d) => d.memoryError));
    into((d) => d.schedules, () => services.host.schedulesList()).catch(ignore);
    into((d) => d.tools, () => services.host.mcpListTools()).catch(ignore);
    into((d) => d.connectors, () => services.connectorStore.list()).catch(ignore);
    into((d) => d.agents, () => services.agentStore.get()).catch(ignore);
    into((d) => d.org, () => services.orgStore.get()).catch(failureInto((d) => d.orgError));
    into((d) => d.policy, () => fetchDevicePolicy(cp)).catch(ignore);
    into((d) => d.templates, () => listTemplates(cp)).catch(failureInto((d) => d.templatesError));
    return () => {
      open = false;
    };
  }, [services, setters]);

  return data;
}
