export { createAgentStore, createConnectorStore, createHostCommands, createOrgStore } from "./commands";
export type { AgentStoreApi, ConnectorStoreApi, HostCommands, OrgStoreApi } from "./commands";
export { listen } from "./events";
export type { Unsubscribe } from "./events";
export { windowTransport } from "./transport";
export type { ShellEvent, ShellTransport, VeskaEventInternals, VeskaShell } from "./transport";
export { useHostEvent } from "./useHostEvent";
