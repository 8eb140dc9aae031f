// The page's only way to the host: one operation per host command. Arguments go as
// camel-case objects ({} when none); results and the host's plain-string rejections
// pass through unchanged: no time-out, retry or wrapping.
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
  TelegramConfigUpdate,
  TelegramConfigView,
  Usage,
} from "../domain";
import { listenFor, type Unsubscribe } from "./events";
import type { ShellTransport } from "./transport";

function caller(transport: ShellTransport) {
  return <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> =>
    transport.shell.invoke(cmd, args) as Promise<T>;
}

export function createHostCommands(transport: ShellTransport) {
  const call = caller(transport);
  return {
    probeHardware: () => call<HardwareInfo>("probe_hardware"),
    engineStatus: () => call<EngineStatus>("engine_status"),
    startEngine: () => call<EngineStatus>("start_engine"),
    getSettings: () => call<ContributionSettings>("get_settings"),
    setSettings: (settings: ContributionSettings) => call<void>("set_settings", { settings }),
    hostState: () => call<HostState>("host_state"),
    usageGet: () => call<Usage>("usage_get"),
    usageAddBytes: (bytes: number) => call<void>("usage_add_bytes", { bytes }),
    getDeviceInfo: () => call<DeviceInfo>("get_device_info"),
    acceptTerms: () => call<void>("accept_terms"),
    termsAccepted: () => call<boolean>("terms_accepted"),
    dataSpaceLow: () => call<boolean>("data_space_low"),
    mcpListTools: () => call<McpToolInfo[]>("mcp_list_tools"),
    /** `callId`, chosen by the page, is how `mcpCancelCall` names this call. */
    mcpCallTool: (server: string, name: string, args: unknown, callId?: string) =>
      call<string>("mcp_call_tool", { server, name, args, callId }),
    mcpCancelCall: (callId: string) => call<void>("mcp_cancel_call", { callId }),
    mcpConfigPath: () => call<string>("mcp_config_path"),
    getProviderAccounts: () => call<ProviderAccount[]>("get_provider_accounts"),
    setProviderAccounts: (accounts: ProviderAccount[]) =>
      call<void>("set_provider_accounts", { accounts }),
    memoryRead: () => call<string>("memory_read"),
    memoryWrite: (content: string) => call<void>("memory_write", { content }),
    schedulesList: () => call<Schedule[]>("schedules_list"),
    schedulesAdd: (schedule: Schedule) => call<void>("schedules_add", { schedule }),
    schedulesRemove: (id: string) => call<void>("schedules_remove", { id }),
    schedulesRecordRun: (id: string, lastRunMs: number) => call<void>("schedules_record_run", { id, lastRunMs }),
    telegramGetConfig: () => call<TelegramConfigView>("telegram_get_config"),
    // The caller's object itself, so only the members it names are changed.
    telegramSetConfig: (config: TelegramConfigUpdate) =>
      call<void>("telegram_set_config", config as Record<string, unknown>),
    telegramGetToken: () => call<string>("telegram_get_token"),
    telegramClear: () => call<void>("telegram_clear"),
    signMessage: (message: string) => call<string>("sign_message", { message }),
    controlPlaneUrl: () => call<string>("get_control_plane_url"),

    onEngineStatus: (handler: (status: EngineStatus) => void): Promise<Unsubscribe> =>
      listenFor(transport, "engine-status", handler),
    onMcpChanged: (handler: () => void): Promise<Unsubscribe> => listenFor(transport, "mcp-changed", () => handler()),
    onScheduleDue: (handler: (schedule: Schedule) => void): Promise<Unsubscribe> =>
      listenFor(transport, "schedule-due", handler),
  };
}

export type HostCommands = ReturnType<typeof createHostCommands>;

export function createAgentStore(transport: ShellTransport) {
  const call = caller(transport);
  return {
    get: () => call<AgentsFile>("agents_get"),
    save: (payload: AgentsFile) => call<void>("agents_save", { payload }),
  };
}

export function createOrgStore(transport: ShellTransport) {
  const call = caller(transport);
  return {
    get: () => call<Org | null>("org_get"),
    set: (org: Org) => call<void>("org_set", { org }),
    clear: () => call<void>("org_clear"),
  };
}

export function createConnectorStore(transport: ShellTransport) {
  const call = caller(transport);
  return {
    list: () => call<McpServerEntry[]>("mcp_get_servers"),
    save: (servers: McpServerEntry[]) => call<void>("mcp_set_servers", { servers }),
    test: (server: McpServerEntry) => call<McpTestResult>("mcp_test_server", { server }),
  };
}

export type AgentStoreApi = ReturnType<typeof createAgentStore>;
export type OrgStoreApi = ReturnType<typeof createOrgStore>;
export type ConnectorStoreApi = ReturnType<typeof createConnectorStore>;
