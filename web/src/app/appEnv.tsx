// What the root reaches the host and its background loops through. The page uses
// the window's shell and the network module's once-only starters unless a
// provider (tests) hands it another set.
import { createContext, useContext, type ReactNode } from "react";
import type { EngineStatus } from "../domain";
import {
  AgentStore,
  createAgentStore,
  createHostCommands,
  hostCommands,
  type AgentStoreApi,
  type HostCommands,
  type ShellTransport,
} from "../host";
import { startComputeNode, startTelegramBridge } from "../network";

export interface AppEnv {
  host: HostCommands;
  agentStore: AgentStoreApi;
  startComputeNode(engineStatus: () => EngineStatus): void;
  startTelegramBridge(engineStatus: () => EngineStatus): void;
}

const defaultEnv: AppEnv = { host: hostCommands, agentStore: AgentStore, startComputeNode, startTelegramBridge };

/** The root's environment over one transport, with the given loop starters (a fake shell in tests). */
export function appEnvFor(
  transport: ShellTransport,
  starters: Pick<AppEnv, "startComputeNode" | "startTelegramBridge">,
): AppEnv {
  return { host: createHostCommands(transport), agentStore: createAgentStore(transport), ...starters };
}

const AppEnvContext = createContext<AppEnv | null>(null);

export function AppEnvProvider({ env, children }: { env: AppEnv; children: ReactNode }) {
  return <AppEnvContext.Provider value={env}>{children}</AppEnvContext.Provider>;
}

export function useAppEnv(): AppEnv {
  return useContext(AppEnvContext) ?? defaultEnv;
}
