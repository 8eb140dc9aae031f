// The stored text of the conversations, byte for byte, through a day of use of
// a long conversation: streamed answers, saves, other conversations opened,
// changed behind the chat, removed and handed over, and a storage that fills
// up. The files under fixtures/ were written by the chat as it stored
// conversations before it kept them in memory; the same steps must still
// write exactly that.
import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import type { ChatMessage, Conversation, ToolStep } from "../domain";
import { fakeDeps } from "../testing/fakeDeps";
import { AgentConversations, AUTOSAVE_DELAY_MS } from "./agentConversations";
import { CONVERSATIONS_KEY, createConversationStore } from "./conversationStore";

const LONG = 1000;

/** Texts that JSON writes with escapes, or that are more than one UTF-16 unit. */
const awkward = ['quote " and back\\slash', "line\nbreak\ttab", "control \u0001\u001f", "separators \u2028\u2029", "wide 日本語 🙂", "</script>"];

function step(k: number): ToolStep {
  const statuses: ToolStep["status"][] = ["done", "failed", "denied", "done"];
  const status = statuses[k % statuses.length];
  return {
    id: `step-${k}`,
    name: k % 3 === 0 ? "files__read_file" : "calculator",
    label: k % 2 === 0 ? `Step ${k}` : undefined,
    args: { path: `/tmp/${k}.txt`, depth: k % 5, nested: { flag: k % 2 === 0, list: [1, "two", null] } },
    status,
    ...(status === "failed" ? { error: `failed at ${k}\nsecond line` } : { result: `result ${k} ${awkward[k % awkward.length]}` }),
    durationMs: k * 7,
  } as ToolStep;
}

/** Alternating prompts and answers of every shape an answer is stored in. */
function longMessages(count: number): ChatMessage[] {
  const messages: ChatMessage[] = [];
  for (let i = 0; i < count; i++) {
    const k = i >> 1;
    if (i % 2 === 0) {
      messages.push({ id: `m-${i}`, role: "user", content: `Question ${k}: ${awkward[k % awkward.length]}?` });
      continue;
    }
    const message: ChatMessage = {
      id: `m-${i}`,
      role: "assistant",
      content: `### Answer ${k}\n\nThe **part** ${k} and \`code\` ${awkward[(k + 1) % awkward.length]}.\n\n- one\n- two`,
      pending: false,
    };
    if (k % 4 === 1) Object.assign(message, { reasoning: `thinking about ${k}`, reasoningMs: k * 3 });
    if (k % 5 === 2) message.steps = [step(k), step(k + 1)];
    if (k % 3 !== 0) message.route = k % 2 ? { tier: "local", locationLabel: "your computer" } : { tier: "provider", locationLabel: "your OpenAI account" };
    if (k % 11 === 4) message.cutOff = true;
    if (k % 13 === 6) message.hostedFailure = { provider: "openai", error: "HTTP 429 \"slow down\"" };
    // A member without a value is left out of the stored text.
    if (k % 7 === 3) message.reasoning = undefined;
    messages.push(message);
  }
  return messages;
}

/** What was stored before the chat started: records of every shape the list holds, and entries it drops. */
function earlierList(): unknown[] {
  const record = (id: string, updatedAt: number, extra: Partial<Conversation> = {}): Conversation => ({
    id,
    title: `Earlier ${id}`,
    createdAt: updatedAt - 50,
    updatedAt,
    messages: [
      { id: `${id}-q`, role: "user", content: `Earlier question ${awkward[updatedAt % awkward.length]}` },
      { id: `${id}-a`, role: "assistant", content: "Earlier answer.", pending: false, route: { tier: "local", locationLabel: "your computer" } },
    ],
    agentId: null,
    ...extra,
  });
  const reordered = { agentId: "agent-a", messages: record("r", 1).messages, updatedAt: 1_600_000_000_500, id: "reordered", title: "Members in another order", createdAt: 1_600_000_000_000, pinned: true };
  const { agentId: _agentId, ...withoutAgent } = record("no-agent", 1_600_000_000_300);
  return [
    record("plain", 1_600_000_000_400),
    reordered,
    { oops: 1 },
    withoutAgent,
    5,
    record("agent-b", 1_600_000_000_200, { agentId: "agent-b", title: "" }),
    record("old", 1_600_000_000_100),
  ];
}

const digest = (text: string) => createHash("sha256").update(text).digest("hex");

