// React glue for the chat root: a stable pipeline that always works with the
// root's newest state, and the "schedule-due" reaction.
import { useEffect, useRef, useState } from "react";
import type { AgentConversations } from "../conversations";
import type { EngineStatus, Schedule } from "../domain";
import type { HostCommands, Unsubscribe } from "../host";
import {
  createSendPipeline,
  scheduledPromptText,
  type ConversationAccess,
  type SendPipeline,
  type PipelineServices,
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

/** The pipeline over the services of the latest render; the same object for the page's life. */
export function useSendPipeline(services: PipelineServices): SendPipeline {
  const latest = useRef(services);
  useEffect(() => {
    latest.current = services;
  });
  const [pipeline] = useState(() => createSendPipeline(() => latest.current));
  return pipeline;
}

/**
 * The prompts of due schedules. One that comes due before the engine can answer
 * waits for it: it is sent once the engine is ready, or, when the engine fails
 * instead, left in the conversation with that failure. Either way it runs once.
 * The host announces a schedule at every tick until it is `taken` (a one-shot
 * removed, a repeating schedule's run recorded), which happens only once its
 * prompt was sent, so a page that goes away before then (a reload, a crash,
 * the window closed) still gets it. A prompt goes into the conversation on
 * screen only once no answer is being written there, so it never lands in
 * the middle of one; prompts due together go one by one.
 */
export class ScheduledPrompts {
  /** At most one run of each schedule waits, by id: the ticks that announce it again add none. */
  private readonly waiting = new Map<string, Schedule>();
  /**
   * The schedules waiting or being sent, and the one-shots sent: announced
   * again, they are not sent again. A repeating one leaves once the host has
   * its run, and so comes due again.
   */
  private readonly held = new Set<string>();
  /** The last run of each repeating schedule the host has recorded from this page. */
  private readonly recorded = new Map<string, number>();

  constructor(
    private readonly pipeline: () => Pick<SendPipeline, "sendPrompt" | "failPrompt">,
    private readonly engine: () => EngineStatus,
    private readonly taken: (schedule: Schedule) => Promise<void> = () => Promise.resolve(),
    /** Whether an answer is being written in the conversation a prompt would go into now. */
    private readonly targetBusy: () => boolean = () => false,
  ) {}

  due(schedule: Schedule): void {
    if (this.alreadyRan(schedule)) return;
    if (this.held.has(schedule.id)) {
      // Its run counts from the newest tick that announced it.
      if (this.waiting.has(schedule.id)) this.waiting.set(schedule.id, schedule);
      return;
    }
    this.held.add(schedule.id);
    this.waiting.set(schedule.id, schedule);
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
    for (const [id, schedule] of this.waiting) {
      if (this.targetBusy()) break;
      this.waiting.delete(id);
      const text = scheduledPromptText(schedule);
      const handled = ready
        ? pipeline.sendPrompt(text)
        : pipeline
            .failPrompt(text, new Error(`the local engine could not start: ${engine.detail ?? "unknown"}`))
            .then(() => true);
      handled.then(
        (sent) => this.handled(schedule, sent),
        ignoreFailure("the host keeps the schedule and announces it again"),
      );
    }
  }

  private handled(schedule: Schedule, sent: boolean): void {
    if (!sent) {
      // The engine stopped between the last render and the send: it waits
      // for the engine's next change, as one that came due then would.
      this.waiting.set(schedule.id, schedule);
      return;
    }
    const told = this.taken(schedule).catch(ignoreFailure("the host announces it again"));
    if (isOneShot(schedule)) return;
    void told.then(() => {
      if (schedule.lastRunMs !== undefined && schedule.lastRunMs !== null) {
        this.recorded.set(schedule.id, schedule.lastRunMs);
      }
      this.held.delete(schedule.id);
    });
  }

  /**
   * A tick that read the schedule just before its run was recorded still
   * announces that run; the next one is due only a period after it.
   */
  private alreadyRan(schedule: Schedule): boolean {
    const ran = this.recorded.get(schedule.id);
    const { lastRunMs, everyMinutes } = schedule;
    if (ran === undefined || isOneShot(schedule) || lastRunMs == null || everyMinutes == null) return false;
    return lastRunMs < ran + everyMinutes * 60_000;
  }
}

function isOneShot(schedule: Schedule): boolean {
  return schedule.atMs !== undefined && schedule.atMs !== null;
}

/**
 * Tells the host that a schedule's prompt was sent: a one-shot is removed, a
 * repeating schedule's run recorded (as the tick that announced it, else `now`).
 */
export function scheduleSent(
  host: Pick<HostCommands, "schedulesRemove" | "schedulesRecordRun">,
  schedule: Schedule,
  now: number,
): Promise<void> {
  return isOneShot(schedule)
    ? host.schedulesRemove(schedule.id)
    : host.schedulesRecordRun(schedule.id, schedule.lastRunMs ?? now);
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
 * `target` conversation is free, and its schedule `taken` once it was sent.
 */
export function useScheduledPrompts(
  onScheduleDue: (handler: (schedule: Schedule) => void) => Promise<Unsubscribe>,
  pipeline: Pick<SendPipeline, "sendPrompt" | "failPrompt">,
  engine: EngineStatus,
  taken?: (schedule: Schedule) => Promise<void>,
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
        (schedule) => latest.current.taken?.(schedule) ?? Promise.resolve(),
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
