import { eitherSignal } from "../base";
import type { ChatActivity, ChatMessage, Route, ToolStep } from "../domain";
import { settleSteps, type ApprovalWaits, type StepSink } from "./approvals";
import { animationFrame } from "./frames";
import type { AnswerServices, AnswerState, PipelineServices } from "./pipelineServices";

/**
 * Keeps one answer message and writes it by id into the conversation on
 * screen. When another conversation is open by the time the answer ends, the
 * finished answer is written to its stored conversation instead, so it is not
 * left pending there.
 */
export class AnswerWriter implements StepSink {
  readonly id: string;
  /** The pipeline's services as this answer uses them (see `servicesForAnswer`). */
  readonly services: AnswerServices;
  private message: ChatMessage;
  private startedIn: string | null = null;
  /** What the answer is doing and since when, as its conversation shows it. */
  private current: AnswerState;
  private readonly ending = new AbortController();
  /** Resolves when the answer is ended before it is done (`end`). */
  readonly ended: Promise<void>;
  /** Aborts when the answer is ended before it is done (`end`). */
  get endedSignal(): AbortSignal {
    return this.ending.signal;
  }
  /** Set once the answer is written for the last time; nothing changes it after. */
  private finished = false;
  /** Where the attempt in progress runs, for an answer stopped during it. */
  private attemptRoute: Route | undefined;
  /** Text fields streamed since the last frame, read when they are shown. */
  private streamed: (() => Partial<ChatMessage>) | null = null;
  private cancelFrame: (() => void) | null = null;

  constructor(
    private readonly pipeline: PipelineServices,
    /** Told when the answer starts in its conversation or its activity changes. */
    private readonly changed: () => void,
  ) {
    this.id = pipeline.deps.randomUUID();
    this.current = { activity: null, startedAt: pipeline.deps.now() };
    this.message = { id: this.id, role: "assistant", content: "", pending: true };
    this.ended = new Promise((resolve) => this.ending.signal.addEventListener("abort", () => resolve(), { once: true }));
    this.services = this.servicesForAnswer();
  }

  /** The conversation the answer was started in; null before `start`. */
  get conversationId(): string | null {
    return this.startedIn;
  }

  get state(): AnswerState {
    return this.current;
  }

  get startedAt(): number {
    return this.current.startedAt;
  }

  /** True once the answer has been written for the last time. */
  get done(): boolean {
    return this.finished;
  }

  /**
   * Ends the answer before it is done: its requests and approval waits end.
   * Stopped, it keeps what arrived, marked cut off; deleted with its
   * conversation, it is written nowhere.
   */
  end(how: "stopped" | "deleted"): void {
    if (this.finished) return;
    if (how === "stopped") {
      this.finish({ pending: false, cutOff: true, ...(this.attemptRoute ? { route: this.attemptRoute } : {}) });
    } else {
      this.finished = true;
    }
    this.ending.abort(new DOMException(`The answer was ${how}.`, "AbortError"));
  }

  /** Notes where the attempt now starting runs. */
  attempt(route: Route): void {
    this.attemptRoute = route;
  }

  /**
   * Its requests and approval waits end with the answer, and once it is
   * finished nothing it still does (a tool call that returns late) reaches
   * the status line. A tool call waits for approval in the answer's own
   * conversation, on screen or not, until the user decides there.
   */
  private servicesForAnswer(): AnswerServices {
    const root = this.pipeline;
    const ended = this.ending.signal;
    const fetch: typeof root.deps.fetch = (input, init) =>
      root.deps.fetch(input, { ...init, signal: init?.signal ? eitherSignal(init.signal, ended) : ended });
    const approvals: ApprovalWaits = {
      wait: (stepId) => root.approvals.wait(stepId, this.startedIn ?? undefined, ended),
    };
    const whileRunning =
      <A extends unknown[]>(f: (...args: A) => void) =>
      (...args: A) => {
        if (!this.finished) f(...args);
      };
    return {
      ...root,
      deps: { ...root.deps, fetch },
      approvals,
      activity: () => this.current.activity,
      setActivity: whileRunning((activity: ChatActivity | null) => {
        this.current = { ...this.current, activity };
        this.changed();
      }),
      setAccountFailure: whileRunning(root.setAccountFailure),
    };
  }

  /** Writes the answer on screen again, if its conversation is the one there. */
  showAgain(): void {
    if (!this.finished) this.show();
  }

  /** Puts the prompt and the empty answer at the end of the active conversation. */
  start(prompt: ChatMessage): readonly ChatMessage[] {
    const { conversation } = this.services;
    this.startedIn = conversation.ensureActive();
    const earlier = conversation.messages();
    conversation.setMessages((messages) => [...messages, prompt, this.message]);
    this.changed();
    return earlier;
  }

  /**
   * Streamed text: every piece that arrives before the next frame is shown in
   * one update, with the fields `read` gives at that moment.
   */
  stream(read: () => Partial<ChatMessage>): void {
    if (this.finished) return;
    this.streamed = read;
    this.cancelFrame ??= (this.services.frame ?? animationFrame)(() => {
      this.cancelFrame = null;
      this.takeStreamed();
      this.show();
    });
  }

  /** Any other change is shown at once, after the text streamed before it. */
  patch(update: Partial<ChatMessage> | ((message: ChatMessage) => Partial<ChatMessage>)): void {
    if (this.finished) return;
    this.takeStreamed();
    this.message = { ...this.message, ...(typeof update === "function" ? update(this.message) : update) };
    this.show();
  }

  add(step: ToolStep): void {
    this.patch((m) => ({ steps: [...(m.steps ?? []), step] }));
  }

  update(stepId: string, change: Partial<ToolStep>): void {
    this.patch((m) => ({ steps: (m.steps ?? []).map((s) => (s.id === stepId ? { ...s, ...change } : s)) }));
  }

  /**
   * Last: applies `change`, settles open steps and makes sure the finished
   * answer is kept; only the first call does anything.
   */
  finish(change: Partial<ChatMessage> = {}): void {
    if (this.finished) return;
    this.finished = true;
    this.takeStreamed();
    this.message = { ...this.message, ...change };
    if (this.message.steps) this.message = { ...this.message, steps: settleSteps(this.message.steps) };
    if (this.show() || this.startedIn === null) return;
    const { id, message } = this;
    this.services.conversation.updateStored(this.startedIn, (messages) =>
      messages.map((m) => (m.id === id ? message : m)),
    );
  }

  private takeStreamed(): void {
    this.cancelFrame?.();
    this.cancelFrame = null;
    const read = this.streamed;
    this.streamed = null;
    if (read) this.message = { ...this.message, ...read() };
  }

  /** Writes the answer on screen; false when the conversation there lacks it. */
  private show(): boolean {
    return this.services.conversation.replaceMessage(this.message);
  }
}
