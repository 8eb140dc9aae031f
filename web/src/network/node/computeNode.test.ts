// @vitest-environment node
// The node against a loopback control plane (WebSocket, signatures checked with the
// device's public key) and a loopback inference server.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { WebSocket as NodeWebSocket } from "ws";
import { fakeDeps, type FakeDeps } from "../../testing/fakeDeps";
import type { Deps } from "../../config";
import type { EngineStatus } from "../../domain";
import { chunk, sse, startFakeServer, type FakeServer } from "../../testing/fakeServer";
import { makeDeviceKey } from "../../testing/deviceKey";
import { startFakeControlPlane, type FakeControlPlane, type NodeConnection } from "../../testing/fakeControlPlane";
import { makeNetworkHost, type NetworkHost } from "../../testing/networkHost";
import { createComputeNode, nodeSocketUrl, type NodeServices } from "./computeNode";

/** Waits for a condition on the loopback servers; generous, since files run side by side. */
const eventually = (check: () => void) => vi.waitFor(check, { timeout: 5000, interval: 10 });

let cp: FakeControlPlane;
let engine: FakeServer;
let fake: NetworkHost;
let deps: FakeDeps;
let services: NodeServices;
let status: EngineStatus;
let engineReply: () => { status?: number; body: string };

beforeEach(async () => {
  const key = makeDeviceKey();
  cp = await startFakeControlPlane(key.publicKey);
  engine = await startFakeServer(() => engineReply());
  engineReply = () => ({ body: sse([chunk.text("Hel"), chunk.text(""), chunk.text("lo ✓"), chunk.finish("stop")]) });
  fake = makeNetworkHost(key, { controlPlaneUrl: cp.url });
  deps = fakeDeps({
    fetch: (input, init) => globalThis.fetch(input, init),
    WebSocket: NodeWebSocket as unknown as Deps["WebSocket"],
  });
  services = { host: fake.host, deps };
  status = { state: "ready", modelId: "qwen3-4b-q4", baseUrl: engine.url };
});

afterEach(async () => {
  await cp.close();
  await engine.close();
});

function startNode(): void {
  createComputeNode(services).start(() => status);
}

async function connected(n = 1): Promise<NodeConnection> {
  await eventually(() => expect(cp.connections.length).toBeGreaterThanOrEqual(n));
  const c = cp.connections[n - 1];
  await eventually(() => expect(c.socket.readyState).toBe(NodeWebSocket.OPEN));
  return c;
}

function job(jobId: unknown, messages: { role: string; content: string }[], extra: Record<string, unknown> = {}) {
  return JSON.stringify({ type: "job", jobId, modelId: "qwen3-4b-q4", payload: { messages, ...extra } });
}

/** The frames of one job once it has ended with done or error. */
async function framesOf(c: NodeConnection, jobId: unknown) {
  await eventually(() =>
    expect(c.frames.some((f) => f.jobId === jobId && (f.type === "done" || f.type === "error"))).toBe(true),
  );
  return c.frames.filter((f) => f.jobId === jobId).map((f) => JSON.stringify(f));
}

describe("socket URL", () => {
  it.each([
    ["https://cp.example.com", "wss://cp.example.com/v1/node/ws?deviceId=d1&ts=17&sig=a%2Fb%3D"],
    ["http://127.0.0.1:5", "ws://127.0.0.1:5/v1/node/ws?deviceId=d1&ts=17&sig=a%2Fb%3D"],
    ["ftp://odd", "ftp://odd/v1/node/ws?deviceId=d1&ts=17&sig=a%2Fb%3D"],
  ])("%s", (base, url) => {
    expect(nodeSocketUrl(base, "d1", 17, "a/b=")).toBe(url);
  });
});

