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
import type { SettingsEnv } from "../env";
import { controlPlaneEnv } from "./settingsEnv";
import { useRecord as useHeld, type HeldRecord as Held } from "../ui/useRecord";

export type { Held };

export interface SettingsData {
  /** Null until `get_settings` has answered; the screen shows nothing before. */
  settings: Held<ContributionSettings | null>;
  eligibility: Held<Eligibility | null>;
  device: Held<DeviceInfo | null>;
  configPath: Held<string | null>;
  accounts: Held<ProviderAccount[]>;
  /** The host's words when the accounts could not be read; null when they were. */
  accountsError: Held<string | null>;
  memory: Held<string>;
  schedules: Held<Schedule[]>;
  tools: Held<McpToolInfo[]>;
  connectors: Held<McpServerEntry[]>;
  agents: Held<AgentsFile>;
  org: Held<Org | null>;
  /** The host's words when the organisation could not be read; null when it was. */
  orgError: Held<string | null>;
  policy: Held<DevicePolicy | null>;
  templates: Held<Template[]>;
  templatesError: Held<string | null>;
}

/**
 * Records the screen shares with whoever opened it, instead of holding its own
 * copies: a change made there while the screen is open (the palette pausing
 * sharing or switching the agent) is what the screen's next change builds on.
 */
export type SharedSettingsRecords = Pick<SettingsData, "settings" | "eligibility" | "agents">;

export function useSettingsData(env: SettingsEnv, shared?: SharedSettingsRecords): SettingsData {
  const ownSettings = useHeld<ContributionSettings | null>(null);
  const ownEligibility = useHeld<Eligibility | null>(null);
  const ownAgents = useHeld<AgentsFile>(emptyAgentsFile);
  const data: SettingsData = {
    settings: shared?.settings ?? ownSettings,
    eligibility: shared?.eligibility ?? ownEligibility,
    device: useHeld<DeviceInfo | null>(null),
    configPath: useHeld<string | null>(null),
    accounts: useHeld<ProviderAccount[]>([]),
    accountsError: useHeld<string | null>(null),
    memory: useHeld(""),
    schedules: useHeld<Schedule[]>([]),
    tools: useHeld<McpToolInfo[]>([]),
    connectors: useHeld<McpServerEntry[]>([]),
    agents: shared?.agents ?? ownAgents,
    org: useHeld<Org | null>(null),
    orgError: useHeld<string | null>(null),
    policy: useHeld<DevicePolicy | null>(null),
    templates: useHeld<Template[]>([]),
    templatesError: useHeld<string | null>(null),
  };
  // The setters keep their identity, so the first render's are good for every read.
  const [setters] = useState(data);

  useEffect(() => {
    let open = true;
    // A read that answers after the screen closed, or after the record was
    // changed (here or, for a shared record, elsewhere), is not taken.
    const into = <T,>(pick: (d: SettingsData) => Held<T>, read: () => Promise<T>) =>
      pick(setters).load(() => read().then((value) => (open ? value : Promise.reject(new Error("closed")))));
    const ignore = ignoreFailure("a record that cannot be read stays empty; those the user could write over show their failure instead");
    const failureInto = (pick: (d: SettingsData) => Held<string | null>) => (failure: unknown) => {
      if (open) pick(setters).set(errorText(failure));
    };
    const cp = controlPlaneEnv(env);
    into((d) => d.settings, () => env.host.getSettings()).catch(ignore);
    into((d) => d.eligibility, () => fetchEligibility(cp)).catch(ignore);
    into((d) => d.device, () => env.host.getDeviceInfo()).catch(ignore);
    into((d) => d.configPath, () => env.host.mcpConfigPath()).catch(ignore);
    into((d) => d.accounts, () => env.host.getProviderAccounts()).catch(failureInto((d) => d.accountsError));
    into((d) => d.memory, () => env.host.memoryRead()).catch(ignore);
    into((d) => d.schedules, () => env.host.schedulesList()).catch(ignore);
    into((d) => d.tools, () => env.host.mcpListTools()).catch(ignore);
    into((d) => d.connectors, () => env.connectorStore.list()).catch(ignore);
    into((d) => d.agents, () => env.agentStore.get()).catch(ignore);
    into((d) => d.org, () => env.orgStore.get()).catch(failureInto((d) => d.orgError));
    into((d) => d.policy, () => fetchDevicePolicy(cp)).catch(ignore);
    into((d) => d.templates, () => listTemplates(cp)).catch(failureInto((d) => d.templatesError));
    return () => {
      open = false;
    };
  }, [env, setters]);

  return data;
}
