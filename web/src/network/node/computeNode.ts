// The compute-sharing node: one signed WebSocket to the control plane, over which
// chat-completion jobs arrive; each is re-checked against the user's limits, run
// on the local inference server and streamed back frame by frame.
import type { Deps } from "../../config";
import type { ContributionSettings, EngineStatus } from "../../domain";
import type { HostCommands } from "../../host";
import { engineHeaders } from "../../assistant/chatCompletions";
import { readEventData } from "../../assistant/eventStream";
import { errorText, fallBackTo, ignoreFailure } from "../../base";
import { isObject } from "../controlPlane";

export const IDLE_SECONDS_REQUIRED = 60;
export const REGISTRATION_RETRY_MS = 10_000;
export const RECONNECT_MS = 5_000;
const CHARS_PER_TOKEN = 4;

export type NodeHost = Pick<
  HostCommands,
  "getDeviceInfo" | "controlPlaneUrl" | "signMessage" | "getSettings" | "hostState" | "usageGet" | "usageAddBytes"
>;

export interface NodeServices {
  host: NodeHost;
  deps: Pick<Deps, "fetch" | "WebSocket" | "now" | "setTimeout">;
}

export interface JobMessage {
  role: string;
  content: string;
}

export interface NodeJob {
  type: "job";
  jobId: unknown;
  modelId: string;
  payload: { messages: JobMessage[]; maxTokens?: number };
}

/** Sends one frame; frames for a socket that has closed are dropped. */
export type FrameSender = (frame: object) => void;

const utf8 = new TextEncoder();
function utf8Length(text: string): number {
  return utf8.encode(text).length;
}

function contentText(message: unknown): string {
  return isObject(message) && typeof message.content === "string" ? message.content : "";
}

/** The socket URL: http(s) becomes ws(s); the signature is percent-encoded. */
export function nodeSocketUrl(base: string, deviceId: string, timestamp: number, signature: string): string {
  const wsBase = base.startsWith("http") ? `ws${base.slice(4)}` : base;
  return `${wsBase}/v1/node/ws?deviceId=${deviceId}&ts=${timestamp}&sig=${encodeURIComponent(signature)}`;
}

/** Why this machine may not take a job now, or null when it may. */
export async function nodeBlockReason(host: Pick<NodeHost, "getSettings" | "hostState" | "usageGet">): Promise<string | null> {
  let checks;
  try {
    checks = await Promise.all([host.getSettings(), host.hostState(), host.usageGet()]);
  } catch (failure) {
    return fallBackTo("node cannot verify its contribution limits", "no job runs unchecked against the limits")(failure);
  }
  const [settings, state, usage] = checks;
  if (!settings.shareCompute || settings.paused) return "node is not accepting work";
  if (settings.onlyWhilePluggedIn && !state.onAcPower) return "node is on battery";
  if (settings.onlyWhileIdle && state.idleSeconds < IDLE_SECONDS_REQUIRED) return "node is in use";
  if (usage.bytesServed >= settings.maxMonthlyBandwidthBytes) return "monthly bandwidth limit reached";
  if (usage.modelBytes > settings.maxStorageBytes) return "storage limit exceeded";
  return null;
}

/** Runs a job on the local server, relaying each delta as a chunk frame, then done; `signal` ends it. */
export async function serveNodeJob(
  send: FrameSender,
  job: NodeJob,
  engine: { baseUrl: string; apiKey?: string },
  services: NodeServices,
  signal?: AbortSignal,
): Promise<void> {
  const { jobId, payload } = job;
  const messages: unknown[] = payload.messages;
  const contents = messages.map(contentText);
  let servedBytes = contents.reduce((sum, c) => sum + utf8Length(c), 0);
  try {
    const response = await services.deps.fetch(`${engine.baseUrl}/v1/chat/completions`, {
      method: "POST",
      headers: { "content-type": "application/json", ...engineHeaders(engine) },
      body: JSON.stringify({
        messages: payload.messages,
        stream: true,
        ...(payload.maxTokens !== undefined ? { max_tokens: payload.maxTokens } : {}),
      }),
      signal,
    });
    if (!response.ok || !response.body) throw new Error(`engine ${response.status}`);
    const inputTokens = Math.ceil(contents.reduce((sum, c) => sum + c.length, 0) / CHARS_PER_TOKEN);
    let outputTokens = 0;
    for await (const { value } of readEventData(response.body)) {
      const choices = isObject(value) ? value.choices : undefined;
      const choice = Array.isArray(choices) && isObject(choices[0]) ? choices[0] : null;
      const delta = choice && isObject(choice.delta) ? choice.delta.content : undefined;
      if (typeof delta !== "string" || delta === "") continue;
      outputTokens += 1;
      servedBytes += utf8Length(delta);
      send({ type: "chunk", jobId, delta });
    }
    send({ type: "done", jobId, usage: { inputTokens, outputTokens } });
  } finally {
    await services.host.usageAddBytes(servedBytes).catch(ignoreFailure("the job is answered; a count the host cannot store is lost either way"));
  }
}

export const MALFORMED_JOB = "malformed job";

/**
 * A job as the node can run it, rebuilt from the fitting members only; null when
 * a member does not fit (a model that is not text, a message that is not
 * {role, content} texts, a token limit that is not a positive whole number).
 */
