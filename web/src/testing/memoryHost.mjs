// The in-memory stand-in for the native host, shared by the unit tests (behind
// FakeShell) and the browser harness (behind the page's fake shell): the host's
// commands over in-memory stores, a log of every call, per-command overrides, and
// events for the listeners the page registered. Plain JavaScript so that Node
// loads it as it is; the types are in memoryHost.d.mts.

const GiB = 1024 ** 3;

/**
 * The host's commands over the in-memory state, by the host's names:
 * (state, args, host) => the answer (a throw is the host's error). The page's
 * contract test holds these names, in any order, to the host's own list.
 */
const COMMANDS = {
  probe_hardware: (s) => s.hardware,
  engine_status: (s) => s.engineStatus,
  start_engine: (s) => s.engineStatus,
  get_settings: (s) => s.settings,
  set_settings: (s, args) => {
    s.settings = args.settings;
    return null;
  },
  host_state: (s) => s.hostState,
  usage_get: (s) => s.usage,
  usage_add_bytes: (s, args) => {
    s.usage.bytesServed += args.bytes;
    return null;
  },
  get_device_info: (s) => s.deviceInfo,
  accept_terms: (s) => {
    s.termsAccepted = true;
    return null;
  },
  terms_accepted: (s) => s.termsAccepted,
  data_space_low: (s) => s.dataSpaceLow,
  mcp_list_tools: (s) => s.mcpTools,
  mcp_call_tool: (s, args) => {
    throw `no fake result for tool ${args.name} of ${args.server}`;
  },
  mcp_cancel_call: () => null,
  mcp_config_path: (s) => s.mcpConfigPath,
  get_provider_accounts: (s) => s.providerAccounts,
  set_provider_accounts: (s, args) => {
    s.providerAccounts = args.accounts;
    return null;
  },
  memory_read: (s) => s.memory,
  memory_write: (s, args) => {
    s.memory = args.content;
    return null;
  },
  schedules_list: (s) => s.schedules,
  schedules_add: (s, args) => {
    s.schedules.push(args.schedule);
    return null;
  },
  schedules_remove: (s, args) => {
    s.schedules = s.schedules.filter((x) => x.id !== args.id);
    return null;
  },
  schedules_record_run: (s, args) => {
    // Only a repeating schedule's last run moves, and never back.
    for (const x of s.schedules) {
      const repeating = (x.atMs === undefined || x.atMs === null) && x.everyMinutes !== undefined && x.everyMinutes !== null;
      if (x.id === args.id && repeating && !(x.lastRunMs >= args.lastRunMs)) x.lastRunMs = args.lastRunMs;
    }
    return null;
  },
  telegram_get_config: (s) => telegramView(s.telegram),
  telegram_set_config: (s, args) => {
    for (const k of ["botToken", "enabled", "boundChatId"]) if (args[k] != null) s.telegram[k] = args[k];
    return null;
  },
  telegram_get_token: (s) => s.telegram.botToken,
  telegram_clear: (s) => {
    s.telegram = { botToken: "", enabled: false };
    return null;
  },
  sign_message: (s, args, host) => host.sign(args.message),
  get_control_plane_url: (s) => s.controlPlaneUrl,
  agents_get: (s) => s.agents,
  agents_save: (s, args) => {
    s.agents = args.payload;
    return null;
  },
  org_get: (s) => s.org,
  org_set: (s, args) => {
    s.org = args.org;
    return null;
  },
  org_clear: (s) => {
    s.org = null;
    return null;
  },
  mcp_get_servers: (s) => {
    // Ordered by id, as the host's configuration keeps them.
    return [...s.mcpServers]
      .sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0))
      .map((e) => ({ ...e, env: Object.fromEntries(Object.keys(e.env).map((k) => [k, ""])) }));
  },
  mcp_set_servers: (s, args, host) => {
    const old = new Map(s.mcpServers.map((e) => [e.id, e]));
    // A blank value keeps the one stored for that name, as the host does.
    s.mcpServers = args.servers.map((e) => ({
      ...e,
      env: Object.fromEntries(
        Object.entries(e.env).map(([k, v]) => [k, v === "" ? (old.get(e.id)?.env[k] ?? "") : v]),
      ),
    }));
    void host.emit("mcp-changed");
    return null;
  },
  mcp_test_server: (s) => s.mcpTestResult,
};

/** The commands the host answers. */
export const HOST_COMMANDS = Object.keys(COMMANDS);

/** A fresh copy of the host's state as a newly installed app has it. */
export function defaultHostState() {
  return {
    engineStatus: { state: "stopped" },
    settings: {
      shareCompute: true,
      onlyWhilePluggedIn: true,
      onlyWhileIdle: true,
      maxGpuPercent: 40,
      maxStorageBytes: 20 * GiB,
      maxMonthlyBandwidthBytes: 50 * GiB,
      paused: false,
    },
    hostState: { onAcPower: true, idleSeconds: 0, freeDiskBytes: 100 * GiB },
    usage: { monthStart: new Date().toISOString().slice(0, 7), bytesServed: 0, modelBytes: 0 },
    deviceInfo: { deviceId: "unregistered", registered: false },
    hardware: { chip: "Fake CPU", memoryBytes: 16 * GiB, platform: "windows" },
    termsAccepted: false,
    dataSpaceLow: false,
    mcpConfigPath: "/home/user/.local/share/veska/mcp.json",
    mcpServers: [],
    mcpTools: [],
    mcpTestResult: { ok: true, tools: [] },
    providerAccounts: [],
    memory: "",
    schedules: [],
    telegram: { botToken: "", enabled: false },
    agents: { agents: [], activeId: null },
    org: null,
    // Port 9 on loopback: nothing answers unless a suite points this at its fake.
    controlPlaneUrl: "http://127.0.0.1:9",
  };
}

