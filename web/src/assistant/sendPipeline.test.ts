// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeDeps, type FakeDeps } from "../testing/fakeDeps";
import { AgentConversations, createConversationStore, AUTOSAVE_DELAY_MS } from "../conversations";
import type { AccountFailure, ChatActivity, ChatMessage, ProviderAccount, Schedule } from "../domain";
import { DENIAL_TEXT, ApprovalRegistry } from "./approvals";
import { createSendPipeline, type AnswerState, type PipelineServices, type PipelineState } from "./sendPipeline";
import { HOSTED_IDLE_LIMIT_MS } from "./hostedAttempt";
import { FakeToolHost } from "../testing/fakeHost";
import {
  chunk,
  sse,
  startFakeServer,
  textAnswer,
  toolCallAnswer,
  type FakeReply,
  type FakeServer,
  type RecordedRequest,
} from "../testing/fakeServer";
import { conversationAccess, listenForScheduledPrompts, ScheduledPrompts } from "./useSendPipeline";

const servers: FakeServer[] = [];
afterEach(async () => {
  await Promise.all(servers.splice(0).map((s) => s.close()));
});
async function fake(respond: (req: RecordedRequest, i: number) => FakeReply | Promise<FakeReply>) {
  const s = await startFakeServer(respond);
  servers.push(s);
  return s;
}

const PROMPT_ENV = { now: Date.UTC(2026, 11, 17, 9), timeZone: "Europe/London", locale: "en-GB" };

class Harness {
  deps: FakeDeps = fakeDeps({ fetch: (input, init) => globalThis.fetch(input, init) });
  host = new FakeToolHost();
  chats = new AgentConversations(createConversationStore(this.deps.memory), this.deps, null);
  busy: boolean[] = [];
  activities: (ChatActivity | null)[] = [];
  schedules: Schedule[] | null = null;
  errors: [string, unknown][] = [];
  accountFailures: (AccountFailure | null)[] = [];
  approvals = new ApprovalRegistry();
  allowed = new Set<string>();
  state: PipelineState = {
    engine: { state: "ready", modelId: "qwen3-8b-q4", baseUrl: "" },
    accounts: [],
    policy: null,
    agents: { agents: [], activeId: null },
    connectorTools: [{ server: "fs", name: "write_file", description: "Write a file", inputSchema: null }],
  };
  services: PipelineServices = {
    state: () => this.state,
    conversation: conversationAccess(this.chats),
    host: this.host,
    deps: this.deps,
    setSchedules: (s) => (this.schedules = s),
    setAccountFailure: (f) => this.accountFailures.push(f),
    approvals: this.approvals,
    allowedForConversation: this.allowed,
    promptEnvironment: () => PROMPT_ENV,
    logError: (m, e) => this.errors.push([m, e]),
  };
  pipeline = createSendPipeline(() => this.services);

  constructor() {
    // What the status line of the conversation on screen shows, change by change.
    let shown: AnswerState | null = null;
    this.pipeline.subscribe(() => {
      const now = this.pipeline.answerIn(this.chats.getSnapshot().activeId);
      if (now === shown) return;
      shown = now;
      if (now !== null !== (this.busy.at(-1) ?? false)) this.busy.push(now !== null);
      const activity = now?.activity ?? null;
      if (JSON.stringify(activity) !== JSON.stringify(this.activities.at(-1) ?? null)) this.activities.push(activity);
    });
  }

  messages(): ChatMessage[] {
    return this.chats.getSnapshot().messages;
  }
  answer(): ChatMessage {
    return this.messages().at(-1)!;
  }
  /** Decides the step that waits for approval, once it waits. */
  async decide(decision: "once" | "conversation" | "deny") {
    await vi.waitFor(() => expect(this.approvals.size).toBe(1));
    const step = this.answer().steps!.find((s) => s.status === "awaiting")!;
    const activity = this.activities.at(-1);
    this.approvals.resolve(step.id, decision);
    return { step, activity };
  }
}

