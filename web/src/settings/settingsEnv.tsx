// What the settings reach the host and the outside world through: the page's entry
// hands them the window's shell, tests and the check page a fake one.
import { createContext, useContext, type ReactNode } from "react";
import type { Deps } from "../config";
import {
  createAgentStore,
  createConnectorStore,
  createHostCommands,
  createOrgStore,
  type AgentStoreApi,
  type ConnectorStoreApi,
  type HostCommands,
  type OrgStoreApi,
  type ShellTransport,
} from "../host";
import type { ControlPlaneEnv, OrgEnv } from "../network";

export interface SettingsEnv {
  host: HostCommands;
  agentStore: AgentStoreApi;
  orgStore: OrgStoreApi;
  connectorStore: ConnectorStoreApi;
  deps: Deps;
  /** The Telegram bridge's pairing code. */
  pairingCode: () => string;
}

/** A settings environment over one transport (a fake shell in tests). */
export function settingsEnvFor(transport: ShellTransport, deps: Deps, code: () => string): SettingsEnv {
  return {
    host: createHostCommands(transport),
    agentStore: createAgentStore(transport),
    orgStore: createOrgStore(transport),
    connectorStore: createConnectorStore(transport),
    deps,
    pairingCode: code,
  };
}

const SettingsEnvContext = createContext<SettingsEnv | null>(null);

export function SettingsEnvProvider({ env, children }: { env: SettingsEnv; children: ReactNode }) {
  return <SettingsEnvContext.Provider value={env}>{children}</SettingsEnvContext.Provider>;
}

export function useSettingsEnv(): SettingsEnv {
  const env = useContext(SettingsEnvContext);
  if (!env) throw new Error("useSettingsEnv needs a SettingsEnvProvider above it");
  return env;
}

export function controlPlaneEnv(env: SettingsEnv): ControlPlaneEnv {
  return { host: env.host, deps: env.deps };
}

export function orgEnv(env: SettingsEnv): OrgEnv {
  return { host: env.host, deps: env.deps, orgStore: env.orgStore };
}
