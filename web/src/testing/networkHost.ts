// A fake host for the network features: the shell transport of the page's host
// modules, answered from in-memory state, with `sign_message` signing by a test key.
import type {
  AgentsFile,
  ContributionSettings,
  DeviceInfo,
  HostState,
  Org,
  ProviderAccount,
  Schedule,
  TelegramConfigUpdate,
  Usage,
} from "../domain";
import { createAgentStore, createHostCommands, createOrgStore } from "../host";
import { FakeShell } from "./fakeShell";
import type { DeviceKey } from "./deviceKey";

export interface NetworkHostState {
  device: DeviceInfo;
  controlPlaneUrl: string;
  settings: ContributionSettings;
  hostState: HostState;
  usage: Usage;
  telegram: { botToken: string; boundChatId?: number; enabled: boolean };
  providerAccounts: ProviderAccount[];
  schedules: Schedule[];
  agents: AgentsFile;
  org: Org | null;
  /** Every `usage_add_bytes` amount, in order. */
  addedBytes: number[];
  /** Commands that reject, with the host's plain-string error. */
  failing: Map<string, string>;
}

/** Settings under which every limit passes. */
export const openSettings: ContributionSettings = {
  shareCompute: true,
  onlyWhilePluggedIn: true,
  onlyWhileIdle: true,
  maxGpuPercent: 40,
  maxStorageBytes: 1000,
  maxMonthlyBandwidthBytes: 5000,
  paused: false,
};

export function makeNetworkHost(key: DeviceKey, state: Partial<NetworkHostState> = {}) {
  const s: NetworkHostState = {
    device: { deviceId: "dev-1", registered: true },
    controlPlaneUrl: "http://127.0.0.1:9",
    settings: { ...openSettings },
    hostState: { onAcPower: true, idleSeconds: 600, freeDiskBytes: 1e12 },
    usage: { monthStart: "2026-12", bytesServed: 0, modelBytes: 500 },
    telegram: { botToken: "", enabled: false },
    providerAccounts: [],
    schedules: [],
    agents: { agents: [], activeId: null },
    org: null,
    addedBytes: [],
    failing: new Map(),
    ...state,
  };
  const shell = new FakeShell();
  const answer = (cmd: string, body: (args: Record<string, unknown>) => unknown) =>
    shell.on(cmd, (args) => {
      const error = s.failing.get(cmd);
      if (error !== undefined) throw error;
      return body(args);
    });
  answer("get_device_info", () => ({ ...s.device }));
  answer("get_control_plane_url", () => s.controlPlaneUrl);
  answer("sign_message", (args) => key.sign(args.message as string));
  answer("get_settings", () => ({ ...s.settings }));
  answer("host_state", () => ({ ...s.hostState }));
  answer("usage_get", () => ({ ...s.usage }));
  answer("usage_add_bytes", (args) => {
    s.addedBytes.push(args.bytes as number);
    s.usage.bytesServed += args.bytes as number;
    return null;
  });
  answer("telegram_get_config", () => ({
    hasToken: s.telegram.botToken !== "",
    ...(s.telegram.botToken !== "" ? { tokenMasked: `••••${s.telegram.botToken.slice(-4)}` } : {}),
    ...(s.telegram.boundChatId !== undefined ? { boundChatId: s.telegram.boundChatId } : {}),
    enabled: s.telegram.enabled,
  }));
  answer("telegram_get_token", () => s.telegram.botToken);
  answer("telegram_set_config", (args) => {
    Object.assign(s.telegram, args as TelegramConfigUpdate);
    return null;
  });
  answer("get_provider_accounts", () => s.providerAccounts);
  answer("schedules_add", (args) => {
    s.schedules.push(args.schedule as Schedule);
    return null;
  });
  answer("agents_get", () => structuredClone(s.agents));
  answer("agents_save", (args) => {
    s.agents = structuredClone(args.payload as AgentsFile);
    return null;
  });
  answer("org_get", () => s.org);
  answer("org_set", (args) => {
    s.org = args.org as Org;
    return null;
  });
  answer("org_clear", () => {
    s.org = null;
    return null;
  });
  return {
    state: s,
    shell,
    host: createHostCommands(shell),
    agentStore: createAgentStore(shell),
    orgStore: createOrgStore(shell),
    /** How often `cmd` has been called. */
    count: (cmd: string) => shell.commands().filter((c) => c.cmd === cmd).length,
  };
}

export type NetworkHost = ReturnType<typeof makeNetworkHost>;
