// A recording fake host for the settings: the in-memory host behind a fake shell,
// starting from the settings tests' stores, with per-command failures, and a fake
// control plane behind the dependency bundle's fetch.
import { render } from "@testing-library/react";
import { PageServicesProvider } from "../services";
import { fakeDeps, type FakeDeps } from "./fakeDeps";
import { FakeShell } from "./fakeShell";
import { MemoryHost, defaultHostState, type MemoryHostState } from "./memoryHost.mjs";
import { testPageServices } from "./pageServices";
import { SettingsScreen, type SettingsScreenProps } from "../settings/SettingsScreen";

export const GiB = 1024 ** 3;

export type SettingsHostState = MemoryHostState;

/** The stores the settings tests start from: a registered device. */
export function defaultSettingsState(): SettingsHostState {
  return {
    ...defaultHostState(),
    deviceInfo: { deviceId: "a1b2c3d4e5f6", registered: true },
    mcpConfigPath: "/home/me/.local/share/veska/mcp.json",
    controlPlaneUrl: CONTROL_PLANE,
  };
}

/** Control-plane replies by "METHOD /path"; anything else answers 404. */
export type ControlPlaneReplies = Record<string, (body: unknown, url: URL) => { status?: number; body?: unknown }>;

export const CONTROL_PLANE = "http://cp.test";

export function makeSettingsHost(state: Partial<SettingsHostState> = {}, replies: ControlPlaneReplies = {}) {
  const memory = new MemoryHost({
    state: { ...defaultSettingsState(), ...state },
    sign: (message) => `signed:${message}`,
  });
  const shell = new FakeShell().answerFrom(memory);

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
  const services = testPageServices(deps, shell);
  const element = (props: SettingsScreenProps = {}) => (
    <PageServicesProvider services={services}>
      <SettingsScreen {...props} />
    </PageServicesProvider>
  );

  return {
    state: memory.state,
    memory,
    shell,
    deps,
    services,
    requests,
    /** Makes `cmd` reject with the host's plain text; null answers again. */
    fail: (cmd: string, error: string | null) => void (error === null ? memory.restore(cmd) : memory.reject(cmd, error)),
    /** The commands called so far, in order, with their arguments. */
    commands: () => shell.commands().map((c) => ({ cmd: c.cmd, args: c.args ?? {} })),
    callsOf: (cmd: string) => shell.commands().filter((c) => c.cmd === cmd).map((c) => c.args ?? {}),
    element,
    render: (props: SettingsScreenProps = {}) => render(element(props)),
  };
}
