// Everything the page reaches the host, the outside world and time through, built
// by one function from a transport and handed down by one component. The page's
// entry builds the real one once (realPageEnv); tests and the check pages build
// theirs over a fake shell.
import { createContext, useContext, type ReactNode } from "react";
import type { Deps } from "../config";
import type { ContributionSettings, EngineStatus, ProviderPolicy } from "../domain";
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

/**
 * The page's background loops: how the root starts them once the engine is known,
 * and the Telegram bridge's pairing code, which the settings show.
 */
export interface BackgroundLoops {
  startComputeNode(engineStatus: () => EngineStatus): void;
  /** The user changed the sharing settings: a node no longer sharing ends its jobs and its connection. */
  sharingChanged(settings: ContributionSettings): void;
  /** `devicePolicy` gives the root's current device policy (null while there is none). */
  startTelegramBridge(
    engineStatus: () => EngineStatus,
    devicePolicy: () => ProviderPolicy | null,
  ): void;
  /** The Telegram bridge's pairing code. */
  pairingCode(): string;
}

/** What the root reaches the host and its background loops through. */
export interface AppEnv extends Pick<BackgroundLoops, "startComputeNode" | "startTelegramBridge" | "sharingChanged"> {
  host: HostCommands;
  agentStore: AgentStoreApi;
}

/** What the settings reach the host and the outside world through. */
export interface SettingsEnv {
  host: HostCommands;
  agentStore: AgentStoreApi;
  orgStore: OrgStoreApi;
  connectorStore: ConnectorStoreApi;
  deps: Deps;
  /** The Telegram bridge's pairing code. */
  pairingCode: () => string;
  sharingChanged: BackgroundLoops["sharingChanged"];
}

export interface PageEnv {
  deps: Deps;
  app: AppEnv;
  settings: SettingsEnv;
}

/** The page's environment over one transport; the background loops get the commands built here. */
export function pageEnvFor(
  transport: ShellTransport,
  deps: Deps,
  loops: (host: HostCommands) => BackgroundLoops,
): PageEnv {
  const host = createHostCommands(transport);
  const agentStore = createAgentStore(transport);
  const { startComputeNode, startTelegramBridge, pairingCode, sharingChanged } = loops(host);
  return {
    deps,
    app: { host, agentStore, startComputeNode, startTelegramBridge, sharingChanged },
    settings: {
      host,
      agentStore,
      orgStore: createOrgStore(transport),
      connectorStore: createConnectorStore(transport),
      deps,
      pairingCode,
      sharingChanged,
    },
  };
}

const PageEnvContext = createContext<PageEnv | null>(null);

export function PageEnvProvider({ env, children }: { env: PageEnv; children: ReactNode }) {
  return <PageEnvContext.Provider value={env}>{children}</PageEnvContext.Provider>;
}

// Without a provider the caller is wired wrongly, so each part's hook throws.
function usePart<K extends keyof PageEnv>(part: K, hook: string): PageEnv[K] {
  const env = useContext(PageEnvContext);
  if (!env) throw new Error(`${hook} needs a PageEnvProvider above it`);
  return env[part];
}

export const useDeps = (): Deps => usePart("deps", "useDeps");
export const useAppEnv = (): AppEnv => usePart("app", "useAppEnv");
export const useSettingsEnv = (): SettingsEnv => usePart("settings", "useSettingsEnv");
