export {
  AgentStore,
  ConnectorStore,
  OrgStore,
  createAgentStore,
  createConnectorStore,
  createHostCommands,
  createOrgStore,
  hostCommands,
} from "./commands";
export type { AgentStoreApi, ConnectorStoreApi, HostCommands, OrgStoreApi } from "./commands";
export { listen } from "./events";
export type { Unsubscribe } from "./events";
export { windowTransport } from "./transport";
export type { ShellEvent, ShellTransport, VeskaEventInternals, VeskaShell } from "./transport";
export { useHostEvent } from "./useHostEvent";
