// React glue for the chat root: a stable pipeline that always works with the
// root's newest state, and the "schedule-due" reaction.
import { useEffect, useRef, useState } from "react";
import type { AgentConversations } from "../conversations";
import type { EngineStatus, Schedule } from "../domain";
import type { Unsubscribe } from "../host";
import {
  createSendPipeline,
  scheduledPromptText,
  type ConversationAccess,
  type SendPipeline,
  type SendPipelineEnv,
} from "./sendPipeline";
import { ignoreFailure } from "../base";

/**
 * The pipeline's view of the chat's conversation state, which also keeps the
 * answers that finish after their chat was left.
 */
export function conversationAccess(
  state: Pick<AgentConversations, "getSnapshot" | "setMessages" | "replaceMessage" | "ensureActive" | "updateStored">,
): ConversationAccess {
  return {
    messages: () => state.getSnapshot().messages,
    setMessages: state.setMessages,
    replaceMessage: state.replaceMessage,
    ensureActive: state.ensureActive,
    updateStored: state.updateStored,
  };
}

/** The pipeline over the environment of the latest render; the same object for the page's life. */
export function useSendPipeline(env: SendPipelineEnv): SendPipeline {
  const latest = useRef(env);
  useEffect(() => {
    latest.current = env;
  });
  const [pipeline] = useState(() => createSendPipeline(() => latest.current));
  return pipeline;
}

/**
 * The prompts of due schedules. One that comes due before the engine can answer
 * waits for it: it is sent once the engine is ready, or, when the engine fails
 * instead, left in the conversation with that failure. Either way it runs once.
 */
export class ScheduledPrompts {
  private waiting: string[] = [];

  constructor(
    private readonly pipeline: () => Pick<SendPipeline, "sendPrompt" | "failPrompt">,
    private readonly engine: () => EngineStatus,
  ) {}

  due(schedule: Schedule): void {
    this.waiting.push(scheduledPromptText(schedule));
    this.engineChanged();
  }

  /** Called whenever the engine status changes. */
  engineChanged(): void {
    const engine = this.engine();
    const ready = engine.state === "ready" && !!engine.baseUrl;
    if (!ready && engine.state !== "error") return;
    const pipeline = this.pipeline();
    for (const text of this.waiting.splice(0)) {
      if (ready) void pipeline.sendPrompt(text);
      else void pipeline.failPrompt(text, new Error(`the local engine could not start: ${engine.detail ?? "unknown"}`));
    }
  }
}

const listenerGone = ignoreFailure("the page no longer listens either way; nothing more to undo");

/** Hands each due schedule to `due` until the returned operation is called. */
export function listenForScheduledPrompts(
  onScheduleDue: (handler: (schedule: Schedule) => void) => Promise<Unsubscribe>,
  due: (schedule: Schedule) => void,
): () => void {
  let stopped = false;
  let unsubscribe: Unsubscribe | null = null;
  onScheduleDue((schedule) => {
    if (!stopped) due(schedule);
  }).then(
    (u) => {
      unsubscribe = u;
      if (stopped) void u().catch(listenerGone);
    },
    ignoreFailure("the shell refused the subscription; nothing to undo"),
  );
  return () => {
    stopped = true;
    void unsubscribe?.().catch(listenerGone);
  };
}

/**
 * Subscribes the root to "schedule-due" for as long as it is mounted; each
 * prompt is sent through the newest pipeline when `engine` allows it.
 */
export function useScheduledPrompts(
  onScheduleDue: (handler: (schedule: Schedule) => void) => Promise<Unsubscribe>,
  pipeline: Pick<SendPipeline, "sendPrompt" | "failPrompt">,
  engine: EngineStatus,
): void {
  const latest = useRef({ pipeline, engine });
  useEffect(() => {
    latest.current = { pipeline, engine };
  });
  const [prompts] = useState(
    () => new ScheduledPrompts(() => latest.current.pipeline, () => latest.current.engine),
  );
  useEffect(() => prompts.engineChanged(), [prompts, engine]);
  useEffect(
    () => listenForScheduledPrompts(onScheduleDue, (schedule) => prompts.due(schedule)),
    [onScheduleDue, prompts],
  );
}
