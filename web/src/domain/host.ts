// Records that the host sends and takes. Members appear in the host's output order;
// optional members are left out of the JSON when absent unless noted otherwise.
import type { JsonValue } from "./json";

export type EngineState = "stopped" | "downloading" | "starting" | "ready" | "error";

export interface EngineStatus {
  state: EngineState;
  modelId?: string;
  detail?: string;
  /** Set only with "starting": the server has not answered within its wait and may be hung; starting again ends it. */
  overdue?: boolean;
  /** Set only with "ready". */
  baseUrl?: string;
  /** Set only with "ready": the key every request to the engine carries (its health check aside). */
  apiKey?: string;
}

/** What the user allows this device to contribute (`settings.json`). */
export interface ContributionSettings {
  shareCompute: boolean;
  onlyWhilePluggedIn: boolean;
  onlyWhileIdle: boolean;
  maxGpuPercent: number;
  maxStorageBytes: number;
  maxMonthlyBandwidthBytes: number;
  paused: boolean;
}

export interface HostState {
  onAcPower: boolean;
  idleSeconds: number;
  freeDiskBytes: number;
}

export interface Usage {
  /** Current month in UTC, "YYYY-MM". */
  monthStart: string;
  bytesServed: number;
  modelBytes: number;
}

export interface DeviceInfo {
  /** "unregistered" when the device has no id yet. */
  deviceId: string;
  registered: boolean;
}

export interface HardwareInfo {
  chip: string;
  memoryBytes: number;
  platform: string;
}

/** The providers and auth types the page writes; the host stores any text. */
export type ProviderId = "anthropic" | "openai" | (string & {});
export type AuthType = "api-key" | "subscription-token" | (string & {});

export interface ProviderAccount {
  provider: ProviderId;
  authType: AuthType;
  apiKey?: string;
  token?: string;
  /** Milliseconds since the Unix epoch. */
  connectedAt: number;
}

/** A scheduled prompt; times are milliseconds since the Unix epoch. */
export interface Schedule {
  id: string;
  prompt: string;
  /** One-shot time. */
  atMs?: number;
  /** Repeat interval, used when there is no `atMs`. */
  everyMinutes?: number;
  lastRunMs?: number;
}

export interface TelegramConfigView {
  hasToken: boolean;
  /** "••••" and the token's last four characters; absent without a token. */
  tokenMasked?: string;
  boundChatId?: number;
  enabled: boolean;
}

/** The members `telegram_set_config` takes; only those given are changed. */
export interface TelegramConfigUpdate {
  botToken?: string;
  enabled?: boolean;
  boundChatId?: number;
}

export interface Agent {
  id: string;
  name: string;
  persona: string;
  /** Tool names the agent may use; null for all tools. */
  enabledTools: string[] | null;
  /** Milliseconds since the Unix epoch. */
  createdAt: number;
}

export interface AgentsFile {
  agents: Agent[];
  /** The active agent's id; null for the default assistant. */
  activeId: string | null;
}

export interface Org {
  orgId: string;
  joinCode: string;
}

/** A connector as the page sees it; the host blanks every `env` value. */
export interface McpServerEntry {
  id: string;
  command: string;
  args: string[];
  env: Record<string, string>;
  enabled: boolean;
}

/**
 * One tool listed by a connector. The host copies the server's values without
 * checking them, so a misbehaving server can put any JSON (or null) in the first three.
 */
export interface McpToolInfo {
  description: JsonValue;
  inputSchema: JsonValue;
  name: JsonValue;
  /** The connector id. */
  server: string;
}

export interface McpTestResult {
  ok: boolean;
  /** Tool names in the server's order; empty when `ok` is false. */
  tools: string[];
  /** Present exactly when `ok` is false. */
  error?: string;
}

/** The host's records by the names it declares them with, for its events and contract. */
export interface HostRecords {
  Agent: Agent;
  AgentsFile: AgentsFile;
  ContributionSettings: ContributionSettings;
  DeviceInfo: DeviceInfo;
  EngineStatus: EngineStatus;
  HardwareInfo: HardwareInfo;
  HostState: HostState;
  McpServerEntry: McpServerEntry;
  McpTestResult: McpTestResult;
  Org: Org;
  ProviderAccount: ProviderAccount;
  Schedule: Schedule;
  TelegramConfigView: TelegramConfigView;
  Usage: Usage;
}
