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
  type PipelineRootEnv,
  type SendPipeline,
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
export function useSendPipeline(env: PipelineRootEnv): SendPipeline {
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
 * The host keeps a one-shot, and announces it again, until it is `taken`: once
 * its prompt is in a conversation, so a page that goes away before then
 * (a reload, a crash, the window closed) still gets it. A prompt goes into
 * the conversation on screen only once no answer is being written there, so
 * it never lands in the middle of one; prompts due together go one by one.
 */
export class ScheduledPrompts {
  private waiting: Schedule[] = [];
  /** The one-shots this page has waiting, sending or sent: announced again, they are not sent again. */
  private readonly oneShots = new Set<string>();

  constructor(
    private readonly pipeline: () => Pick<SendPipeline, "sendPrompt" | "failPrompt">,
    private readonly engine: () => EngineStatus,
    private readonly taken: (schedule: Schedule) => void = () => undefined,
    /** Whether an answer is being written in the conversation a prompt would go into now. */
    private readonly targetBusy: () => boolean = () => false,
  ) {}

  due(schedule: Schedule): void {
    if (isOneShot(schedule)) {
      if (this.oneShots.has(schedule.id)) return;
      this.oneShots.add(schedule.id);
    }
    this.waiting.push(schedule);
    this.engineChanged();
  }

  /** Called whenever the engine status changes. */
  engineChanged(): void {
    this.sendWaiting();
  }

  /** Called whenever an answer starts or ends: the conversation a prompt waits for may be free. */
  answersChanged(): void {
    this.sendWaiting();
  }

  private sendWaiting(): void {
    const engine = this.engine();
    const ready = engine.state === "ready" && !!engine.baseUrl;
    if (!ready && engine.state !== "error") return;
    const pipeline = this.pipeline();
    // Each prompt starts its answer at once, which makes its conversation busy for the next.
    while (this.waiting.length > 0 && !this.targetBusy()) {
      const schedule = this.waiting.shift()!;
      const text = scheduledPromptText(schedule);
      const handled = ready
        ? pipeline.sendPrompt(text)
        : pipeline.failPrompt(text, new Error(`the local engine could not start: ${engine.detail ?? "unknown"}`));
      if (isOneShot(schedule)) {
        handled.then(
          () => this.taken(schedule),
          ignoreFailure("the host keeps the schedule and announces it again"),
        );
      }
    }
  }
}

function isOneShot(schedule: Schedule): boolean {
  return schedule.atMs !== undefined && schedule.atMs !== null;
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

/** The conversation a due prompt goes into: whether an answer is written there, and when answers change. */
export interface ScheduleTarget {
  busy(): boolean;
  subscribe(listener: () => void): () => void;
}

/**
 * Subscribes the root to "schedule-due" for as long as it is mounted; each
 * prompt is sent through the newest pipeline when `engine` allows it and the
 * `target` conversation is free, and a one-shot's is `taken` once it is in a
 * conversation.
 */
export function useScheduledPrompts(
  onScheduleDue: (handler: (schedule: Schedule) => void) => Promise<Unsubscribe>,
  pipeline: Pick<SendPipeline, "sendPrompt" | "failPrompt">,
  engine: EngineStatus,
  taken?: (schedule: Schedule) => void,
  target?: ScheduleTarget,
): void {
  const latest = useRef({ pipeline, engine, taken, target });
  useEffect(() => {
    latest.current = { pipeline, engine, taken, target };
  });
  const [prompts] = useState(
    () =>
      new ScheduledPrompts(
        () => latest.current.pipeline,
        () => latest.current.engine,
        (schedule) => latest.current.taken?.(schedule),
        () => latest.current.target?.busy() ?? false,
      ),
  );
  useEffect(() => prompts.engineChanged(), [prompts, engine]);
  useEffect(() => target?.subscribe(() => prompts.answersChanged()), [prompts, target]);
  useEffect(
    () => listenForScheduledPrompts(onScheduleDue, (schedule) => prompts.due(schedule)),
    [onScheduleDue, prompts],
  );
}