describe("compute-sharing node", () => {
  it("connects with a valid signature and answers a job with chunks, then done with usage", async () => {
    startNode();
    const c = await connected();
    expect(c.signatureValid).toBe(true);
    expect(c.query).toEqual([
      ["deviceId", "dev-1"],
      ["ts", String(deps.clock.time)],
      ["sig", expect.stringMatching(/^[A-Za-z0-9_-]{86}$/)],
    ]);

    // 9 UTF-16 units of input give 3 tokens; "é" is two UTF-8 bytes.
    c.socket.send(job(7, [{ role: "system", content: "be brief" }, { role: "user", content: "é" }], { maxTokens: 64 }));
    expect(await framesOf(c, 7)).toEqual([
      '{"type":"chunk","jobId":7,"delta":"Hel"}',
      '{"type":"chunk","jobId":7,"delta":"lo ✓"}',
      '{"type":"done","jobId":7,"usage":{"inputTokens":3,"outputTokens":2}}',
    ]);
    expect(JSON.parse(engine.requests[0].body)).toEqual({
      messages: [{ role: "system", content: "be brief" }, { role: "user", content: "é" }],
      stream: true,
      max_tokens: 64,
    });
    expect(engine.requests[0].headers["content-type"]).toBe("application/json");
    // Input 8 + 2 bytes, output 3 + 6 bytes.
    await eventually(() => expect(fake.addedBytes()).toEqual([19]));
    expect(fake.state.usage.bytesServed).toBe(19);
  });

  it("keeps the job id as sent, leaves out max_tokens when absent, and counts only non-empty deltas", async () => {
    engineReply = () => ({ body: sse([chunk.text(""), chunk.finish("stop")]) + "data: {\"choices\":[{\"delta\":{\"content\":\"cut\"}}]}" });
    startNode();
    const c = await connected();
    c.socket.send(job("j-1", [{ role: "user", content: "hi" }]));
    expect(await framesOf(c, "j-1")).toEqual(['{"type":"done","jobId":"j-1","usage":{"inputTokens":1,"outputTokens":0}}']);
    expect(JSON.parse(engine.requests[0].body)).toEqual({ messages: [{ role: "user", content: "hi" }], stream: true });
    await eventually(() => expect(fake.addedBytes()).toEqual([2]));
  });

  // Each limit on its own, in the order they are tested, each refused before the engine is asked.
  const refusals: [string, (f: NetworkHost) => void, string][] = [
    ["limits unreadable", (f) => f.fail("usage_get", "broken"), "node cannot verify its contribution limits"],
    ["sharing off", (f) => (f.state.settings.shareCompute = false), "node is not accepting work"],
    ["paused, all else failing too", (f) => {
      f.state.settings.paused = true;
      f.state.hostState.onAcPower = false;
      f.state.usage.bytesServed = 1e9;
    }, "node is not accepting work"],
    ["on battery", (f) => (f.state.hostState.onAcPower = false), "node is on battery"],
    ["59 s idle", (f) => (f.state.hostState.idleSeconds = 59), "node is in use"],
    ["bandwidth at the cap", (f) => (f.state.usage.bytesServed = f.state.settings.maxMonthlyBandwidthBytes), "monthly bandwidth limit reached"],
    ["models over the storage cap", (f) => (f.state.usage.modelBytes = f.state.settings.maxStorageBytes + 1), "storage limit exceeded"],
  ];

  it("refuses each limit with its reason, adding no bytes", async () => {
    startNode();
    const c = await connected();
    for (const [name, arrange, reason] of refusals) {
      const saved = structuredClone({ s: fake.state.settings, h: fake.state.hostState, u: fake.state.usage });
      arrange(fake);
      c.socket.send(job(name, [{ role: "user", content: "x" }]));
      expect(await framesOf(c, name), name).toEqual([JSON.stringify({ type: "error", jobId: name, message: reason })]);
      Object.assign(fake.state, { settings: saved.s, hostState: saved.h, usage: saved.u });
      fake.memory.restore();
    }
    expect(engine.requests).toEqual([]);
    expect(fake.addedBytes()).toEqual([]);
  });

  it("serves at 60 s idle and with the models exactly at the storage cap", async () => {
    fake.state.hostState.idleSeconds = 60;
    fake.state.usage.modelBytes = fake.state.settings.maxStorageBytes;
    startNode();
    const c = await connected();
    c.socket.send(job(1, [{ role: "user", content: "x" }]));
    expect((await framesOf(c, 1)).at(-1)).toContain('"type":"done"');
  });

  it.each([
    ["engine starting", () => (status = { state: "starting" }), "engine not ready"],
    ["ready without a base URL", () => (status = { state: "ready", modelId: "qwen3-4b-q4" }), "engine not ready"],
    ["another model loaded", () => (status = { ...status, modelId: "qwen3-8b-q4" }), "model qwen3-4b-q4 not loaded"],
  ])("refuses with %s and adds no bytes", async (_name, arrange, message) => {
    arrange();
    startNode();
    const c = await connected();
    c.socket.send(job(3, [{ role: "user", content: "x" }]));
    expect(await framesOf(c, 3)).toEqual([JSON.stringify({ type: "error", jobId: 3, message })]);
    expect(fake.addedBytes()).toEqual([]);
  });

  it("an engine failure status is an error frame; the input bytes still count", async () => {
    engineReply = () => ({ status: 503, body: "busy" });
    startNode();
    const c = await connected();
    c.socket.send(job(4, [{ role: "user", content: "abcd" }]));
    expect(await framesOf(c, 4)).toEqual(['{"type":"error","jobId":4,"message":"engine 503"}']);
    await eventually(() => expect(fake.addedBytes()).toEqual([4]));
  });

  it("refuses a job whose members do not fit without asking the engine, and sends only role and content", async () => {
    startNode();
    const c = await connected();
    const malformed: [number, unknown][] = [
      [10, { modelId: 7, payload: { messages: [] } }],
      [11, { modelId: "qwen3-4b-q4", payload: { messages: "hi" } }],
      [12, { modelId: "qwen3-4b-q4", payload: { messages: [null] } }],
      [13, { modelId: "qwen3-4b-q4", payload: { messages: [{ role: "user", content: { text: "hi" } }] } }],
      [14, { modelId: "qwen3-4b-q4", payload: { messages: [], maxTokens: 1.5 } }],
      [15, { modelId: "qwen3-4b-q4", payload: null }],
    ];
    for (const [jobId, members] of malformed) c.socket.send(JSON.stringify({ type: "job", jobId, ...(members as object) }));
    for (const [jobId] of malformed) {
      expect(await framesOf(c, jobId)).toEqual([`{"type":"error","jobId":${jobId},"message":"malformed job"}`]);
    }
    c.socket.send(job(16, [{ role: "user", content: "hi", name: "x", extra: { deep: 1 } } as never], { maxTokens: 8 }));
    expect((await framesOf(c, 16)).at(-1)).toContain('"type":"done"');
    expect(engine.requests.map((r) => JSON.parse(r.body))).toEqual([
      { messages: [{ role: "user", content: "hi" }], stream: true, max_tokens: 8 },
    ]);
  });

  it("ignores messages that are not JSON or not jobs, and a failing usage update", async () => {
    fake.fail("usage_add_bytes", "disk full");
    startNode();
    const c = await connected();
    c.socket.send("not json");
    c.socket.send('{"type":"ping","jobId":1}');
    c.socket.send(job(5, [{ role: "user", content: "x" }]));
    expect((await framesOf(c, 5)).at(-1)).toContain('"type":"done"');
    expect(c.frames.every((f) => f.jobId === 5)).toBe(true);
  });

  it("reconnects 5 s after the socket closes, signed afresh", async () => {
    const { start } = createComputeNode(services);
    start(() => status);
    start(() => status); // a second start opens no second socket
    const first = await connected();
    const before = deps.clock.time;
    first.socket.close();
    await eventually(() => expect(deps.clock.pendingCount).toBe(1));
    deps.clock.advance(4999);
    expect(cp.connections).toHaveLength(1);
    deps.clock.advance(1);
    const second = await connected(2);
    expect(second.signatureValid).toBe(true);
    expect(second.query[1]).toEqual(["ts", String(before + 5000)]);
    expect(cp.connections).toHaveLength(2);
  });

  it("waits 10 s at a time for registration before connecting", async () => {
    fake.state.deviceInfo = { deviceId: "unregistered", registered: false };
    startNode();
    await eventually(() => expect(deps.clock.pendingCount).toBe(1));
    expect(fake.count("get_device_info")).toBe(1);
    deps.clock.advance(10_000);
    await eventually(() => expect(fake.count("get_device_info")).toBe(2));
    await eventually(() => expect(deps.clock.pendingCount).toBe(1));
    expect(cp.connections).toEqual([]);
    fake.state.deviceInfo = { deviceId: "dev-1", registered: true };
    deps.clock.advance(10_000);
    expect((await connected()).signatureValid).toBe(true);
  });

  it("a failure while connecting ends the cycle quietly and tries again after 5 s", async () => {
    fake.fail("sign_message", "no key");
    startNode();
    await eventually(() => expect(deps.clock.pendingCount).toBe(1));
    fake.memory.restore();
    deps.clock.advance(5000);
    expect((await connected()).signatureValid).toBe(true);
  });
});
