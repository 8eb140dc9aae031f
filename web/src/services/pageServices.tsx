// Everything the page reaches the host, the outside world and time through, built
// by one function from a transport and handed down by one component. The page's
// entry builds the real one once (realPageServices); tests and the check pages build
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
export interface AppServices extends Pick<BackgroundLoops, "startComputeNode" | "startTelegramBridge" | "sharingChanged"> {
  host: HostCommands;
  agentStore: AgentStoreApi;
}

/** What the settings reach the host and the outside world through. */
export interface SettingsServices {
  host: HostCommands;
  agentStore: AgentStoreApi;
  orgStore: OrgStoreApi;
  connectorStore: ConnectorStoreApi;
  deps: Deps;
  /** The Telegram bridge's pairing code. */
  pairingCode: () => string;
  sharingChanged: BackgroundLoops["sharingChanged"];
}

export interface PageServices {
  deps: Deps;
  app: AppServices;
  settings: SettingsServices;
}

/** The page's services over one transport; the background loops get the commands built here. */
export function pageServicesFor(
  transport: ShellTransport,
  deps: Deps,
  loops: (host: HostCommands) => BackgroundLoops,
): PageServices {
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

const PageServicesContext = createContext<PageServices | null>(null);

export function PageServicesProvider({ services, children }: { services: PageServices; children: ReactNode }) {
  return <PageServicesContext.Provider value={services}>{children}</PageServicesContext.Provider>;
}

// Without a provider the caller is wired wrongly, so each part's hook throws.
function usePart<K extends keyof PageServices>(part: K, hook: string): PageServices[K] {
  const services = useContext(PageServicesContext);
  if (!services) throw new Error(`${hook} needs a PageServicesProvider above it`);
  return services[part];
}

export const useDeps = (): Deps => usePart("deps", "useDeps");
export const useAppServices = (): AppServices => usePart("app", "useAppServices");
export const useSettingsServices = (): SettingsServices => usePart("settings", "useSettingsServices");
