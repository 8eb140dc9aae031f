// The control plane's library of shared agent templates: listing, publishing an
// agent as a template, and installing a template as a local agent with its schedules.
import type { Deps } from "../../config";
import type { Agent, AgentsFile, Schedule } from "../../domain";
import type { AgentStoreApi, HostCommands } from "../../host";
import {
  DEVICE_NOT_REGISTERED,
  isObject,
  signStamp,
  type ControlPlaneServices,
} from "../controlPlane";
import { fallBackTo, ignoreFailure } from "../../base";
import { MAX_EVERY_MINUTES, numericValue } from "../../assistant/tools";

export interface TemplateSchedule {
  prompt: string;
  everyMinutes?: number | null;
  atMs?: number | null;
}

export interface Template {
  /** Set on listed templates only. */
  id?: string;
  name: string;
  /** Absent only on a listed template that came without one. */
  description?: string;
  /** Absent on a listed template counts as 0. */
  installs?: number;
  /** Absent only on a listed template that came without one. */
  persona?: string;
  /** null for all tools. */
  tools?: string[] | null;
  /** Absent on a listed template counts as empty. */
  schedules?: TemplateSchedule[];
  /** Sent as true when shared within the organisation only; left out otherwise. */
  orgOnly?: boolean;
}

export interface SignedDeviceFields {
  deviceId: string;
  timestamp: number;
  signature: string;
}

export async function signedDeviceFields(services: ControlPlaneServices): Promise<SignedDeviceFields> {
  const device = await services.host.getDeviceInfo();
  if (!device.registered) throw new Error(DEVICE_NOT_REGISTERED);
  const { timestamp, signature } = await signStamp(services, "veska-template", device.deviceId);
  return { deviceId: device.deviceId, timestamp, signature };
}

async function readReply(response: Response): Promise<unknown> {
  if (!response.ok) throw new Error(`template service ${response.status}`);
  return response.json();
}

export async function listTemplates(services: ControlPlaneServices): Promise<Template[]> {
  const base = await services.host.controlPlaneUrl();
  const device = await services.host.getDeviceInfo().catch(fallBackTo(null, "without a device id there is nothing to ask about"));
  const query = device?.registered ? `?deviceId=${encodeURIComponent(device.deviceId)}` : "";
  const reply = await readReply(await services.deps.fetch(`${base}/v1/templates${query}`));
  const templates = isObject(reply) ? reply.templates : undefined;
  return Array.isArray(templates) ? templates.flatMap((entry) => readTemplate(entry) ?? []) : [];
}

/**
 * A listed template as the page can show and install it; null for an entry that
 * is not one (no object, or a `name` that is not text). Members that do not fit
 * are dropped: they read as absent. Schedule entries are checked when installed.
 */
export function readTemplate(entry: unknown): Template | null {
  if (!isObject(entry) || typeof entry.name !== "string") return null;
  const template: Template = { name: entry.name };
  if (typeof entry.id === "string") template.id = entry.id;
  if (typeof entry.description === "string") template.description = entry.description;
  if (typeof entry.persona === "string") template.persona = entry.persona;
  if (Number.isSafeInteger(entry.installs) && (entry.installs as number) >= 0) template.installs = entry.installs as number;
  if (entry.tools === null) template.tools = null;
  else if (Array.isArray(entry.tools)) template.tools = entry.tools.filter((t): t is string => typeof t === "string");
  if (Array.isArray(entry.schedules)) template.schedules = entry.schedules.filter(isObject) as unknown as TemplateSchedule[];
  return template;
}

export async function publishTemplate(template: Template, services: ControlPlaneServices): Promise<void> {
  const base = await services.host.controlPlaneUrl();
  const fields = await signedDeviceFields(services);
  await readReply(
    await services.deps.fetch(`${base}/v1/templates`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ ...fields, template }),
    }),
  );
}

/** The template the publish form sends for an agent, members in the order sent. */
export function templateForAgent(agent: Agent, description: string, orgOnly: boolean): Template {
  return {
    name: agent.name,
    description: description.trim() || agent.name,
    persona: agent.persona,
    tools: agent.enabledTools ?? null,
    schedules: [],
    ...(orgOnly ? { orgOnly: true } : {}),
  };
}

