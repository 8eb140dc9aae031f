import type { JsonObject } from "./json";

/** A tool as the model is told about it (function-tool form). */
export interface ToolDefinition {
  type: "function";
  function: {
    name: string;
    description: string;
    parameters: JsonObject;
  };
}

/**
 * "stopped": the call waited for approval and its answer ended (stopped, or the
 * page went away) before the user decided; it did not run.
 */
export type ToolStepStatus = "awaiting" | "running" | "done" | "denied" | "stopped" | "failed";

/** One tool call of an answer, as the chat shows it. */
export interface ToolStep {
  id: string;
  /** The tool name as the model gave it. */
  name: string;
  label: string;
  args: Record<string, unknown>;
  status: ToolStepStatus;
  /** Present only on a step created as "awaiting". */
  note?: string;
  /** Set on "done". */
  result?: string;
  /** Set on "failed". */
  error?: string;
  /** From creation to end, approval wait included; set on "done", "denied", "stopped", "failed". */
  durationMs?: number;
}

/** "Allow", "Allow for this conversation", "Deny". */
export type ApprovalDecision = "once" | "conversation" | "deny";
