// The system message that starts every request to a model.
import { machine } from "../config";
import type { Agent } from "../domain";
import { personaSuffix } from "../agents";
import { ignoreFailure } from "../base";

export const MEMORY_LIMIT = 4000;

const PRIVACY_LOCAL = "The user's words never leave their device for this conversation.";
const PRIVACY_REMOTE =
  "This request is routed per the user's policy and may be processed on a Veska network peer or an account the user connected.";
const TOOL_HINT =
  "\n\nYou can remember lasting facts with the remember tool, and schedule future or recurring work with schedule_task.";

/** The clock and locale a prompt is built for. */
export interface PromptEnvironment {
  /** Milliseconds since the Unix epoch. */
  now: number;
  /** An IANA zone name. */
  timeZone: string;
  /** A language tag such as en-GB. */
  locale: string;
}

/** The page's own time zone ("UTC" when none resolves) and language at `now`. */
export function pageEnvironment(now: number): PromptEnvironment {
  let timeZone = "";
  try {
    timeZone = Intl.DateTimeFormat().resolvedOptions().timeZone ?? "";
  } catch (failure) {
    ignoreFailure("no time zone resolves; UTC stands in below")(failure);
  }
  return { now, timeZone: timeZone || "UTC", locale: pageLanguage() };
}

/**
 * The web view's language tag when the date functions accept it, else their own
 * default: under a "C" or "POSIX" system locale the web view reports "C".
 */
export function pageLanguage(reported: string | undefined = typeof navigator !== "undefined" ? navigator.language : undefined): string {
  if (reported) {
    try {
      return Intl.getCanonicalLocales(reported)[0] ?? reported;
    } catch (failure) {
      ignoreFailure("not a language tag; the date functions' own default stands in")(failure);
    }
  }
  return Intl.DateTimeFormat().resolvedOptions().locale;
}

/** The base text; `remote` picks the hosted variant's privacy sentence. */
export function buildSystemPrompt(
  remote: boolean,
  env: PromptEnvironment = pageEnvironment(Date.now()),
): string {
  const { now, timeZone, locale } = env;
  const date = new Intl.DateTimeFormat(locale, {
    weekday: "long",
    day: "numeric",
    month: "long",
    year: "numeric",
    timeZone,
  }).format(now);
  const time = new Intl.DateTimeFormat(locale, {
    hour: "2-digit",
    minute: "2-digit",
    timeZone,
  }).format(now);
  return [
    `You are Veska, a helpful, concise AI assistant running locally on the user's ${machine.noun}. ` +
      (remote ? PRIVACY_REMOTE : PRIVACY_LOCAL),
    "",
    `Current date: ${date}`,
    `Current time: ${time} (${timeZone})`,
    `User locale: ${locale}`,
    "",
    "Answer directly and clearly. Use markdown when it helps (lists, bold, code blocks). If you are not confident about a fact - especially recent events - say so plainly rather than guessing.",
    "You have tools available. Use them whenever they make your answer more accurate (e.g. use the calculator for any non-trivial arithmetic instead of computing in your head).",
  ].join("\n");
}

/** Trimmed, then whole lines dropped from the front (newest facts stand last) to fit. */
export function clipMemory(memory: string): string {
  let text = memory.trim();
  while (text.length > MEMORY_LIMIT) {
    const lineEnd = text.indexOf("\n");
    if (lineEnd < 0) return text.slice(-MEMORY_LIMIT);
    text = text.slice(lineEnd + 1);
  }
  return text;
}

export interface SystemPromptInputs {
  env: PromptEnvironment;
  /** The active agent, if any. */
  agent: Agent | null;
  /** The memory text; "" when it could not be read. */
  memory: string;
}

/** The whole system text for one request: base, tool hint, persona, memory, marker. */
export function composeSystemPrompt(remote: boolean, inputs: SystemPromptInputs): string {
  let text = buildSystemPrompt(remote, inputs.env) + TOOL_HINT + personaSuffix(inputs.agent);
  if (inputs.memory.trim() !== "") {
    text += "\n\nThings you remember about this user:\n" + clipMemory(inputs.memory);
  }
  return remote ? text : text + " /no_think";
}

export interface SystemPromptsInputs extends SystemPromptInputs {
  /** The memory as the hosted variant carries it: without what must stay on the device. */
  hostedMemory: string;
}

/** Both variants, built at the same moment so a fallback matches the hosted attempt. */
export function systemPrompts(inputs: SystemPromptsInputs): { local: string; hosted: string } {
  return {
    local: composeSystemPrompt(false, inputs),
    hosted: composeSystemPrompt(true, { ...inputs, memory: inputs.hostedMemory }),
  };
}
