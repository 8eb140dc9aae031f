import { describe, expect, it } from "vitest";
import type { AgentsFile, ContributionSettings, McpServerEntry, Schedule } from "../domain";
import {
  createAgentStore,
  createConnectorStore,
  createHostCommands,
  createOrgStore,
} from "./commands";
import { FakeShell } from "../testing/fakeShell";
import { HOST_COMMANDS } from "../testing/memoryHost.mjs";

const settings: ContributionSettings = {
  shareCompute: true,
  onlyWhilePluggedIn: false,
  onlyWhileIdle: true,
  maxGpuPercent: 40,
  maxStorageBytes: 21474836480,
  maxMonthlyBandwidthBytes: 53687091200,
  paused: false,
};
const schedule: Schedule = { id: "s1", prompt: "stretch", atMs: 1700000000000 };
const agents: AgentsFile = { agents: [], activeId: null };
const server: McpServerEntry = { id: "fs", command: "npx", args: ["-y"], env: {}, enabled: true };
const accounts = [{ provider: "openai", authType: "api-key", apiKey: "k", connectedAt: 1 }];

function setup() {
  const fake = new FakeShell();
  return {
    fake,
    host: createHostCommands(fake),
    agentStore: createAgentStore(fake),
    orgStore: createOrgStore(fake),
    connectorStore: createConnectorStore(fake),
  };
}
type Setup = ReturnType<typeof setup>;

// Every operation of the four tables: what it is called with, and what must reach the shell.
const cases: [string, (s: Setup) => Promise<unknown>, string, Record<string, unknown>][] = [
  ["probeHardware", (s) => s.host.probeHardware(), "probe_hardware", {}],
  ["engineStatus", (s) => s.host.engineStatus(), "engine_status", {}],
  ["startEngine", (s) => s.host.startEngine(), "start_engine", {}],
  ["getSettings", (s) => s.host.getSettings(), "get_settings", {}],
  ["setSettings", (s) => s.host.setSettings(settings), "set_settings", { settings }],
  ["hostState", (s) => s.host.hostState(), "host_state", {}],
  ["usageGet", (s) => s.host.usageGet(), "usage_get", {}],
  ["usageAddBytes", (s) => s.host.usageAddBytes(4096), "usage_add_bytes", { bytes: 4096 }],
  ["getDeviceInfo", (s) => s.host.getDeviceInfo(), "get_device_info", {}],
  ["acceptTerms", (s) => s.host.acceptTerms(), "accept_terms", {}],
  ["termsAccepted", (s) => s.host.termsAccepted(), "terms_accepted", {}],
  ["dataSpaceLow", (s) => s.host.dataSpaceLow(), "data_space_low", {}],
  ["mcpListTools", (s) => s.host.mcpListTools(), "mcp_list_tools", {}],
  [
    "mcpCallTool",
    (s) => s.host.mcpCallTool("fs", "read_file", { path: "/a" }),
    "mcp_call_tool",
    { server: "fs", name: "read_file", args: { path: "/a" } },
  ],
  [
    "mcpCallTool with its id",
    (s) => s.host.mcpCallTool("fs", "read_file", { path: "/a" }, "call-1"),
    "mcp_call_tool",
    { server: "fs", name: "read_file", args: { path: "/a" }, callId: "call-1" },
  ],
  ["mcpCancelCall", (s) => s.host.mcpCancelCall("call-1"), "mcp_cancel_call", { callId: "call-1" }],
  ["mcpConfigPath", (s) => s.host.mcpConfigPath(), "mcp_config_path", {}],
  ["getProviderAccounts", (s) => s.host.getProviderAccounts(), "get_provider_accounts", {}],
  [
    "setProviderAccounts",
    (s) => s.host.setProviderAccounts(accounts),
    "set_provider_accounts",
    { accounts },
  ],
  ["memoryRead", (s) => s.host.memoryRead(), "memory_read", {}],
  ["memoryWrite", (s) => s.host.memoryWrite("- a\n"), "memory_write", { content: "- a\n" }],
  ["schedulesList", (s) => s.host.schedulesList(), "schedules_list", {}],
  ["schedulesAdd", (s) => s.host.schedulesAdd(schedule), "schedules_add", { schedule }],
  ["schedulesRemove", (s) => s.host.schedulesRemove("s1"), "schedules_remove", { id: "s1" }],
  [
    "schedulesRecordRun",
    (s) => s.host.schedulesRecordRun("s1", 1_700_000_000_000),
    "schedules_record_run",
    { id: "s1", lastRunMs: 1_700_000_000_000 },
  ],
  ["telegramGetConfig", (s) => s.host.telegramGetConfig(), "telegram_get_config", {}],
  [
    "telegramSetConfig (chat only)",
    (s) => s.host.telegramSetConfig({ boundChatId: -100 }),
    "telegram_set_config",
    { boundChatId: -100 },
  ],
  [
    "telegramSetConfig (switch only)",
    (s) => s.host.telegramSetConfig({ enabled: false }),
    "telegram_set_config",
    { enabled: false },
  ],
  [
    "telegramSetConfig (token and switch)",
    (s) => s.host.telegramSetConfig({ botToken: "123:abc", enabled: true }),
    "telegram_set_config",
    { botToken: "123:abc", enabled: true },
  ],
  ["telegramGetToken", (s) => s.host.telegramGetToken(), "telegram_get_token", {}],
  ["telegramClear", (s) => s.host.telegramClear(), "telegram_clear", {}],
  ["signMessage", (s) => s.host.signMessage("a|b|1"), "sign_message", { message: "a|b|1" }],
  ["controlPlaneUrl", (s) => s.host.controlPlaneUrl(), "get_control_plane_url", {}],
  ["AgentStore.get", (s) => s.agentStore.get(), "agents_get", {}],
  ["AgentStore.save", (s) => s.agentStore.save(agents), "agents_save", { payload: agents }],
  ["OrgStore.get", (s) => s.orgStore.get(), "org_get", {}],
  [
    "OrgStore.set",
    (s) => s.orgStore.set({ orgId: "o", joinCode: "J" }),
    "org_set",
    { org: { orgId: "o", joinCode: "J" } },
  ],
  ["OrgStore.clear", (s) => s.orgStore.clear(), "org_clear", {}],
  ["ConnectorStore.list", (s) => s.connectorStore.list(), "mcp_get_servers", {}],
  [
    "ConnectorStore.save",
    (s) => s.connectorStore.save([server]),
    "mcp_set_servers",
    { servers: [server] },
  ],
  ["ConnectorStore.test", (s) => s.connectorStore.test(server), "mcp_test_server", { server }],
];