/** Runs the day and gives what storage held after each step; answers stream through `replace` when given. */
function day(streamInPlace = false): { steps: { step: string; length: number; sha256: string }[]; final: string } {
  const deps = fakeDeps();
  const storage = deps.memory;
  storage.data.set(CONVERSATIONS_KEY, JSON.stringify(earlierList()));
  const store = createConversationStore(storage);
  const chat = new AgentConversations(store, deps, null);
  const steps: { step: string; length: number; sha256: string }[] = [];
  const record = (name: string) => {
    const text = storage.data.get(CONVERSATIONS_KEY) ?? "";
    steps.push({ step: name, length: text.length, sha256: digest(text) });
  };

  // A long conversation, written at once as a new one.
  const longId = chat.ensureActive();
  chat.setMessages(longMessages(LONG));
  record("long conversation started");
  deps.clock.advance(AUTOSAVE_DELAY_MS);
  record("its first save");

  // Three answers streamed at its end, piece by piece; the saves fall mid-stream.
  for (let answer = 0; answer < 3; answer++) {
    const prompt: ChatMessage = { id: `p-${answer}`, role: "user", content: `stream ${answer}` };
    const reply: ChatMessage = { id: `r-${answer}`, role: "assistant", content: "", pending: true };
    chat.setMessages((messages) => [...messages, prompt, reply]);
    let text = "";
    for (let piece = 0; piece < 40; piece++) {
      text += piece % 9 === 8 ? "\n\n" : `w${piece} ${awkward[piece % awkward.length]} `;
      const shown: ChatMessage = { ...reply, content: text, reasoning: piece > 3 ? "short thought" : undefined, reasoningMs: piece > 3 ? 120 : undefined };
      if (streamInPlace) chat.replaceMessage(shown);
      else chat.setMessages((messages) => messages.map((m) => (m.id === reply.id ? shown : m)));
      deps.clock.advance(answer === 1 ? 450 : 60);
      record(`answer ${answer} piece ${piece}`);
    }
    const done: ChatMessage = { ...reply, content: text, pending: false, route: { tier: "local", locationLabel: "your computer" }, ...(answer === 2 ? { cutOff: true } : {}) };
    if (streamInPlace) chat.replaceMessage(done);
    else chat.setMessages((messages) => messages.map((m) => (m.id === reply.id ? done : m)));
    deps.clock.advance(AUTOSAVE_DELAY_MS);
    record(`answer ${answer} ended`);
  }

  // Another conversation opened and added to; leaving it writes it at once.
  deps.clock.advance(60_000);
  chat.select("plain");
  record("earlier conversation opened");
  chat.setMessages((messages) => [...messages, { id: "plain-more", role: "user", content: "One more" }]);
  chat.select(longId);
  record("back to the long one");
  deps.clock.advance(AUTOSAVE_DELAY_MS);
  record("its save after opening");

  // An answer that ended after its chat was left, the agent's chats, removal.
  chat.startNew();
  chat.updateStored("reordered", (messages) => [...messages, { id: "late", role: "assistant", content: "Late answer", pending: false }]);
  record("an answer ended off screen");
  chat.setActiveAgent("agent-a");
  const agentChat = chat.ensureActive();
  chat.setMessages([{ id: "ag-q", role: "user", content: "  Agent   question\nwith a long first line that goes past the title's length  " }]);
  record("a new chat of an agent");
  deps.clock.advance(AUTOSAVE_DELAY_MS);
  chat.remove("old");
  record("a conversation removed");
  chat.agentDeleted("agent-a");
  record("the agent deleted");
  chat.setActiveAgent(null);
  chat.select(agentChat);
  chat.setMessages((messages) => [...messages, { id: "ag-a", role: "assistant", content: "Answered later", pending: false }]);
  deps.clock.advance(AUTOSAVE_DELAY_MS);
  record("the handed-over chat answered");

  // A storage that no longer takes the whole list: the oldest make room.
  chat.select(longId);
  const full = storage.data.get(CONVERSATIONS_KEY)!.length;
  storage.quota = full - 200;
  chat.setMessages((messages) => [...messages, { id: "last", role: "user", content: "x".repeat(500) }]);
  deps.clock.advance(AUTOSAVE_DELAY_MS);
  record("a save that did not fit whole");
  chat.setMessages((messages) => [...messages, { id: "too-big", role: "user", content: "y".repeat(full) }]);
  deps.clock.advance(AUTOSAVE_DELAY_MS);
  record("a save that did not fit at all");

  return { steps, final: storage.data.get(CONVERSATIONS_KEY) ?? "" };
}

describe("the stored conversations", () => {
  it("are written byte for byte as the stored fixtures hold them, a long conversation included", async () => {
    const { steps, final } = day();
    expect(JSON.parse(final)[0].messages.length).toBeGreaterThan(LONG);
    await expect(final).toMatchFileSnapshot("./fixtures/long-conversation.stored.json");
    await expect(JSON.stringify(steps, null, 2) + "\n").toMatchFileSnapshot("./fixtures/long-conversation.steps.json");
  });

  it("are the same when the answers are written into the open conversation in place", () => {
    expect(day(true)).toEqual(day(false));
  });
});
