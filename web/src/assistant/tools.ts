// The tools offered to the model: six built-ins and every connector tool, what
// each does and answers, and which need the user's approval.
import { machine } from "../config";
import type { JsonObject, McpToolInfo, Schedule, ToolDefinition } from "../domain";
import type { HostCommands } from "../host";
import { pageLanguage } from "../prompt";
import { evaluateExpression } from "./calculator";
import type { ToolArgs, ToolExecutor } from "./chatTypes";
import { errorText, ignoreFailure } from "../base";
import { parseIsoDateTime } from "./isoDateTime";

const SCHEDULE_TASK_DESCRIPTION =
  'Schedule Veska to do something later or repeatedly, e.g. "remind me in 20 minutes to stretch". Provide exactly one of inMinutes, atIso, or everyMinutes.';

function tool(
  name: string,
  description: string,
  properties: Record<string, { type: string; description: string }>,
  required: string[] = [],
): ToolDefinition {
  const parameters: JsonObject = { type: "object", properties };
  if (required.length > 0) parameters.required = required;
  return { type: "function", function: { name, description, parameters } };
}

export const builtInTools: readonly ToolDefinition[] = Object.freeze([
  tool(
    "calculate",
    "Evaluate an arithmetic expression exactly. Supports + - * / % ^ ( ) and functions: sqrt, abs, round, floor, ceil, log, ln, sin, cos, tan, pi, e.",
    { expression: { type: "string", description: "The expression, e.g. (87*93)/4 + sqrt(2)" } },
    ["expression"],
  ),
  tool(
    "get_datetime",
    "Get the current date and time, optionally in a specific IANA timezone (e.g. Asia/Tokyo).",
    { timezone: { type: "string", description: "IANA timezone name. Defaults to the user's timezone." } },
  ),
  tool(
    "remember",
    "Store a lasting fact about the user in persistent memory. Use when the user shares a lasting preference or fact about themselves worth remembering across conversations.",
    { fact: { type: "string", description: "The fact to remember, e.g. 'Prefers metric units'." } },
    ["fact"],
  ),
  tool(
    "schedule_task",
    SCHEDULE_TASK_DESCRIPTION,
    {
      prompt: { type: "string", description: "What Veska should do when the schedule fires." },
      inMinutes: { type: "number", description: "Run once, this many minutes from now." },
      atIso: { type: "string", description: "Run once at this ISO 8601 date-time." },
      everyMinutes: { type: "number", description: "Run repeatedly, every this many minutes." },
    },
    ["prompt"],
  ),
  tool(
    "list_scheduled_tasks",
    "List all scheduled tasks with their ids, prompts, and when they run.",
    {},
  ),
  tool(
    "cancel_scheduled_task",
    "Cancel a scheduled task by id (get ids from list_scheduled_tasks).",
    { id: { type: "string", description: "The schedule id to cancel." } },
    ["id"],
  ),
]);

const CONNECTOR_SEPARATOR = "__";

function isJsonObject(value: unknown): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** One definition per listed connector tool, named "<connector id>__<tool>". */
export function connectorToolDefinitions(tools: readonly McpToolInfo[]): ToolDefinition[] {
  // A tool without a text name cannot be called back, so it is not offered.
  return tools.flatMap((t) => {
    if (typeof t.name !== "string") return [];
    const description = t.description == null ? t.name : argText(t.description);
    const parameters = isJsonObject(t.inputSchema) ? t.inputSchema : { type: "object", properties: {} };
    return [
      {
        type: "function" as const,
        function: { name: `${t.server}${CONNECTOR_SEPARATOR}${t.name}`, description: `[${t.server}] ${description}`, parameters },
      },
    ];
  });
}

const NO_APPROVAL = new Set(["calculate", "get_datetime", "list_scheduled_tasks"]);

export function needsApproval(name: string): boolean {
  return !NO_APPROVAL.has(name);
}

/** An argument as text: texts as they are, absent or null as "". */
export function argText(value: unknown): string {
  if (value === undefined || value === null) return "";
  return typeof value === "string" ? value : String(value);
}

const LABEL_MAX = 80;

function connectorToolPart(name: string): string {
  const at = name.indexOf(CONNECTOR_SEPARATOR);
  return at === -1 ? name : name.slice(at + CONNECTOR_SEPARATOR.length);
}

