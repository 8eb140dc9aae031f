// Text helpers shared by the chat view and the status line.
import { fallBackTo } from "../base";

/** "server__tool" shows as "server · tool"; only the first "__" splits. */
export function toolDisplayName(name: string): string {
  const at = name.indexOf("__");
  if (at < 0) return name;
  return `${name.slice(0, at)} · ${name.slice(at + 2)}`;
}

/** 0 → "1ms", 999 → "999ms", 1500 → "1.5s", 9999 → "10.0s", 12345 → "12s". */
export function formatDuration(ms: number): string {
  if (ms < 1000) return `${Math.min(999, Math.max(1, Math.round(ms)))}ms`;
  const seconds = ms / 1000;
  return ms < 10_000 ? `${seconds.toFixed(1)}s` : `${Math.round(seconds)}s`;
}

function compactValue(value: unknown): string {
  if (typeof value === "string") return value;
  return JSON.stringify(value) ?? String(value);
}

/** One-line summary of a tool call's arguments: "key: value" pairs joined by two spaces. */
export function summarizeArgs(args: unknown): string {
  if (args === undefined || args === null) return "";
  if (typeof args === "string") return args;
  if (typeof args === "number" || typeof args === "boolean") return String(args);
  if (Array.isArray(args)) return compactValue(args);
  if (typeof args === "object") {
    return Object.entries(args as Record<string, unknown>)
      .map(([key, value]) => `${key}: ${compactValue(value)}`)
      .join("  ");
  }
  return String(args);
}

export function firstLine(text: string): string {
  const match = /\r\n|\r|\n/.exec(text);
  return match ? text.slice(0, match.index) : text;
}

/** Arguments as indented JSON; an absent value counts as an empty object. */
export function prettyArgs(args: unknown): string {
  try {
    return JSON.stringify(args ?? {}, null, 2) ?? String(args);
  } catch (failure) {
    return fallBackTo(String(args), "a cycle or a big integer has no JSON; its plain text is shown")(failure);
  }
}