export function readJob(value: Record<string, unknown>): NodeJob | null {
  const { modelId, payload } = value;
  if (typeof modelId !== "string" || !isObject(payload) || !Array.isArray(payload.messages)) return null;
  const messages: JobMessage[] = [];
  for (const m of payload.messages) {
    if (!isObject(m) || typeof m.role !== "string" || typeof m.content !== "string") return null;
    messages.push({ role: m.role, content: m.content });
  }
  const { maxTokens } = payload;
  if (maxTokens !== undefined && !(Number.isSafeInteger(maxTokens) && (maxTokens as number) > 0)) return null;
  return {
    type: "job",
    jobId: value.jobId,
    modelId,
    payload: maxTokens === undefined ? { messages } : { messages, maxTokens: maxTokens as number },
  };
}

/** Handles one incoming socket message; anything but a job is ignored. `signal` ends its job. */
export async function handleNodeMessage(
  send: FrameSender,
  text: string,
  engineStatus: () => EngineStatus,
  services: NodeServices,
  signal?: AbortSignal,
): Promise<void> {
  let job: unknown;
  try {
    job = JSON.parse(text);
  } catch (failure) {
    return ignoreFailure("a frame that is no JSON is no job; the next frame is read")(failure);
  }
  if (!isObject(job) || job.type !== "job") return;
  const jobId = job.jobId;
  try {
    const fitting = readJob(job);
    if (!fitting) throw new Error(MALFORMED_JOB);
    const reason = await nodeBlockReason(services.host);
    if (reason !== null) throw new Error(reason);
    const status = engineStatus();
    if (status.state !== "ready" || !status.baseUrl) throw new Error("engine not ready");
    if (fitting.modelId !== status.modelId) throw new Error(`model ${fitting.modelId} not loaded`);
    await serveNodeJob(send, fitting, { baseUrl: status.baseUrl, apiKey: status.apiKey }, services, signal);
  } catch (err) {
    send({ type: "error", jobId, message: errorText(err) });
  }
}

function sleep(services: NodeServices, ms: number): Promise<void> {
  return new Promise((resolve) => services.deps.setTimeout(resolve, ms));
}

const OPEN = 1;

/** The connection open now and its jobs in progress, which the user's stopping of sharing ends. */
class NodeWork {
  private socket: WebSocket | null = null;
  private readonly jobs = new Set<AbortController>();

  /** Notes the connection now open. */
  opened(socket: WebSocket): void {
    this.socket = socket;
  }

  /** Runs `job` until it ends, or until `end` ends it. */
  async run(job: (signal: AbortSignal) => Promise<void>): Promise<void> {
    const controller = new AbortController();
    this.jobs.add(controller);
    try {
      await job(controller.signal);
    } finally {
      this.jobs.delete(controller);
    }
  }

  /** Ends every job in progress and closes the connection; the loop connects again later. */
  end(): void {
    for (const job of this.jobs) job.abort(new DOMException("Sharing was stopped.", "AbortError"));
    this.jobs.clear();
    this.socket?.close();
    this.socket = null;
  }
}

/** One connection: resolves when the socket has closed. */
async function connectOnce(engineStatus: () => EngineStatus, services: NodeServices, deviceId: string, work: NodeWork): Promise<void> {
  const base = await services.host.controlPlaneUrl();
  const timestamp = services.deps.now();
  const signature = await services.host.signMessage(`veska-node-ws|${deviceId}|${timestamp}`);
  const socket = new services.deps.WebSocket(nodeSocketUrl(base, deviceId, timestamp, signature));
  work.opened(socket);
  const send: FrameSender = (frame) => {
    if (socket.readyState === OPEN) socket.send(JSON.stringify(frame));
  };
  await new Promise<void>((resolve) => {
    socket.addEventListener("message", (event: MessageEvent) => {
      const text: unknown = event.data;
      if (typeof text === "string") void work.run((signal) => handleNodeMessage(send, text, engineStatus, services, signal));
    });
    socket.addEventListener("error", () => socket.close());
    socket.addEventListener("close", () => resolve());
  });
}

/** The endless connection loop. */
async function runNodeLoop(engineStatus: () => EngineStatus, services: NodeServices, work: NodeWork): Promise<never> {
  for (;;) {
    try {
      const device = await services.host.getDeviceInfo();
      if (!device.registered) {
        await sleep(services, REGISTRATION_RETRY_MS);
        continue;
      }
      await connectOnce(engineStatus, services, device.deviceId, work);
    } catch (failure) {
      ignoreFailure("a failed command or a refused URL ends the cycle; the next one tries again")(failure);
    }
    await sleep(services, RECONNECT_MS);
  }
}

/**
 * A node that starts its loop on the first call of `start` only. When the user
 * turns sharing off or pauses it (`sharingChanged`), its jobs in progress end
 * and its connection closes at once, instead of at the next job's check.
 */
export function createComputeNode(services: NodeServices) {
  let started = false;
  const work = new NodeWork();
  return {
    start(engineStatus: () => EngineStatus): void {
      if (started) return;
      started = true;
      void runNodeLoop(engineStatus, services, work);
    },
    sharingChanged(settings: Pick<ContributionSettings, "shareCompute" | "paused">): void {
      if (!settings.shareCompute || settings.paused) work.end();
    },
  };
}
