// The approval flow around one tool call: the step record the chat shows,
// the wait for the user's decision, and the activity of the status line.
import type { ApprovalDecision, ChatActivity, ToolStep } from "../domain";
import type { ToolArgs, ToolExecutor } from "./chatTypes";
import { errorText } from "../base";
import { approvalNote, needsApproval, toolStepLabel } from "./tools";

export const DENIAL_TEXT =
  "The user denied this tool call. It did not run and nothing was changed. Do not retry it or try a different tool to achieve the same thing. Tell them what you were about to do and ask what they would like instead.";

/**
 * What the model is told of a call that waited for approval when the page
 * went away: the user decided nothing, so it is not told they denied it.
 */
export const WITHDRAWN_TEXT =
  "This tool call was stopped before the user decided on it. It did not run and nothing was changed. Do not retry it or try a different tool to achieve the same thing. Tell them what you were about to do and ask whether they want it.";

/** How a wait for approval ends: the user's decision, or withdrawn without one (the page is going away). */
export type ApprovalOutcome = ApprovalDecision | "withdrawn";

/** Where a tool call waits for the user's decision. */
export interface ApprovalWaits {
  /**
   * Waits for the decision on one step, of the conversation `conversationId`
   * when given. When `ended` aborts first (its answer was stopped), the step
   * no longer waits and the wait fails with the abort's reason.
   */
  wait(stepId: string, conversationId?: string, ended?: AbortSignal): Promise<ApprovalOutcome>;
}

/** Tool calls waiting for the user, by step id. Each is decided once. */
export class ApprovalRegistry implements ApprovalWaits {
  private readonly waiting = new Map<string, { receiver: (outcome: ApprovalOutcome) => void; conversationId?: string }>();
  private readonly listeners = new Set<() => void>();

  wait(stepId: string, conversationId?: string, ended?: AbortSignal): Promise<ApprovalOutcome> {
    return new Promise((resolve, reject) => {
      if (ended?.aborted) return reject(ended.reason);
      const onEnded = () => {
        if (this.waiting.get(stepId)?.receiver !== receiver) return;
        this.waiting.delete(stepId);
        this.notify();
        reject(ended?.reason);
      };
      const receiver = (outcome: ApprovalOutcome) => {
        ended?.removeEventListener("abort", onEnded);
        resolve(outcome);
      };
      ended?.addEventListener("abort", onEnded, { once: true });
      this.waiting.set(stepId, { receiver, conversationId });
      this.notify();
    });
  }

  /** Hands the user's decision to the waiting call; no effect once it was decided. */
  resolve(stepId: string, decision: ApprovalDecision): void {
    this.end(stepId, decision);
  }

  /** Withdraws every waiting call undecided (the chat root is going away). */
  withdrawAll(): void {
    for (const id of [...this.waiting.keys()]) this.end(id, "withdrawn");
  }

  /** The conversation of a call waiting anywhere but in `except`; null when there is none. */
  waitingElsewhere(except: string | null): string | null {
    for (const { conversationId } of this.waiting.values()) {
      if (conversationId !== undefined && conversationId !== except) return conversationId;
    }
    return null;
  }

  isWaiting(stepId: string): boolean {
    return this.waiting.has(stepId);
  }

  get size(): number {
    return this.waiting.size;
  }

  /** Called after every change of the waiting set; returns the unsubscribe. */
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private end(stepId: string, outcome: ApprovalOutcome): void {
    const waiting = this.waiting.get(stepId);
    if (!waiting) return;
    this.waiting.delete(stepId);
    waiting.receiver(outcome);
    this.notify();
  }

  private notify(): void {
    for (const l of this.listeners) l();
  }
}

/** Where a call's step lives: the steps of one answer message. */
export interface StepSink {
  add(step: ToolStep): void;
  update(stepId: string, patch: Partial<ToolStep>): void;
}

export interface ToolStepServices {
  executor: ToolExecutor;
  steps: StepSink;
  setActivity(activity: ChatActivity | null): void;
  approvals: ApprovalWaits;
  /** Tool names allowed for the rest of the conversation; shared by answers. */
  allowedForConversation: Set<string>;
  now(): number;
  randomUUID(): string;
}

/** Wraps the executor with the step record and, where needed, approval. */
export function makeRunToolStep(services: ToolStepServices): ToolExecutor {
  return async (name: string, args: ToolArgs): Promise<string> => {
    const id = services.randomUUID();
    const started = services.now();
    const asks = needsApproval(name) && !services.allowedForConversation.has(name);
    const step: ToolStep = {
      id,
      name,
      label: toolStepLabel(name, args),
      args,
      status: asks ? "awaiting" : "running",
    };
    if (asks) step.note = approvalNote(name, args);
    services.steps.add(step);

    if (asks) {
      services.setActivity({ activity: "approval", detail: name });
      const decision = await services.approvals.wait(id);
      if (decision === "deny" || decision === "withdrawn") {
        const denied = decision === "deny";
        services.steps.update(id, { status: denied ? "denied" : "stopped", durationMs: services.now() - started });
        services.setActivity({ activity: "writing" });
        return denied ? DENIAL_TEXT : WITHDRAWN_TEXT;
      }
      if (decision === "conversation") services.allowedForConversation.add(name);
      services.steps.update(id, { status: "running" });
    }

    services.setActivity({ activity: "tool", detail: name });
    try {
      const result = await services.executor(name, args);
      services.steps.update(id, { status: "done", result, durationMs: services.now() - started });
      services.setActivity({ activity: "writing" });
      return result;
    } catch (err) {
      services.steps.update(id, { status: "failed", error: errorText(err), durationMs: services.now() - started });
      services.setActivity({ activity: "writing" });
      throw err;
    }
  };
}

export const INTERRUPTED_TEXT = "Interrupted.";

/**
 * Ends the steps a finished answer left open: waiting ones stopped (nobody
 * decided them), running ones failed with their error, or "Interrupted." when
 * they have none.
 */
export function settleSteps(steps: readonly ToolStep[]): ToolStep[] {
  return steps.map((s) =>
    s.status === "awaiting"
      ? { ...s, status: "stopped" }
      : s.status === "running"
        ? { ...s, status: "failed", error: s.error ?? INTERRUPTED_TEXT }
        : s,
  );
}
