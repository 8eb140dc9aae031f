// What the settings reach the host and the outside world through. The screen uses
// the window's shell and the page's dependency bundle unless a provider (tests, the
// check page) hands it another set.
import { createContext, useContext, useMemo, type ReactNode } from "react";
import { useDeps, type Deps } from "../config";
import {
  AgentStore,
  ConnectorStore,
  OrgStore,
  createAgentStore,
  createConnectorStore,
  createHostCommands,
  createOrgStore,
  hostCommands,
  type AgentStoreApi,
  type ConnectorStoreApi,
  type HostCommands,
  type OrgStoreApi,
  type ShellTransport,
} from "../host";
import { pairingCode, type ControlPlaneEnv, type OrgEnv } from "../network";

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
export function settingsEnvFor(transport: ShellTransport, deps: Deps, code: () => string = pairingCode): SettingsEnv {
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
  const given = useContext(SettingsEnvContext);
  const deps = useDeps();
  return useMemo(
    () =>
      given ?? {
        host: hostCommands,
        agentStore: AgentStore,
        orgStore: OrgStore,
        connectorStore: ConnectorStore,
        deps,
        pairingCode,
      },
    [given, deps],
  );
}

export function controlPlaneEnv(env: SettingsEnv): ControlPlaneEnv {
  return { host: env.host, deps: env.deps };
}

export function orgEnv(env: SettingsEnv): OrgEnv {
  return { host: env.host, deps: env.deps, orgStore: env.orgStore };
}