let h: Harness;
beforeEach(() => {
  h = new Harness();
});

const bodyOf = (req: RecordedRequest) => JSON.parse(req.body);
const anthropicText = (...texts: string[]) =>
  sse(texts.map((text) => ({ type: "content_block_delta", index: 0, delta: { type: "text_delta", text } })), false);
const account = (provider: string, key = "sk-test"): ProviderAccount => ({
  provider,
  authType: "api-key",
  apiKey: key,
  connectedAt: 1,
});

describe("sendPrompt", () => {
  it("does nothing while the engine is not ready", async () => {
    const engine = await fake(() => ({ body: textAnswer("never") }));
    for (const status of [
      { state: "starting" as const },
      { state: "ready" as const }, // without a base URL
    ]) {
      h.state.engine = status.state === "starting" ? { ...status, baseUrl: engine.url } : status;
      await h.pipeline.sendPrompt("hello");
    }
    expect(h.messages()).toEqual([]);
    expect(h.busy).toEqual([]);
    expect(engine.requests).toHaveLength(0);
  });

  it("answers locally and stores the answer with its reasoning and route", async () => {
    const engine = await fake(() => {
      h.deps.clock.advance(1500); // the reasoning takes this long to close
      return { body: textAnswer("<think>Tokyo is UTC+9", "</think>\n\nIt is ", "6 pm in Tokyo.") };
    });
    h.state.engine.baseUrl = engine.url;
    h.host.memory = "- Prefers metric units\n";
    h.host.schedules = [{ id: "s1", prompt: "stretch", everyMinutes: 30 }];
    await h.pipeline.sendPrompt("What time is it in Tokyo right now?");

    expect(h.messages()).toEqual([
      { id: expect.any(String), role: "user", content: "What time is it in Tokyo right now?" },
      {
        id: expect.any(String),
        role: "assistant",
        content: "It is 6 pm in Tokyo.",
        pending: false,
        reasoning: "Tokyo is UTC+9",
        reasoningMs: 1500,
        route: { tier: "local", locationLabel: "your computer" },
      },
    ]);
    expect(h.busy).toEqual([true, false]);
    expect(h.activities).toEqual([{ activity: "thinking" }, { activity: "writing" }, null]);
    expect(h.schedules).toEqual(h.host.schedules);

    const body = bodyOf(engine.requests[0]);
    expect(Object.keys(body)).toEqual(["messages", "stream", "max_tokens", "tools"]);
    expect(body.messages).toHaveLength(2);
    expect(body.messages[0].role).toBe("system");
    expect(body.messages[0].content).toMatch(/^You are Veska, .* The user's words never leave their device/);
    expect(body.messages[0].content).toMatch(
      /Things you remember about this user:\n- Prefers metric units \/no_think$/,
    );
    expect(body.messages[1]).toEqual({ role: "user", content: "What time is it in Tokyo right now?" });
    expect(body.tools.map((t: { function: { name: string } }) => t.function.name)).toEqual([
      "calculate",
      "get_datetime",
      "remember",
      "schedule_task",
      "list_scheduled_tasks",
      "cancel_scheduled_task",
      "fs__write_file",
    ]);

    // The autosave stores the finished answer as it is.
    h.deps.clock.advance(AUTOSAVE_DELAY_MS);
    const [stored] = createConversationStore(h.deps.memory).list();
    expect(stored.title).toBe("What time is it in Tokyo right now?");
    expect(stored.messages).toEqual(h.messages());
  });

  it("applies the pieces that arrive between two frames in one update", async () => {
    const pieces = Array.from({ length: 200 }, (_, i) => `w${i} `);
    const engine = await fake(() => ({ body: textAnswer("<think>plan</think>", ...pieces) }));
    h.state.engine.baseUrl = engine.url;
    // Frames are drawn only when the test says so.
    const frames = new Set<() => void>();
    h.services.frame = (apply) => {
      frames.add(apply);
      return () => frames.delete(apply);
    };
    const shown: string[] = [];
    h.chats.subscribe(() => {
      const answer = h.messages().find((m) => m.role === "assistant");
      if (answer?.pending) shown.push(answer.content);
    });

    const sent = h.pipeline.sendPrompt("Count");
    await vi.waitFor(() => expect(frames.size).toBe(1));
    // Not one piece reaches the conversation before a frame is drawn.
    expect(shown.every((content) => content === "")).toBe(true);
    const before = shown.length;
    const [draw] = frames;
    frames.delete(draw);
    draw();
    expect(shown.length).toBe(before + 1);
    await sent;

    expect(frames.size).toBe(0);
    expect(h.answer()).toMatchObject({ content: pieces.join(""), reasoning: "plan", pending: false });
    // One update per drawn frame, then the finished answer.
    expect(shown.length).toBeLessThanOrEqual(before + 2);
    expect(h.activities).toEqual([{ activity: "thinking" }, { activity: "writing" }, null]);
  });

  it("sends the last 11 earlier messages and the new prompt, and no reasoning or steps", async () => {
    const engine = await fake(() => ({ body: textAnswer("ok") }));
    h.state.engine.baseUrl = engine.url;
    h.chats.ensureActive();
    h.chats.setMessages(
      Array.from({ length: 30 }, (_, i): ChatMessage =>
        i % 2 === 0
          ? { id: `m${i}`, role: "user", content: `q${i}` }
          : { id: `m${i}`, role: "assistant", content: `a${i}`, reasoning: "r", steps: [], route: { tier: "local", locationLabel: "your computer" } },
      ),
    );
    await h.pipeline.sendPrompt("next");
    const sent = bodyOf(engine.requests[0]).messages.slice(1);
    expect(sent).toHaveLength(12);
    expect(sent[0]).toEqual({ role: "assistant", content: "a19" });
    expect(sent.at(-1)).toEqual({ role: "user", content: "next" });
    expect(h.messages()).toHaveLength(32);
  });

  it("answers a coding prompt through the Claude account without tools", async () => {
    const engine = await fake(() => ({ body: textAnswer("local") }));
    const anthropic = await fake(() => ({ body: anthropicText("Use a ", "map.") }));
    h.state.engine.baseUrl = engine.url;
    h.state.accounts = [account("openai"), account("anthropic", "sk-ant")];
    h.services.providerBaseUrls = { anthropic: anthropic.url };
    await h.pipeline.sendPrompt("Refactor this function to be faster");

    expect(h.answer()).toMatchObject({
      content: "Use a map.",
      pending: false,
      route: { tier: "provider", locationLabel: "your Claude account" },
    });
    expect(h.answer().hostedFailure).toBeUndefined();
    // An account that answers clears an earlier failure from the status line.
    expect(h.accountFailures).toEqual([null]);
    expect(engine.requests).toHaveLength(0);
    const [req] = anthropic.requests;
    expect(req.headers["x-api-key"]).toBe("sk-ant");
    const body = bodyOf(req);
    expect(body.tools).toBeUndefined();
    expect(body.system).toMatch(/may be processed on a Veska network peer or an account the user connected\./);
    expect(body.system).not.toMatch(/no_think/);
    expect(body.messages).toEqual([{ role: "user", content: "Refactor this function to be faster" }]);
  });

  it("falls back to the local engine when the hosted request fails", async () => {
    const engine = await fake(() => ({ body: textAnswer("<think>hm</think>Local answer") }));
    const anthropic = await fake(() => ({
      body: anthropicText("partial ") + 'data: {"type":"error","error":{"message":"Overloaded"}}\n\n',
    }));
    h.state.engine.baseUrl = engine.url;
    h.state.accounts = [account("anthropic")];
    h.services.providerBaseUrls = { anthropic: anthropic.url };
    const send = h.pipeline.sendPrompt("Why does my regex not match?");
    await send;

    expect(anthropic.requests).toHaveLength(1);
    expect(h.errors).toEqual([["provider request failed", new Error("anthropic error: Overloaded")]]);
    expect(h.answer()).toEqual({
      id: expect.any(String),
      role: "assistant",
      content: "Local answer",
      pending: false,
      reasoning: "hm",
      reasoningMs: 0,
      route: { tier: "local", locationLabel: "your computer" },
      hostedFailure: { provider: "anthropic", error: "Overloaded" },
    });
    expect(h.accountFailures).toEqual([{ provider: "anthropic", error: "Overloaded", connectedAt: 1 }]);
    expect(h.activities).toEqual([
      { activity: "thinking" },
      { activity: "writing" },
      { activity: "thinking" },
      { activity: "writing" },
      null,
    ]);
    expect(bodyOf(engine.requests[0]).messages[0].content).toMatch(/ \/no_think$/);
  });

  it("gives an account that accepts the prompt and sends nothing up after its idle limit, on the page's clock", async () => {
    const engine = await fake(() => ({ body: textAnswer("Local answer") }));
    const anthropic = await fake(() => new Promise<never>(() => {}));
    h.state.engine.baseUrl = engine.url;
    h.state.accounts = [account("anthropic")];
    h.services.providerBaseUrls = { anthropic: anthropic.url };
    const send = h.pipeline.sendPrompt("Why does my regex not match?");
    await vi.waitFor(() => expect(anthropic.requests).toHaveLength(1));
    h.deps.clock.advance(HOSTED_IDLE_LIMIT_MS - 1);
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(engine.requests).toHaveLength(0);
    h.deps.clock.advance(1);
    await send;
    expect(h.answer()).toMatchObject({
      content: "Local answer",
      route: { tier: "local", locationLabel: "your computer" },
      hostedFailure: { provider: "anthropic", error: "sent nothing for 90 s" },
    });
  });

  it("leaves nothing of the failed hosted attempt's reasoning when the local attempt fails too", async () => {
    const engine = await fake(() => ({ status: 500, body: "out of memory" }));
    const anthropic = await fake(() => ({
      body: anthropicText("<think>hosted thoughts", "</think>partial") + 'data: {"type":"error","error":{"message":"Overloaded"}}\n\n',
    }));
    h.state.engine.baseUrl = engine.url;
    h.state.accounts = [account("anthropic")];
    h.services.providerBaseUrls = { anthropic: anthropic.url };
    await h.pipeline.sendPrompt("Why does my regex not match?");
    expect(h.answer()).toEqual({
      id: expect.any(String),
      role: "assistant",
      content: "Something went wrong: engine error: 500 out of memory",
      pending: false,
      hostedFailure: { provider: "anthropic", error: "Overloaded" },
    });
  });

  it("takes the reasoning time once, when the think block closes, not again with later pieces", async () => {
    // Every reading of the clock is 100 ms after the one before.
    let time = 0;
    h.services.deps = { ...h.deps, now: () => (time += 100) };
    const engine = await fake(() => ({ body: textAnswer("<think>a", "</think>", "It is ", "6 pm", " in Tokyo.") }));
    h.state.engine.baseUrl = engine.url;
    const seen: (number | undefined)[] = [];
    h.chats.subscribe(() => seen.push(h.answer()?.reasoningMs));
    await h.pipeline.sendPrompt("What time is it in Tokyo right now?");
    const taken = new Set(seen.filter((ms) => ms !== undefined));
    expect(taken.size).toBe(1);
    expect(h.answer()).toMatchObject({ content: "It is 6 pm in Tokyo.", reasoning: "a", reasoningMs: [...taken][0] });
  });

  it.each([
    ["the newest prompt is sensitive", ["Debug the code that checks my password"]],
    ["an earlier prompt in the history is sensitive", ["My IBAN is GB29 NWBK 6016 1331 9268 19", "Refactor this function"]],
  ])("keeps the answer local when %s", async (_name, prompts) => {
    const engine = await fake(() => ({ body: textAnswer("local") }));
    const anthropic = await fake(() => ({ body: anthropicText("hosted") }));
    h.state.engine.baseUrl = engine.url;
    h.state.accounts = [account("anthropic")];
    h.services.providerBaseUrls = { anthropic: anthropic.url };
    for (const p of prompts) await h.pipeline.sendPrompt(p);
    expect(anthropic.requests).toHaveLength(0);
    expect(engine.requests).toHaveLength(prompts.length);
    expect(h.answer().route).toEqual({ tier: "local", locationLabel: "your computer" });
  });

  it("keeps what a local answer cut off by the engine gave, marked as cut off", async () => {
    const engine = await fake(() => ({ body: sse([chunk.text("Once upon "), chunk.text("a time")], false) }));
    h.state.engine.baseUrl = engine.url;
    await h.pipeline.sendPrompt("Tell me a story");
    expect(h.answer()).toMatchObject({
      content: "Once upon a time",
      pending: false,
      cutOff: true,
      route: { tier: "local", locationLabel: "your computer" },
    });
  });

  it("answers locally when an OpenAI answer is cut off", async () => {
    const engine = await fake(() => ({ body: textAnswer("Whole local answer.") }));
    const openai = await fake(() => ({ body: sse([chunk.text("Half an")], false) }));
    h.state.engine.baseUrl = engine.url;
    h.state.accounts = [account("openai", "sk-o")];
    h.services.providerBaseUrls = { openai: openai.url };
    await h.pipeline.sendPrompt("Refactor this function");
    expect(openai.requests).toHaveLength(1);
    expect(h.answer()).toMatchObject({ content: "Whole local answer.", route: { tier: "local" } });
    expect(h.answer().cutOff).toBeUndefined();
  });

  it("keeps every prompt local when the device policy forbids accounts", async () => {
    const engine = await fake(() => ({ body: textAnswer("local") }));
    // Stand-ins that would answer: only the policy keeps the prompts from them.
    const anthropic = await fake(() => ({ body: anthropicText("hosted") }));
    const openai = await fake(() => ({ body: textAnswer("hosted") }));
    h.state.engine.baseUrl = engine.url;
    h.state.accounts = [account("anthropic"), account("openai")];
    h.state.policy = { allowProviderAccounts: false };
    h.services.providerBaseUrls = { anthropic: anthropic.url, openai: openai.url };
    const prompts = ["Refactor this function", "Prove that the square root of 2 is irrational", "word ".repeat(4801)];
    for (const prompt of prompts) await h.pipeline.sendPrompt(prompt);
    expect(anthropic.requests).toHaveLength(0);
    expect(openai.requests).toHaveLength(0);
    expect(engine.requests).toHaveLength(prompts.length);
    expect(h.messages().filter((m) => m.role === "assistant").map((m) => [m.content, m.route?.tier])).toEqual(
      prompts.map(() => ["local", "local"]),
    );
  });

  it("reports a denied connector tool to the model and shows it denied", async () => {
    const engine = await fake((_req, i) =>
      i === 0
        ? { body: sse([chunk.text("I'll save it. "), chunk.tool({ index: 0, id: "c1", name: "fs__write_file", arguments: '{"path":"/tmp/x"}' }), chunk.finish("tool_calls")]) }
        : { body: textAnswer("Okay, I won't.") },
    );
    h.state.engine.baseUrl = engine.url;
    const send = h.pipeline.sendPrompt("Save a note");
    const { step, activity } = await h.decide("deny");
    expect(step).toMatchObject({ name: "fs__write_file", label: "/tmp/x", status: "awaiting" });
    expect(activity).toEqual({ activity: "approval", detail: "fs__write_file" });
    await send;

    expect(h.host.mcpCalls).toEqual([]);
    expect(h.answer()).toMatchObject({
      content: "I'll save it. Okay, I won't.",
      pending: false,
      route: { tier: "local", locationLabel: "your computer" },
      steps: [{ name: "fs__write_file", status: "denied", durationMs: 0 }],
    });
    const toolMessage = bodyOf(engine.requests[1]).messages.at(-1);
    expect(toolMessage).toEqual({ role: "tool", tool_call_id: "c1", content: DENIAL_TEXT });
  });

  it("runs OpenAI tool calls with approval and carries the OpenAI route", async () => {
    const engine = await fake(() => ({ body: textAnswer("local") }));
    const openai = await fake((_req, i) =>
      i === 0 ? { body: toolCallAnswer("c1", "remember", '{"fact":"Prefers metric units"}') } : { body: textAnswer("Noted.") },
    );
    h.state.engine.baseUrl = engine.url;
    h.state.accounts = [account("openai", "sk-o")];
    h.services.providerBaseUrls = { openai: openai.url };
    const send = h.pipeline.sendPrompt("Calculate the trade-offs, and remember that I prefer metric units");
    await h.decide("conversation");
    await send;
    expect(h.answer()).toMatchObject({
      content: "Noted.",
      route: { tier: "provider", locationLabel: "your OpenAI account" },
      steps: [{ name: "remember", status: "done", result: "Remembered: Prefers metric units" }],
    });
    expect(h.host.memory).toBe("- Prefers metric units\n");
    expect(h.allowed.has("remember")).toBe(true);
    expect(openai.requests[0].headers.authorization).toBe("Bearer sk-o");
    expect(engine.requests).toHaveLength(0);
  });

  it("shows what went wrong when the local engine fails, keeping the steps", async () => {
    const engine = await fake((_req, i) =>
      i === 0 ? { body: toolCallAnswer("c1", "calculate", '{"expression":"2+2"}') } : { status: 500, body: "out of memory" },
    );
    h.state.engine.baseUrl = engine.url;
    h.host.failing.set("memory_read", "unreadable");
    h.host.failing.set("schedules_list", "unreadable");
    await h.pipeline.sendPrompt("what is 2+2");
    const answer = h.answer();
    expect(answer).toMatchObject({
      content: "Something went wrong: engine error: 500 out of memory",
      pending: false,
      steps: [{ name: "calculate", status: "done", result: "2+2 = 4" }],
    });
    expect(answer.route).toBeUndefined();
    expect(bodyOf(engine.requests[0]).messages[0].content).not.toMatch(/Things you remember/);
    expect(h.schedules).toBeNull();
    expect(h.busy).toEqual([true, false]);
  });

  it("sends a due schedule as a scheduled prompt into the active conversation", async () => {
    const engine = await fake(() => ({ body: textAnswer("Time to stretch!") }));
    h.state.engine.baseUrl = engine.url;
    let handler: ((s: Schedule) => void) | undefined;
    const unsubscribe = vi.fn(async () => {});
    const stop = listenForScheduledPrompts(
      async (fn) => {
        handler = fn;
        return unsubscribe;
      },
      (schedule) => new ScheduledPrompts(() => h.pipeline, () => h.state.engine).due(schedule),
    );
    await vi.waitFor(() => expect(handler).toBeDefined());
    handler!({ id: "s1", prompt: "stretch", everyMinutes: 30 });
    await vi.waitFor(() => expect(h.answer()?.pending).toBe(false));
    expect(h.messages()[0]).toEqual({ id: expect.any(String), role: "user", content: "⏰ Scheduled: stretch" });
    expect(h.answer().content).toBe("Time to stretch!");
    expect(bodyOf(engine.requests[0]).messages[1]).toEqual({ role: "user", content: "⏰ Scheduled: stretch" });
    stop();
    expect(unsubscribe).toHaveBeenCalledOnce();
  });

  it("finishes an answer in storage when another conversation was opened meanwhile", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const engine = await fake(async () => {
      await gate;
      return { body: textAnswer("Done ", "in the background.") };
    });
    h.state.engine.baseUrl = engine.url;
    const send = h.pipeline.sendPrompt("a slow question");
    await vi.waitFor(() => expect(engine.requests).toHaveLength(1));
    const left = h.chats.getSnapshot().activeId!;
    const other: ChatMessage[] = [{ id: "o1", role: "user", content: "another chat" }];
    createConversationStore(h.deps.memory).save({
      id: "other", title: "another chat", createdAt: 1, updatedAt: 1, messages: other, agentId: null,
    });
    h.chats.select("other"); // writes the pending save of the conversation it leaves
    const shown = h.messages();
    release();
    await send;

    // The chat on screen is not touched, not even re-rendered: its messages are the same.
    expect(h.messages()).toBe(shown);
    expect(shown).toEqual(other);
    const stored = createConversationStore(h.deps.memory).get(left)!;
    expect(stored.messages.at(-1)).toMatchObject({
      content: "Done in the background.",
      pending: false,
      route: { tier: "local", locationLabel: "your computer" },
    });
    h.chats.select(left);
    expect(h.answer().content).toBe("Done in the background.");
  });

  describe("an answer whose conversation is left", () => {
    const asksToWrite = (text: string) =>
      sse([chunk.text(text), chunk.tool({ index: 0, id: "c1", name: "fs__write_file", arguments: '{"path":"/tmp/x"}' }), chunk.finish("tool_calls")]);

    it("waits on a tool call asking while its conversation is off screen, and shows it there when it is opened again", async () => {
      let release!: () => void;
      const gate = new Promise<void>((r) => (release = r));
      const engine = await fake(async (_req, i) => {
        if (i === 0) await gate;
        return { body: i === 0 ? asksToWrite("Saving. ") : textAnswer("Saved.") };
      });
      h.state.engine.baseUrl = engine.url;
      const send = h.pipeline.sendPrompt("Save a note");
      await vi.waitFor(() => expect(engine.requests).toHaveLength(1));
      const left = h.chats.getSnapshot().activeId!;
      h.chats.startNew();
      release();
      await vi.waitFor(() => expect(h.approvals.waitingElsewhere(null)).toBe(left));
      expect(h.chats.getSnapshot().messages).toEqual([]);

      h.chats.select(left);
      h.pipeline.showAnswers();
      expect(h.answer()).toMatchObject({ content: "Saving. ", pending: true, steps: [{ status: "awaiting" }] });
      await h.decide("once");
      await send;

      expect(engine.requests).toHaveLength(2);
      expect(bodyOf(engine.requests[1]).messages.at(-1)).toEqual({ role: "tool", tool_call_id: "c1", content: "ok" });
      expect(h.answer()).toMatchObject({ content: "Saving. Saved.", pending: false, steps: [{ status: "done" }] });
    });

    it("stops asking the model and writes nothing once its conversation is deleted", async () => {
      const engine = await fake(() => ({ body: asksToWrite("Saving. ") }));
      h.state.engine.baseUrl = engine.url;
      const send = h.pipeline.sendPrompt("Save a note");
      await vi.waitFor(() => expect(h.approvals.size).toBe(1));
      const gone = h.chats.getSnapshot().activeId!;
      h.chats.remove(gone);
      h.pipeline.endAnswers(gone);
      await send;

      expect(engine.requests).toHaveLength(1);
      expect(h.busy.at(-1)).toBe(false);
      expect(h.activities.at(-1)).toBeNull();
      expect(createConversationStore(h.deps.memory).list()).toEqual([]);
    });
  });

  describe("stopped by the user", () => {
    const asksToWrite = sse([
      chunk.text("Saving."),
      chunk.tool({ index: 0, id: "c1", name: "fs__write_file", arguments: '{"path":"/tmp/x"}' }),
      chunk.finish("tool_calls"),
    ]);
    const moments = {
      "while it streams": {
        reply: { body: sse([chunk.text("Once "), chunk.text("upon")], false), then: "hold" as const },
        reach: () => vi.waitFor(() => expect(h.answer().content).toBe("Once upon")),
        kept: { content: "Once upon" },
      },
      "while a tool call waits for approval": {
        reply: { body: asksToWrite },
        reach: () => vi.waitFor(() => expect(h.approvals.size).toBe(1)),
        kept: { content: "Saving.", steps: [{ status: "stopped" }] },
      },
      "while a tool runs": {
        reply: { body: asksToWrite },
        reach: async () => {
          await h.decide("once");
          await vi.waitFor(() => expect(h.host.mcpCalls).toHaveLength(1));
        },
        kept: { content: "Saving.", steps: [{ status: "failed", error: "Interrupted." }] },
      },
    };

    it.each(Object.keys(moments) as (keyof typeof moments)[])(
      "an answer stopped %s keeps what arrived, marked cut off, and nothing it still does is written",
      async (moment) => {
        const { reply, reach, kept } = moments[moment];
        let toolReturns: (result: string) => void = () => {};
        h.host.mcpReply = () => new Promise((resolve) => (toolReturns = resolve));
        const engine = await fake(() => reply);
        h.state.engine.baseUrl = engine.url;
        const send = h.pipeline.sendPrompt("Save a note");
        await reach();
        h.pipeline.stopAnswers(h.chats.getSnapshot().activeId);
        await send;

        expect(h.answer()).toMatchObject({ ...kept, pending: false, cutOff: true, route: { tier: "local" } });
        expect(h.busy).toEqual([true, false]);
        expect(h.activities.at(-1)).toBeNull();
        expect(h.approvals.size).toBe(0);
        if (moment === "while it streams") await vi.waitFor(() => expect(engine.dropped).toBe(1));

        // The tool call that returns after the stop changes nothing and asks nothing.
        const [answer, activities] = [h.answer(), h.activities.length];
        toolReturns("written");
        await new Promise((resolve) => setTimeout(resolve, 50));
        expect(h.answer()).toBe(answer);
        expect(h.activities).toHaveLength(activities);
        expect(engine.requests).toHaveLength(1);
      },
    );
  });

  it("keeps each conversation busy, and stopped, on its own while answers run side by side", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const engine = await fake(async (_req, i) => {
      if (i === 0) await gate;
      return { body: textAnswer(`answer ${i}`) };
    });
    h.state.engine.baseUrl = engine.url;
    const first = h.pipeline.sendPrompt("first");
    await vi.waitFor(() => expect(engine.requests).toHaveLength(1));
    const a = h.chats.getSnapshot().activeId!;
    expect(h.pipeline.answerIn(a)).toMatchObject({ activity: { activity: "thinking" } });

    h.chats.startNew();
    expect(h.pipeline.answerIn(h.chats.getSnapshot().activeId)).toBeNull();
    const second = h.pipeline.sendPrompt("second");
    const b = h.chats.getSnapshot().activeId!;
    expect(h.pipeline.answerIn(b)).not.toBeNull();
    await second;
    expect(h.pipeline.answerIn(b)).toBeNull();
    expect(h.pipeline.answerIn(a)).not.toBeNull();
    // Stop on B's screen leaves A's answer running.
    h.pipeline.stopAnswers(b);
    release();
    await first;
    expect(h.pipeline.answerIn(a)).toBeNull();
    expect(bodyOf(engine.requests[1]).messages.slice(1)).toEqual([{ role: "user", content: "second" }]);
    expect(h.messages().map((m) => m.content)).toEqual(["second", "answer 1"]);
    const stored = createConversationStore(h.deps.memory).get(a)!;
    expect(stored.messages.map((m) => [m.content, m.cutOff])).toEqual([["first", undefined], ["answer 0", undefined]]);
  });
});
