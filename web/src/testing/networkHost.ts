// A fake host for the network features: the in-memory host behind a fake shell,
// starting from stores under which every contribution limit passes, with
// `sign_message` signing by a test key.
import type { ContributionSettings } from "../domain";
import { FakeShell } from "./fakeShell";
import type { DeviceKey } from "./deviceKey";
import { MemoryHost, type MemoryHostState } from "./memoryHost.mjs";
import { commandsOver } from "./pageServices";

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

export function makeNetworkHost(key: DeviceKey, state: Partial<MemoryHostState> = {}) {
  const memory = new MemoryHost({
    state: {
      deviceInfo: { deviceId: "dev-1", registered: true },
      settings: { ...openSettings },
      hostState: { onAcPower: true, idleSeconds: 600, freeDiskBytes: 1e12 },
      usage: { monthStart: "2026-12", bytesServed: 0, modelBytes: 500 },
      ...state,
    },
    sign: (message) => key.sign(message),
  });
  const shell = new FakeShell().answerFrom(memory);
  const { host, agentStore, orgStore } = commandsOver(shell);
  return {
    state: memory.state,
    memory,
    shell,
    host,
    agentStore,
    orgStore,
    /** How often `cmd` has been called. */
    count: (cmd: string) => shell.commands().filter((c) => c.cmd === cmd).length,
    /** Every amount the page asked `usage_add_bytes` to add, in order. */
    addedBytes: () => memory.callsOf("usage_add_bytes").map((c) => c.args.bytes),
    /** Makes `cmd` reject with the host's plain text; null answers again. */
    fail: (cmd: string, error: string | null) => void (error === null ? memory.restore(cmd) : memory.reject(cmd, error)),
  };
}

export type NetworkHost = ReturnType<typeof makeNetworkHost>;