describe("host command tables", () => {
  it.each(cases)("%s calls %s with its argument object", async (_name, run, cmd, args) => {
    const s = setup();
    const sentinel = { from: cmd };
    s.fake.on(cmd, () => sentinel);
    // The result arrives unchanged (the very object the shell answered with).
    await expect(run(s)).resolves.toBe(sentinel);
    expect(s.fake.ops).toEqual([{ op: "invoke", cmd, args }]);
  });

  it("names all 38 host commands between the tables", () => {
    const names = new Set(cases.map((c) => c[2]));
    expect(names.size).toBe(38);
  });

  it("are the commands the tests' in-memory host answers", () => {
    expect([...new Set(cases.map((c) => c[2]))].sort()).toEqual([...HOST_COMMANDS].sort());
  });

  it("sends the caller's telegram object itself, adding no keys", async () => {
    const s = setup();
    const update = { boundChatId: 42 };
    await s.host.telegramSetConfig(update);
    const sent = s.fake.ops[0];
    expect(sent.op === "invoke" && sent.args).toBe(update);
  });

  it.each([
    ["memoryRead", (s: Setup) => s.host.memoryRead(), "memory_read"],
    ["AgentStore.save", (s: Setup) => s.agentStore.save(agents), "agents_save"],
    ["ConnectorStore.test", (s: Setup) => s.connectorStore.test(server), "mcp_test_server"],
  ])("%s rejects with the host's plain string unchanged", async (_name, run, cmd) => {
    const s = setup();
    const text = "invalid args `payload` for command `agents_save`: missing field `id`";
    s.fake.reject(cmd, text);
    const error = await run(s).then(
      () => "resolved",
      (e: unknown) => e,
    );
    expect(error).toBe(text);
  });
});

describe("host event subscriptions", () => {
  it.each([
    ["onEngineStatus", "engine-status", { state: "ready", baseUrl: "http://127.0.0.1:8317" }, true],
    ["onScheduleDue", "schedule-due", schedule, true],
    ["onMcpChanged", "mcp-changed", null, false],
  ] as const)("%s listens to %s, delivers and unsubscribes in order", async (op, event, payload, withPayload) => {
    const s = setup();
    const received: unknown[][] = [];
    const unsubscribe = await s.host[op]((...args: unknown[]) => received.push(args));

    s.fake.emit(event, payload);
    s.fake.emit("some-other-event", payload);
    expect(received).toEqual(withPayload ? [[payload]] : [[]]);

    await unsubscribe();
    s.fake.emit(event, payload);
    expect(received).toHaveLength(1);

    const [register, listenCall, unregister, unlisten] = s.fake.ops;
    expect(register).toEqual({ op: "transformCallback", id: expect.any(Number), once: false });
    const callbackId = register.op === "transformCallback" ? register.id : -1;
    expect(listenCall).toEqual({
      op: "invoke",
      cmd: "plugin:event|listen",
      args: { event, target: { kind: "Any" }, handler: callbackId },
    });
    expect(unregister).toEqual({ op: "unregisterListener", event, eventId: expect.any(Number) });
    const eventId = unregister.op === "unregisterListener" ? unregister.eventId : -1;
    expect(unlisten).toEqual({
      op: "invoke",
      cmd: "plugin:event|unlisten",
      args: { event, eventId },
    });
    expect(s.fake.ops).toHaveLength(4);
    expect(s.fake.listenerCount(event)).toBe(0);
  });

  it("keeps the event id of each subscription apart", async () => {
    const s = setup();
    const a: unknown[] = [];
    const b: unknown[] = [];
    const offA = await s.host.onEngineStatus((st) => a.push(st.state));
    await s.host.onEngineStatus((st) => b.push(st.state));
    await offA();
    s.fake.emit("engine-status", { state: "starting" });
    expect([a, b]).toEqual([[], ["starting"]]);
  });

  it("unsubscribing twice tells the shell once", async () => {
    const s = setup();
    const off = await s.host.onMcpChanged(() => {});
    await off();
    await off();
    expect(s.fake.ops.filter((o) => o.op === "invoke" && o.cmd === "plugin:event|unlisten")).toHaveLength(1);
  });

  it("a refused listen rejects with the shell's text and drops the callback", async () => {
    const s = setup();
    s.fake.reject("plugin:event|listen", "event.listen not allowed");
    await expect(s.host.onScheduleDue(() => {})).rejects.toBe("event.listen not allowed");
    expect(s.fake.ops.at(-1)).toEqual({ op: "unregisterCallback", id: expect.any(Number) });
  });
});
