// Types of memoryHost.mjs for the TypeScript tests.
import type {
  AgentsFile,
  ContributionSettings,
  DeviceInfo,
  EngineStatus,
  HardwareInfo,
  HostState,
  McpServerEntry,
  McpTestResult,
  McpToolInfo,
  Org,
  ProviderAccount,
  Schedule,
  Usage,
} from "../domain";

export declare const HOST_COMMANDS: readonly string[];
export declare const QUIET_SHELL_OPERATIONS: readonly string[];
export declare function refusalOf(cmd: string): string;

export interface MemoryHostState {
  engineStatus: EngineStatus;
  settings: ContributionSettings;
  hostState: HostState;
  usage: Usage;
  deviceInfo: DeviceInfo;
  hardware: HardwareInfo;
  termsAccepted: boolean;
  mcpConfigPath: string;
  /** With their real env values; `mcp_get_servers` blanks them. */
  mcpServers: McpServerEntry[];
  mcpTools: McpToolInfo[];
  mcpTestResult: McpTestResult;
  providerAccounts: ProviderAccount[];
  memory: string;
  schedules: Schedule[];
  telegram: { botToken: string; boundChatId?: number; enabled: boolean };
  agents: AgentsFile;
  org: Org | null;
  controlPlaneUrl: string;
}

export declare function defaultHostState(): MemoryHostState;

export interface HostCall {
  cmd: string;
  args: Record<string, unknown>;
}

export type Override = (args: Record<string, unknown>, host: MemoryHost) => unknown;

export interface MemoryHostOptions {
  state?: Partial<MemoryHostState>;
  sign?: (message: string) => string;
  deliver?: (target: unknown, callbackId: number, message: { event: string; id: number; payload: unknown }) => boolean | Promise<boolean>;
}

export declare class MemoryHost {
  constructor(options?: MemoryHostOptions);
  state: MemoryHostState;
  readonly calls: HostCall[];
  on(cmd: string, fn: Override): this;
  reject(cmd: string, error: unknown): this;
  restore(cmd?: string): this;
  callsOf(cmd: string): HostCall[];
  waitForCall(cmd: string, options?: { predicate?: (args: Record<string, unknown>) => boolean; timeoutMs?: number }): Promise<HostCall>;
  listenerCount(event: string): number;
  emit(event: string, payload?: unknown): Promise<number>;
  setEngineStatus(status: EngineStatus): Promise<number>;
  invoke(cmd: string, args?: Record<string, unknown>, target?: unknown): Promise<unknown>;
  unregisterListener(event: string, eventId: number): void;
}