/** How many installs a listed template shows. */
export function installCount(template: Template): number {
  return typeof template.installs === "number" ? template.installs : 0;
}

/** A whole number within [min, max] (a numeric text counts as its number), else the refusal. */
function wholeNumber(name: string, value: unknown, min: number, max: number): number | { refused: string } {
  const n = numericValue(value);
  if (Number.isInteger(n) && n >= min && n <= max) return n;
  return { refused: `${name} must be a whole number from ${min} to ${max}` };
}

/**
 * A template's schedule entry as a `Schedule`, checked like the schedule tool's
 * arguments and against what the host keeps (whole numbers, none negative); the
 * text of the refusal for an entry that does not fit.
 */
export function checkTemplateSchedule(entry: unknown, id: string, now: number): Schedule | { refused: string } {
  if (!isObject(entry)) return { refused: "not a scheduled task" };
  const prompt = typeof entry.prompt === "string" ? entry.prompt.trim() : "";
  if (prompt === "") return { refused: "prompt is required" };
  if (entry.everyMinutes != null) {
    const every = wholeNumber("everyMinutes", entry.everyMinutes, 1, MAX_EVERY_MINUTES);
    return typeof every === "number" ? { id, prompt, everyMinutes: every, lastRunMs: now } : every;
  }
  if (entry.atMs == null) return { id, prompt, atMs: now };
  const at = wholeNumber("atMs", entry.atMs, 0, Number.MAX_SAFE_INTEGER);
  return typeof at === "number" ? { id, prompt, atMs: at } : at;
}

/** `checkTemplateSchedule` without the reason: null for an entry that does not fit. */
export function scheduleFromTemplate(entry: unknown, id: string, now: number): Schedule | null {
  const checked = checkTemplateSchedule(entry, id, now);
  return "refused" in checked ? null : checked;
}

export interface InstallServices {
  agentStore: Pick<AgentStoreApi, "get" | "save">;
  host: Pick<HostCommands, "schedulesAdd">;
  deps: Pick<Deps, "now" | "randomUUID">;
}

export interface InstalledTemplate {
  agent: Agent;
  /** The schedules created, in the template's order; for the list shown. */
  schedules: Schedule[];
  /** The entries that did not fit, in order: their prompt (as sent) and why. */
  skipped: { prompt: string; reason: string }[];
}

/** Creates a local agent and its schedules from a listed template; store failures are ignored. */
export async function installTemplate(template: Template, services: InstallServices): Promise<InstalledTemplate> {
  const now = services.deps.now();
  const tools = Array.isArray(template.tools) ? template.tools.filter((t) => typeof t === "string") : null;
  const agent: Agent = {
    id: services.deps.randomUUID(),
    name: typeof template.name === "string" ? template.name : "",
    persona: typeof template.persona === "string" ? template.persona : "",
    enabledTools: tools,
    createdAt: now,
  };
  try {
    // The agents are read afresh so nothing saved elsewhere is overwritten; the active one stays.
    const file: AgentsFile = await services.agentStore.get();
    await services.agentStore.save({ ...file, agents: [...file.agents, agent] });
  } catch (failure) {
    ignoreFailure("the install goes on with the schedules; a caller that reports saves reports it")(failure);
  }
  const schedules: Schedule[] = [];
  const skipped: InstalledTemplate["skipped"] = [];
  const entries: unknown[] = Array.isArray(template.schedules) ? template.schedules : [];
  for (const entry of entries) {
    const schedule = checkTemplateSchedule(entry, services.deps.randomUUID(), now);
    if ("refused" in schedule) {
      const prompt = isObject(entry) && typeof entry.prompt === "string" ? entry.prompt : "";
      skipped.push({ prompt, reason: schedule.refused });
      continue;
    }
    schedules.push(schedule);
    await services.host.schedulesAdd(schedule).catch(ignoreFailure("the install goes on; a caller that reports saves reports it"));
  }
  return { agent, schedules, skipped };
}
