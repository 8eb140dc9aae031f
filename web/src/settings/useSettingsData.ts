// The records the settings read when they open. Each read answers on its own; a
// failed one leaves its record empty, except the templates and the stored records
// the user changes here (accounts, organisation), whose failure is shown: shown
// empty, they would be offered for writing over.
import { useCallback, useEffect, useState } from "react";
import { emptyAgentsFile } from "../agents";
import { errorText } from "../assistant/errors";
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
import { useCurrent } from "../ui/useCurrent";

export interface Held<T> {
  value: T;
  set(next: T): void;
  /** The newest value, also between a change and the next render. */
  get(): T;
}

function useHeld<T>(initial: T): Held<T> {
  const [value, current, set] = useCurrent(initial);
  const get = useCallback(() => current.current, [current]);
  return { value, set, get };
}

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

/** Records the screen shares with whoever opened it, instead of holding its own copies. */
export type SharedSettingsRecords = Pick<SettingsData, "settings" | "eligibility">;

export function useSettingsData(env: SettingsEnv, shared?: SharedSettingsRecords): SettingsData {
  const ownSettings = useHeld<ContributionSettings | null>(null);
  const ownEligibility = useHeld<Eligibility | null>(null);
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
    agents: useHeld<AgentsFile>(emptyAgentsFile),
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
    const into =
      <T,>(pick: (d: SettingsData) => Held<T>) =>
      (value: T) => {
        if (open) pick(setters).set(value);
      };
    const ignore = () => {};
    const failureInto = (pick: (d: SettingsData) => Held<string | null>) => (failure: unknown) =>
      into(pick)(errorText(failure));
    const cp = controlPlaneEnv(env);
    env.host.getSettings().then(into((d) => d.settings), ignore);
    fetchEligibility(cp).then(into((d) => d.eligibility), ignore);
    env.host.getDeviceInfo().then(into((d) => d.device), ignore);
    env.host.mcpConfigPath().then(into((d) => d.configPath), ignore);
    env.host.getProviderAccounts().then(into((d) => d.accounts), failureInto((d) => d.accountsError));
    env.host.memoryRead().then(into((d) => d.memory), ignore);
    env.host.schedulesList().then(into((d) => d.schedules), ignore);
    env.host.mcpListTools().then(into((d) => d.tools), ignore);
    env.connectorStore.list().then(into((d) => d.connectors), ignore);
    env.agentStore.get().then(into((d) => d.agents), ignore);
    env.orgStore.get().then(into((d) => d.org), failureInto((d) => d.orgError));
    fetchDevicePolicy(cp).then(into((d) => d.policy), ignore);
    listTemplates(cp).then(into((d) => d.templates), failureInto((d) => d.templatesError));
    return () => {
      open = false;
    };
  }, [env, setters]);

  return data;
}