const clone = (v) => (v === undefined ? undefined : structuredClone(v));

/** What `telegram_get_config` shows of the stored configuration: never the token. */
function telegramView(t) {
  const view = { hasToken: t.botToken !== "" };
  if (t.botToken !== "") view.tokenMasked = "••••" + [...t.botToken].slice(-4).join("");
  if (t.boundChatId !== undefined && t.boundChatId !== null) view.boundChatId = t.boundChatId;
  view.enabled = t.enabled;
  return view;
}

/** The signature a host without a real device key gives: recognisable, never valid. */
function fakeSignature(message) {
  return Buffer.from(`fake-signature|${message}`).toString("base64url");
}

export class MemoryHost {
  /**
   * @param {object} [options]
   * @param {object} [options.state] members replacing the defaults of `defaultHostState()`
   * @param {(message: string) => string} [options.sign] the answer of `sign_message`
   * @param {(target: unknown, callbackId: number, message: object) => boolean | Promise<boolean>} [options.deliver]
   *   hands one event to one listener's callback in the page the listener came from
   */
  constructor({ state = {}, sign = fakeSignature, deliver = () => false } = {}) {
    this.state = { ...defaultHostState(), ...clone(state) };
    this.sign = sign;
    this.deliver = deliver;
    /** Every call in order: {cmd, args} for commands and "plugin:" operations,
     *  {cmd: "unregisterListener", args: {event, eventId}} for the page-side removal. */
    this.calls = [];
    this.overrides = new Map();
    this.listeners = []; // {event, eventId, callbackId, target}
    this.nextEventId = 1;
    this.waiters = new Set();
  }

  /** Answers `cmd` with `fn(args, host)` instead of the built-in body; a throw rejects the call. */
  on(cmd, fn) {
    this.overrides.set(cmd, fn);
    return this;
  }

  /** Makes `cmd` reject with `error` (a plain string, like the host's errors). */
  reject(cmd, error) {
    return this.on(cmd, () => {
      throw error;
    });
  }

  /** Gives `cmd` (or, without one, every command) its built-in body again. */
  restore(cmd) {
    if (cmd === undefined) this.overrides.clear();
    else this.overrides.delete(cmd);
    return this;
  }

  /** The logged calls of one command. */
  callsOf(cmd) {
    return this.calls.filter((c) => c.cmd === cmd);
  }

  /** Resolves with the first logged call (from now or earlier) that matches. */
  waitForCall(cmd, { predicate = () => true, timeoutMs = 10_000 } = {}) {
    const found = this.calls.find((c) => c.cmd === cmd && predicate(c.args));
    if (found) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const waiter = {
        test: (c) => c.cmd === cmd && predicate(c.args),
        resolve: (c) => {
          clearTimeout(timer);
          this.waiters.delete(waiter);
          resolve(c);
        },
      };
      const timer = setTimeout(() => {
        this.waiters.delete(waiter);
        reject(new Error(`no call of ${cmd} within ${timeoutMs} ms; calls: ${JSON.stringify(this.calls.map((c) => c.cmd))}`));
      }, timeoutMs);
      this.waiters.add(waiter);
    });
  }

  /** Number of page listeners of `event`. */
  listenerCount(event) {
    return this.listeners.filter((l) => l.event === event).length;
  }

  /**
   * Sends an event to every listener of it, like the shell: each callback gets
   * {event, id, payload}. Resolves with the number of callbacks that ran.
   */
  async emit(event, payload = null) {
    let delivered = 0;
    for (const l of this.listeners.filter((x) => x.event === event)) {
      if (await this.deliver(l.target, l.callbackId, { event, id: l.eventId, payload })) delivered++;
    }
    return delivered;
  }

  /** Replaces the engine status and announces it, as the host does on every change. */
  setEngineStatus(status) {
    this.state.engineStatus = clone(status);
    return this.emit("engine-status", status);
  }

  /**
   * One call from the page: resolves with the host's answer (a copy, as if it had
   * crossed the bridge), or rejects with its plain-string error. `target` names
   * the page, for the listeners it registers.
   */
  async invoke(cmd, args = {}, target = undefined) {
    this.log(cmd, args);
    const override = this.overrides.get(cmd);
    const value = override ? await override(args, this) : this.run(cmd, clone(args), target);
    return value === undefined ? null : clone(value);
  }

  /** The page dropped its side of a listener; no event reaches it any more. */
  unregisterListener(event, eventId) {
    this.log("unregisterListener", { event, eventId });
    this.listeners = this.listeners.filter((l) => !(l.event === event && l.eventId === eventId));
  }

  log(cmd, args) {
    const call = { cmd, args: clone(args) };
    this.calls.push(call);
    for (const w of [...this.waiters]) if (w.test(call)) w.resolve(call);
  }

  run(cmd, args, target) {
    const s = this.state;
    switch (cmd) {
      case "plugin:event|listen": {
        const eventId = this.nextEventId++;
        this.listeners.push({ event: args.event, eventId, callbackId: args.handler, target });
        return eventId;
      }
      case "plugin:event|unlisten":
      case "plugin:window|start_dragging":
      case "plugin:window|internal_toggle_maximize":
        return null;
      default: {
        if (cmd.startsWith("plugin:")) throw `${cmd} not allowed`;
        const answer = Object.hasOwn(COMMANDS, cmd) ? COMMANDS[cmd] : null;
        if (answer === null) throw `Command ${cmd} not found`;
        return answer(s, args, this);
      }
    }
  }
}
