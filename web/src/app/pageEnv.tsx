// Everything the page reaches the host, the outside world and time through, handed
// down by one component. The page's entry builds the real set once; tests and the
// check pages build theirs over a fake shell.
import type { ReactNode } from "react";
import { DepsProvider, endpoints, realDeps, type Deps } from "../config";
import { AgentStore, ConnectorStore, hostCommands, OrgStore } from "../host";
import { createComputeNode, TelegramBridge } from "../network";
import { SettingsEnvProvider, type SettingsEnv } from "../settings";
import { AppEnvProvider, type AppEnv } from "./appEnv";

export interface PageEnv {
  deps: Deps;
  app: AppEnv;
  settings: SettingsEnv;
}

/** The window's shell and the real world; the node and the bridge each start once. */
export function realPageEnv(): PageEnv {
  const deps = realDeps();
  const host = hostCommands;
  let bridge: TelegramBridge | null = null;
  // Made on first use, so the pairing code is drawn once per page load.
  const telegram = () => (bridge ??= new TelegramBridge({ host, deps, telegramBaseUrl: endpoints.telegram }));
  return {
    deps,
    app: {
      host,
      agentStore: AgentStore,
      startComputeNode: createComputeNode({ host, deps }),
      startTelegramBridge: (engineStatus) => telegram().start(engineStatus),
    },
    settings: {
      host,
      agentStore: AgentStore,
      orgStore: OrgStore,
      connectorStore: ConnectorStore,
      deps,
      pairingCode: () => telegram().pairingCode,
    },
  };
}

export function PageEnvProvider({ env, children }: { env: PageEnv; children: ReactNode }) {
  return (
    <DepsProvider deps={env.deps}>
      <AppEnvProvider env={env.app}>
        <SettingsEnvProvider env={env.settings}>{children}</SettingsEnvProvider>
      </AppEnvProvider>
    </DepsProvider>
  );
}