export function toolStepLabel(name: string, args: ToolArgs): string {
  switch (name) {
    case "calculate":
      return argText(args.expression);
    case "get_datetime":
      return argText(args.timezone) || "your timezone";
    case "remember":
      return argText(args.fact);
    case "schedule_task":
      return argText(args.prompt);
    case "list_scheduled_tasks":
      return "All scheduled tasks";
    case "cancel_scheduled_task":
      return argText(args.id);
  }
  for (const [member, value] of Object.entries(args)) {
    if (typeof value === "string" && value.trim() !== "") {
      return value.length <= LABEL_MAX ? value : `${member}: ${value.slice(0, LABEL_MAX)}…`;
    }
    if (typeof value === "number" || typeof value === "boolean") return `${member}: ${String(value)}`;
  }
  return connectorToolPart(name).replace(/[_-]+/g, " ");
}

export function approvalNote(name: string, args: ToolArgs): string {
  switch (name) {
    case "remember":
      return `Writes a lasting fact to Veska's memory on this ${machine.noun}. It will be included in every future conversation.`;
    case "schedule_task":
      return `Creates a scheduled task that will make Veska act on its own later${args.everyMinutes != null ? ", repeatedly" : ""}.`;
    case "cancel_scheduled_task":
      return "Deletes a scheduled task. This cannot be undone.";
  }
  const at = name.indexOf(CONNECTOR_SEPARATOR);
  if (at !== -1) {
    return `Runs a tool from your "${name.slice(0, at)}" connector, which can act outside Veska - including changing files and data on this ${machine.noun}. Veska cannot tell what a connector does, so it asks every time.`;
  }
  return "Veska doesn't recognise this tool, so it assumes it changes something.";
}

/** Where the page is: its language tag and IANA time zone. */
export interface PageLocale {
  locale: string;
  timeZone: string;
}

/** The page's own language tag and time zone ("UTC" when none resolves). */
export function currentPageLocale(): PageLocale {
  const resolved = Intl.DateTimeFormat().resolvedOptions();
  return {
    locale: pageLanguage(),
    timeZone: resolved.timeZone || "UTC",
  };
}

/** "every 30 min", or "at " and the one-shot time in the page's own format. */
export function scheduleWhenText(schedule: Schedule, page: PageLocale): string {
  if (schedule.everyMinutes != null) return `every ${String(schedule.everyMinutes)} min`;
  return `at ${new Date(schedule.atMs ?? 0).toLocaleString(page.locale, { timeZone: page.timeZone })}`;
}

export type ToolHost = Pick<
  HostCommands,
  "memoryRead" | "memoryWrite" | "schedulesList" | "schedulesAdd" | "schedulesRemove" | "mcpCallTool" | "mcpCancelCall"
>;

export interface ToolServices {
  host: ToolHost;
  /** Aborts when the answer ends; a connector call still running then is stopped on the host. */
  signal?: AbortSignal;
  now(): number;
  randomUUID(): string;
  page: PageLocale;
}

/** The longest period whose length in milliseconds is still a whole number the page can hold. */
export const MAX_EVERY_MINUTES = Math.floor(Number.MAX_SAFE_INTEGER / 60_000);

/** A number or a numeric text, as the schedule tool reads its arguments; anything else is NaN. */
export function numericValue(value: unknown): number {
  if (typeof value === "number") return value;
  if (typeof value === "string" && value.trim() !== "") return Number(value);
  return NaN;
}

function formatNow(now: number, timeZone: string): string {
  let format: Intl.DateTimeFormat;
  try {
    format = new Intl.DateTimeFormat("en-GB", { dateStyle: "full", timeStyle: "long", timeZone });
  } catch {
    throw new Error(`unknown timezone: ${timeZone}`);
  }
  return format.format(now);
}

async function remember(host: ToolHost, args: ToolArgs): Promise<string> {
  const fact = argText(args.fact).trim();
  if (fact === "") throw new Error("fact is required");
  const kept = (await host.memoryRead()).trimEnd();
  await host.memoryWrite(`${kept}${kept === "" ? "" : "\n"}- ${fact}\n`);
  return `Remembered: ${fact}`;
}

