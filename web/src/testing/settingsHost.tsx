// A recording fake host for the settings: every command the screen uses, answered
// from in-memory stores like the host does, with per-command failures, and a fake
// control plane behind the dependency bundle's fetch.
import { render } from "@testing-library/react";
import type {
  AgentsFile,
  ContributionSettings,
  DeviceInfo,
  McpServerEntry,
  McpTestResult,
  McpToolInfo,
  Org,
  ProviderAccount,
  Schedule,
  TelegramConfigUpdate,
} from "../domain";
import { fakeDeps, type FakeDeps } from "./fakeDeps";
import { FakeShell } from "./fakeShell";
import { SettingsScreen, type SettingsScreenProps } from "../settings/SettingsScreen";
import { SettingsEnvProvider, settingsEnvFor } from "../settings/settingsEnv";

export const GiB = 1024 ** 3;

export interface SettingsHostState {
  settings: ContributionSettings;
  device: DeviceInfo;
  configPath: string;
  accounts: ProviderAccount[];
  memory: string;
  schedules: Schedule[];
  tools: McpToolInfo[];
  servers: McpServerEntry[];
  agents: AgentsFile;
  org: Org | null;
  telegram: { botToken: string; boundChatId?: number; enabled: boolean };
  testResult: McpTestResult;
}

export function defaultSettingsState(): SettingsHostState {
  return {
    settings: {
      shareCompute: true,
      onlyWhilePluggedIn: true,
      onlyWhileIdle: true,
      maxGpuPercent: 40,
      maxStorageBytes: 20 * GiB,
      maxMonthlyBandwidthBytes: 50 * GiB,
      paused: false,
    },
    device: { deviceId: "a1b2c3d4e5f6", registered: true },
    configPath: "/home/me/.local/share/veska/mcp.json",
    accounts: [],
    memory: "",
    schedules: [],
    tools: [],
    servers: [],
    agents: { agents: [], activeId: null },
    org: null,
    telegram: { botToken: "", enabled: false },
    testResult: { ok: true, tools: [] },
  };
}

/** Control-plane replies by "METHOD /path"; anything else answers 404. */
export type ControlPlaneReplies = Record<string, (body: unknown, url: URL) => { status?: number; body?: unknown }>;

export const CONTROL_PLANE = "http://cp.test";

export function makeSettingsHost(state: Partial<SettingsHostState> = {}, replies: ControlPlaneReplies = {}) {
  const s: SettingsHostState = { ...defaultSettingsState(), ...structuredClone(state) };
  const failing = new Map<string, string>();
  const shell = new FakeShell();
  const answer = (cmd: string, body: (args: Record<string, unknown>) => unknown) =>
    shell.on(cmd, (args) => {
      const error = failing.get(cmd);
      if (error !== undefined) throw error;
      return structuredClone(body(args) ?? null);
    });
  answer("get_settings", () => s.settings);
  answer("set_settings", (a) => void (s.settings = a.settings as ContributionSettings));
  answer("get_device_info", () => s.device);
  answer("get_control_plane_url", () => CONTROL_PLANE);
  answer("sign_message", (a) => `signed:${String(a.message)}`);
  answer("mcp_config_path", () => s.configPath);
  answer("get_provider_accounts", () => s.accounts);
  answer("set_provider_accounts", (a) => void (s.accounts = a.accounts as ProviderAccount[]));
  answer("memory_read", () => s.memory);
  answer("memory_write", (a) => void (s.memory = a.content as string));
  answer("schedules_list", () => s.schedules);
  answer("schedules_add", (a) => void s.schedules.push(a.schedule as Schedule));
  answer("schedules_remove", (a) => void (s.schedules = s.schedules.filter((x) => x.id !== a.id)));
  answer("mcp_list_tools", () => s.tools);
  answer("mcp_get_servers", () =>
    [...s.servers]
      .sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0))
      .map((e) => ({ ...e, env: Object.fromEntries(Object.keys(e.env).map((k) => [k, ""])) })),
  );
  answer("mcp_set_servers", (a) => {
    const old = new Map(s.servers.map((e) => [e.id, e]));
    s.servers = (a.servers as McpServerEntry[]).map((e) => ({
      ...e,
      env: Object.fromEntries(Object.entries(e.env).map(([k, v]) => [k, v === "" ? (old.get(e.id)?.env[k] ?? "") : v])),
    }));
  });
  answer("mcp_test_server", () => s.testResult);
  answer("agents_get", () => s.agents);
  answer("agents_save", (a) => void (s.agents = a.payload as AgentsFile));
  answer("org_get", () => s.org);
  answer("org_set", (a) => void (s.org = a.org as Org));
  answer("org_clear", () => void (s.org = null));
  answer("telegram_get_config", () => ({
    hasToken: s.telegram.botToken !== "",
    ...(s.telegram.botToken !== "" ? { tokenMasked: `••••${s.telegram.botToken.slice(-4)}` } : {}),
    ...(s.telegram.boundChatId !== undefined ? { boundChatId: s.telegram.boundChatId } : {}),
    enabled: s.telegram.enabled,
  }));
  answer("telegram_set_config", (a) => void Object.assign(s.telegram, a as TelegramConfigUpdate));
  answer("telegram_clear", () => void (s.telegram = { botToken: "", enabled: false }));

  const requests: { method: string; path: string; url: URL; body: unknown }[] = [];
  const fetch = (async (input: string | URL | Request, init?: RequestInit) => {
    const url = new URL(String(input));
    const method = init?.method ?? "GET";
    const body = typeof init?.body === "string" ? (JSON.parse(init.body) as unknown) : undefined;
    requests.push({ method, path: url.pathname, url, body });
    const reply = replies[`${method} ${url.pathname}`];
    if (!reply) return new Response("not found", { status: 404 });
    const { status = 200, body: out = {} } = reply(body, url);
    return new Response(JSON.stringify(out), { status });
  }) as typeof globalThis.fetch;
  const deps: FakeDeps = fakeDeps({ fetch });
  const env = settingsEnvFor(shell, deps, () => "424242");
  const element = (props: SettingsScreenProps = {}) => (
    <SettingsEnvProvider env={env}>
      <SettingsScreen {...props} />
    </SettingsEnvProvider>
  );

  return {
    state: s,
    shell,
    deps,
    env,
    requests,
    /** Makes `cmd` reject with the host's plain text; null answers again. */
    fail: (cmd: string, error: string | null) => void (error === null ? failing.delete(cmd) : failing.set(cmd, error)),
    /** The commands called so far, in order, with their arguments. */
    commands: () => shell.commands().map((c) => ({ cmd: c.cmd, args: c.args ?? {} })),
    callsOf: (cmd: string) => shell.commands().filter((c) => c.cmd === cmd).map((c) => c.args ?? {}),
    element,
    render: (props: SettingsScreenProps = {}) => render(element(props)),
  };
}

export type SettingsHost = ReturnType<typeof makeSettingsHost>;
