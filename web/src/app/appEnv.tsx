// What the root reaches the host and its background loops through: the page's
// entry hands it the window's shell and the real loops, tests a fake shell.
import { createContext, useContext, type ReactNode } from "react";
import type { EngineStatus } from "../domain";
import { createAgentStore, createHostCommands, type AgentStoreApi, type HostCommands, type ShellTransport } from "../host";

export interface AppEnv {
  host: HostCommands;
  agentStore: AgentStoreApi;
  startComputeNode(engineStatus: () => EngineStatus): void;
  startTelegramBridge(engineStatus: () => EngineStatus): void;
}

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
  const env = useContext(AppEnvContext);
  if (!env) throw new Error("useAppEnv needs an AppEnvProvider above it");
  return env;
}