async function scheduleTask(services: ToolServices, args: ToolArgs): Promise<string> {
  const prompt = argText(args.prompt).trim();
  if (prompt === "") throw new Error("prompt is required");
  const id = services.randomUUID();
  let schedule: Schedule;
  if (args.everyMinutes != null) {
    const every = numericValue(args.everyMinutes);
    // The host keeps whole minutes only; its own refusal would name a JSON type, not the rule.
    if (!Number.isInteger(every) || every < 1) throw new Error("everyMinutes must be a whole number of minutes, at least 1");
    if (every > MAX_EVERY_MINUTES) throw new Error(`everyMinutes must be at most ${MAX_EVERY_MINUTES} minutes`);
    schedule = { id, prompt, everyMinutes: every, lastRunMs: services.now() };
  } else {
    let at = NaN;
    if (args.atIso != null) at = parseIsoDateTime(argText(args.atIso));
    // A whole millisecond: the host keeps no fractions.
    else if (args.inMinutes != null) at = Math.round(services.now() + numericValue(args.inMinutes) * 60000);
    if (!Number.isFinite(at)) throw new Error("provide one of inMinutes, atIso, or everyMinutes");
    schedule = { id, prompt, atMs: at };
  }
  await services.host.schedulesAdd(schedule);
  return `Scheduled "${prompt}" ${scheduleWhenText(schedule, services.page)} (id ${id}).`;
}

async function listScheduledTasks(services: ToolServices): Promise<string> {
  const schedules = await services.host.schedulesList();
  if (schedules.length === 0) return "No scheduled tasks.";
  return schedules
    .map((s) => `- [${s.id}] "${s.prompt}" - ${scheduleWhenText(s, services.page)}`)
    .join("\n");
}

async function cancelScheduledTask(host: ToolHost, args: ToolArgs): Promise<string> {
  const id = argText(args.id).trim();
  if (id === "") throw new Error("id is required");
  await host.schedulesRemove(id);
  return `Cancelled scheduled task ${id}.`;
}

/**
 * Runs a connector's tool under an id of the page's, by which the host stops
 * it (and frees its connector) when the answer ends first.
 */
async function callConnector(services: ToolServices, server: string, tool: string, args: ToolArgs): Promise<string> {
  if (services.signal?.aborted) throw new Error("the call was stopped");
  const callId = services.randomUUID();
  const stop = () => {
    services.host.mcpCancelCall(callId).catch(ignoreFailure("the call ends with the host's pool, which stops it by its limit"));
  };
  services.signal?.addEventListener("abort", stop, { once: true });
  try {
    return await services.host.mcpCallTool(server, tool, args, callId);
  } finally {
    services.signal?.removeEventListener("abort", stop);
  }
}

/**
 * Runs tools by name for one prompt. Connector tools are those listed when it
 * is made; any built-in or listed tool runs, offered to the model or not.
 */
export function makeToolExecutor(connectorTools: readonly McpToolInfo[], services: ToolServices): ToolExecutor {
  // Each offered name maps back to its own connector and tool, so a connector
  // id that itself holds "__" still reaches the right server.
  const connectorCalls = new Map<string, { server: string; tool: string }>();
  for (const t of connectorTools) {
    if (typeof t.name !== "string") continue;
    const name = `${t.server}${CONNECTOR_SEPARATOR}${t.name}`;
    if (!connectorCalls.has(name)) connectorCalls.set(name, { server: t.server, tool: t.name });
  }
  const run = async (name: string, args: ToolArgs): Promise<string> => {
    switch (name) {
      case "calculate":
        return evaluateExpression(argText(args.expression));
      case "get_datetime":
        return formatNow(services.now(), argText(args.timezone) || services.page.timeZone);
      case "remember":
        return remember(services.host, args);
      case "schedule_task":
        return scheduleTask(services, args);
      case "list_scheduled_tasks":
        return listScheduledTasks(services);
      case "cancel_scheduled_task":
        return cancelScheduledTask(services.host, args);
    }
    const call = connectorCalls.get(name);
    if (call) return callConnector(services, call.server, call.tool, args);
    throw new Error(`unknown tool: ${name}`);
  };
  return async (name, args) => {
    try {
      return await run(name, args);
    } catch (err) {
      // The host rejects with plain strings; keep its text as the message.
      throw err instanceof Error ? err : new Error(errorText(err));
    }
  };
}
