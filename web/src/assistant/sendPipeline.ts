// The road of one prompt: into the active conversation, classified and routed,
// answered by a connected account or the local engine with tools and
// approvals, and left in the conversation with where it ran.
import { ignoreFailure } from "../base";
import type { Schedule } from "../domain";
import { answerPrompt, failureText } from "./answerPrompt";
import { AnswerWriter } from "./answerWriter";
import { engineHeaders } from "./chatCompletions";
import type { LocalEngine } from "./providerAttempts";
import type { AnswerState, PipelineServices } from "./pipelineServices";

export type { AnswerState, ConversationAccess, PipelineServices, PipelineState } from "./pipelineServices";

export const SCHEDULED_PREFIX = "⏰ Scheduled: ";

/** The prompt a due schedule sends, as if the user had typed it. */
export function scheduledPromptText(schedule: Schedule): string {
  return SCHEDULED_PREFIX + schedule.prompt;
}

export interface SendPipeline {
  /**
   * Answers one prompt; never fails. Gives whether it was sent: a prompt
   * that finds the engine not ready is dropped, and nothing is shown.
   */
  sendPrompt(text: string): Promise<boolean>;
  /**
   * Leaves a prompt that can no longer be answered in the conversation with
   * `error` as its failed answer, as a failed send would; never fails.
   */
  failPrompt(text: string, error: unknown): Promise<void>;
  /**
   * Ends the answers running in a conversation that is gone: their requests
   * stop and nothing more is written.
   */
  endAnswers(conversationId: string): void;
  /**
   * Stops the answer running in one conversation: its requests and waits
   * end, what arrived stays, marked cut off, and that conversation is free
   * for the next prompt. Answers elsewhere go on.
   */
  stopAnswers(conversationId: string | null): void;
  /**
   * Writes the running answers into the conversation now on screen, when
   * they belong there: one left and opened again shows them as they are now.
   */
  showAnswers(): void;
  /**
   * The answer being written in a conversation, null when there is none:
   * each conversation is busy on its own. The same object until it changes.
   */
  answerIn(conversationId: string | null): AnswerState | null;
  /** Calls `listener` after every change of `answerIn`; returns the unsubscribe. */
  subscribe(listener: () => void): () => void;
}

/**
 * Makes the pipeline over services read afresh at every send, so each
 * prompt sees the root's current engine, agent, accounts and tools.
 */
export function createSendPipeline(servicesNow: () => PipelineServices): SendPipeline {
  // Answers run side by side, each in its own conversation (one there while
  // an approval waits in another, a due schedule): busy, activity and Stop
  // belong to the conversation.
  const running = new Set<AnswerWriter>();
  let byConversation = new Map<string, AnswerState>();
  const listeners = new Set<() => void>();

  function changed(): void {
    const next = new Map<string, AnswerState>();
    for (const answer of running) {
      const id = answer.conversationId;
      if (id === null) continue;
      const latest = next.get(id);
      if (!latest || answer.startedAt >= latest.startedAt) next.set(id, answer.state);
    }
    byConversation = next;
    for (const listener of [...listeners]) listener();
  }

  async function run(services: PipelineServices, write: (answer: AnswerWriter) => Promise<void>): Promise<void> {
    const answer = new AnswerWriter(services, changed);
    running.add(answer);
    try {
      // A stopped answer ends now, even while a tool call or request it
      // awaits goes on; whatever that later does is no longer written.
      await Promise.race([write(answer), answer.ended]);
    } finally {
      running.delete(answer);
      answer.finish();
      // Last, once the answer is written: what waits for its conversation may go in now.
      changed();
      services.host.schedulesList().then(services.setSchedules, ignoreFailure("the schedules shown stay until the next read"));
    }
  }

  async function sendPrompt(text: string): Promise<boolean> {
    const services = servicesNow();
    const { engine } = services.state();
    if (engine.state !== "ready" || !engine.baseUrl) return false;
    const local: LocalEngine = { baseUrl: engine.baseUrl, headers: engineHeaders(engine) };
    await run(services, (answer) => answerPrompt(answer.services, answer, text, local));
    return true;
  }

  async function failPrompt(text: string, error: unknown): Promise<void> {
    const services = servicesNow();
    await run(services, async (answer) => {
      answer.start({ id: services.deps.randomUUID(), role: "user", content: text });
      answer.patch({ pending: false, content: failureText(error) });
    });
  }

  function endAnswers(conversationId: string): void {
    for (const answer of running) if (answer.conversationId === conversationId) answer.end("deleted");
  }

  function stopAnswers(conversationId: string | null): void {
    for (const answer of running) if (answer.conversationId === conversationId) answer.end("stopped");
  }

  function showAnswers(): void {
    for (const answer of running) answer.showAgain();
  }

  function answerIn(conversationId: string | null): AnswerState | null {
    return conversationId === null ? null : (byConversation.get(conversationId) ?? null);
  }

  function subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => listeners.delete(listener);
  }

  return { sendPrompt, failPrompt, endAnswers, stopAnswers, showAnswers, answerIn, subscribe };
}
