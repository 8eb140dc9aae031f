import { describe, expect, it } from "vitest";
import { fakeDeps } from "../testing/fakeDeps";
import type { ChatMessage } from "../domain";
import { AgentConversations, AUTOSAVE_DELAY_MS, AUTOSAVE_MAX_WAIT_MS } from "./agentConversations";
import { createConversationStore } from "./conversationStore";

const user = (content: string, id = "u-" + content): ChatMessage => ({ id, role: "user", content });
const answer = (content: string, pending = false): ChatMessage => ({
  id: "a-" + content,
  role: "assistant",
  content,
  pending,
});

function setup(agent: string | null = null) {
  const deps = fakeDeps();
  const store = createConversationStore(deps.storage);
  const chat = new AgentConversations(store, deps, agent);
  return { deps, store, chat, clock: deps.clock };
}

/** Starts a chat with one exchange and lets it save. */
function converse(s: ReturnType<typeof setup>, prompt: string): string {
  const id = s.chat.ensureActive();
  s.chat.setMessages([user(prompt), answer("ok")]);
  s.clock.advance(AUTOSAVE_DELAY_MS);
  return id;
}

describe("AgentConversations autosave", () => {
  it("stores a new conversation as soon as it has messages, then 400 ms after the last change", () => {
    const s = setup("agent-a");
    const id = s.chat.ensureActive();
    expect(s.store.list()).toEqual([]);
    const created = s.clock.now();
    s.chat.setMessages([user("  What is\nthe weather  "), answer("", true)]);
    expect(s.store.list()).toEqual([
      {
        id,
        title: "What is the weather",
        createdAt: created,
        updatedAt: created,
        messages: [user("  What is\nthe weather  "), answer("", true)],
        agentId: "agent-a",
      },
    ]);
    expect(s.chat.getSnapshot().conversations.map((c) => c.id)).toEqual([id]);

    s.clock.advance(AUTOSAVE_DELAY_MS - 1);
    s.chat.setMessages((prev) => [prev[0], answer("Sunny", true)]);
    s.clock.advance(AUTOSAVE_DELAY_MS - 1);
    expect(s.store.get(id)?.messages[1]).toEqual(answer("", true));
    s.clock.advance(1);
    expect(s.store.get(id)?.messages[1]).toEqual(answer("Sunny", true));

    // Later saves keep the title and creation time.
    s.clock.advance(5000);
    s.chat.setMessages((prev) => [user("something else"), ...prev.slice(1)]);
    s.clock.advance(AUTOSAVE_DELAY_MS);
    expect(s.store.get(id)).toMatchObject({
      title: "What is the weather",
      createdAt: created,
      updatedAt: s.clock.now(),
    });
  });

  it("while the messages keep changing, saves at least every 2 s", () => {
    const s = setup();
    const id = s.chat.ensureActive();
    s.chat.setMessages([user("tell a story"), answer("", true)]);
    const savedAt = [s.clock.now()];
    const shown: { at: number; text: string }[] = [];
    // A piece every 300 ms for 9 s: never 400 ms of quiet.
    for (let piece = 1; piece <= 30; piece++) {
      s.clock.advance(300);
      const text = (shown.at(-1)?.text ?? "") + `${piece} `;
      shown.push({ at: s.clock.now(), text });
      s.chat.setMessages((prev) => [prev[0], answer(text, true)]);
      const stored = s.store.get(id)!;
      if (savedAt.at(-1) !== stored.updatedAt) savedAt.push(stored.updatedAt);
      // What is stored is never more than 2 s behind what was shown.
      const due = shown.filter((p) => p.at <= s.clock.now() - AUTOSAVE_MAX_WAIT_MS).at(-1)?.text ?? "";
      expect(stored.messages[1].content.startsWith(due)).toBe(true);
    }
    const gaps = savedAt.slice(1).map((t, i) => t - savedAt[i]);
    expect(gaps).toHaveLength(4);
    for (const gap of gaps) expect(gap).toBeLessThanOrEqual(AUTOSAVE_MAX_WAIT_MS);
    const text = shown.at(-1)!.text;
    // Quiet again: the last change is saved 400 ms later, and nothing more is pending.
    s.clock.advance(AUTOSAVE_DELAY_MS);
    expect(s.store.get(id)?.messages[1].content).toBe(text);
    expect(s.clock.pendingCount).toBe(0);
  });

  it.each([
    ["no active conversation", (c: AgentConversations) => c.setMessages([user("hi")])],
    ["an active conversation without messages", (c: AgentConversations) => (c.ensureActive(), c.setMessages([]))],
  ])("does not save with %s", (_n, act) => {
    const s = setup();
    act(s.chat);
    s.clock.advance(10_000);
    expect(s.store.list()).toEqual([]);
    expect(s.clock.pendingCount).toBe(0);
  });

  it.each([
    ["starting a new chat", (c: AgentConversations) => c.startNew()],
    ["switching agent", (c: AgentConversations) => c.setActiveAgent("other")],
    ["an explicit flush (page hidden)", (c: AgentConversations) => c.flush()],
  ])("writes a pending save at once on %s", (_n, act) => {
    const s = setup();
    const id = s.chat.ensureActive();
    s.chat.setMessages([user("typed just now")]);
    act(s.chat);
    expect(s.store.get(id)?.messages).toEqual([user("typed just now")]);
    expect(s.clock.pendingCount).toBe(0);
  });

  it("writes a pending save before opening another conversation", () => {
    const s = setup();
    const first = converse(s, "first");
    s.chat.startNew();
    s.chat.ensureActive();
    s.chat.setMessages([user("second, unsaved")]);
    s.chat.select(first);
    expect(s.store.list().map((c) => c.title).sort()).toEqual(["first", "second, unsaved"]);
    expect(s.chat.getSnapshot()).toMatchObject({ activeId: first, messages: [user("first"), answer("ok")] });
  });

  it("a title without a user message is empty, then taken from a later save", () => {
    const s = setup();
    const id = s.chat.ensureActive();
    s.chat.setMessages([answer("hello")]);
    s.clock.advance(AUTOSAVE_DELAY_MS);
    expect(s.store.get(id)?.title).toBe("");
    s.chat.setMessages([answer("hello"), user("now a question")]);
    s.clock.advance(AUTOSAVE_DELAY_MS);
    expect(s.store.get(id)?.title).toBe("now a question");
  });
});

describe("AgentConversations on a full storage", () => {
  /** Stored conversations old-0 (newest) to old-4, each holding `size` characters. */
  function full(size: number) {
    const s = setup();
    const olds = Array.from({ length: 5 }, (_, i) => ({
      id: `old-${i}`,
      title: `old ${i}`,
      createdAt: 100 - i,
      updatedAt: 100 - i,
      messages: [user("x".repeat(size), `m-${i}`)],
      agentId: null,
    }));
    s.deps.memory.data.set("veska.conversations.v1", JSON.stringify(olds));
    s.deps.memory.quota = JSON.stringify(olds).length + 50;
    return { ...s, chat: new AgentConversations(s.store, s.deps, null) };
  }

  it("tells how many older conversations made room, adds up later ones, and forgets once dismissed", () => {
    const s = full(1000);
    s.chat.ensureActive();
    s.chat.setMessages([user("y".repeat(1500), "u"), answer("ok")]);
    s.clock.advance(AUTOSAVE_DELAY_MS);
    expect(s.store.list().map((c) => c.id).slice(1)).toEqual(["old-0", "old-1", "old-2"]);
    expect(s.chat.getSnapshot().notice).toEqual({ removed: 2, unsaved: false });
    expect(s.chat.getSnapshot().conversations).toHaveLength(4);

    s.chat.setMessages((prev) => [...prev, user("z".repeat(1000), "u2")]);
    s.clock.advance(AUTOSAVE_DELAY_MS);
    expect(s.chat.getSnapshot().notice).toEqual({ removed: 3, unsaved: false });
    s.chat.dismissNotice();
    expect(s.chat.getSnapshot().notice).toBeNull();
  });

  /** A chat whose open conversation alone is larger than the storage takes. */
  function unsaved() {
    const s = full(1000);
    const before = s.deps.memory.data.get("veska.conversations.v1");
    const id = s.chat.ensureActive();
    s.chat.setMessages([user("y".repeat(8000), "u"), answer("ok")]);
    s.clock.advance(AUTOSAVE_DELAY_MS);
    expect(s.deps.memory.data.get("veska.conversations.v1")).toBe(before);
    expect(s.chat.getSnapshot().notice).toEqual({ removed: 0, unsaved: true });
    return { ...s, id };
  }

  it("tells that the open conversation cannot be saved, keeping every other, until it fits", () => {
    const s = unsaved();
    s.deps.memory.quota = Infinity;
    s.chat.setMessages((prev) => [...prev, answer("more")]);
    s.clock.advance(AUTOSAVE_DELAY_MS);
    expect(s.store.list().map((c) => c.id)).toEqual([s.id, "old-0", "old-1", "old-2", "old-3", "old-4"]);
    expect(s.chat.getSnapshot().notice).toBeNull();
  });

  it("tells that a conversation cannot be saved only while it is open", () => {
    const s = unsaved();
    s.chat.startNew();
    expect(s.chat.getSnapshot().notice).toBeNull();
  });

  it("keeps an answer that ends after its chat was left, telling what made room", () => {
    const s = full(1000);
    s.chat.updateStored("old-4", (messages) => [...messages, { ...answer("ok"), content: "w".repeat(1000) }]);
    expect(s.store.get("old-4")?.messages.at(-1)?.content).toHaveLength(1000);
    expect(s.store.list().map((c) => c.id)).toEqual(["old-4", "old-0", "old-1", "old-2"]);
    expect(s.chat.getSnapshot().notice).toEqual({ removed: 1, unsaved: false });
    expect(s.chat.getSnapshot().conversations.map((c) => c.id)).toEqual(["old-4", "old-0", "old-1", "old-2"]);
  });
});

describe("AgentConversations per agent", () => {
  it("lists only the active agent's conversations; the default assistant's carry null", () => {
    const s = setup(null);
    const mine = converse(s, "default one");
    s.chat.setActiveAgent("a");
    const theirs = converse(s, "agent one");
    expect(s.store.get(mine)?.agentId).toBeNull();
    expect(s.store.get(theirs)?.agentId).toBe("a");
    expect(s.chat.getSnapshot().conversations.map((c) => c.id)).toEqual([theirs]);
    s.chat.setActiveAgent(null);
    expect(s.chat.getSnapshot().conversations.map((c) => c.id)).toEqual([mine]);
  });

  it("switching A to B and back reopens A's conversation", () => {
    const s = setup("A");
    const a = converse(s, "for A");
    s.chat.setActiveAgent("B");
    expect(s.chat.getSnapshot()).toMatchObject({ activeId: null, messages: [] });
    const b = converse(s, "for B");
    s.chat.setActiveAgent("A");
    expect(s.chat.getSnapshot()).toMatchObject({ activeId: a, messages: [user("for A"), answer("ok")] });
    s.chat.setActiveAgent("B");
    expect(s.chat.getSnapshot().activeId).toBe(b);
  });

  it("a remembered conversation deleted meanwhile opens an empty chat", () => {
    const s = setup("A");
    const a = converse(s, "for A");
    s.chat.setActiveAgent("B");
    s.chat.remove(a);
    s.chat.setActiveAgent("A");
    expect(s.chat.getSnapshot()).toMatchObject({ activeId: null, messages: [] });
  });

  it("gives a deleted agent's conversations, the open one too, to the default assistant", () => {
    const s = setup(null);
    const mine = converse(s, "default one");
    s.chat.setActiveAgent("gone");
    const older = converse(s, "older of the agent");
    s.chat.startNew();
    s.chat.setActiveAgent("kept");
    const kept = converse(s, "another agent's");
    s.chat.setActiveAgent("gone");
    s.chat.select(older);
    s.chat.setMessages((prev) => [...prev, user("still typing")]);

    s.chat.agentDeleted("gone");
    expect(s.store.list().map((c) => [c.id, c.agentId])).toEqual([
      [kept, "kept"],
      [older, null],
      [mine, null],
    ]);
    // The page follows with the default assistant: the open conversation stays, now listed there.
    s.chat.setActiveAgent(null);
    expect(s.chat.getSnapshot()).toMatchObject({ activeId: older, conversations: [{ id: older }, { id: mine }] });
    s.clock.advance(AUTOSAVE_DELAY_MS);
    expect(s.store.get(older)).toMatchObject({ agentId: null, messages: [user("older of the agent"), answer("ok"), user("still typing")] });
  });

  it("setting the agent it already serves changes nothing", () => {
    const s = setup("A");
    const a = converse(s, "x");
    s.chat.setActiveAgent("A");
    expect(s.chat.getSnapshot().activeId).toBe(a);
  });

  it("select opens a stored conversation; an unknown id changes nothing", () => {
    const s = setup();
    const first = converse(s, "first");
    s.chat.startNew();
    const before = s.chat.getSnapshot();
    s.chat.select("no-such-id");
    expect(s.chat.getSnapshot()).toBe(before);
    s.chat.select(first);
    expect(s.chat.getSnapshot().activeId).toBe(first);
  });

  it("removing the active conversation empties the chat and a pending save cannot bring it back", () => {
    const s = setup();
    const id = converse(s, "doomed");
    s.chat.setMessages((prev) => [...prev, user("more")]);
    s.chat.remove(id);
    s.clock.advance(10_000);
    expect(s.store.list()).toEqual([]);
    expect(s.chat.getSnapshot()).toMatchObject({ activeId: null, messages: [], conversations: [] });
  });

  it("ensureActive keeps the active id and makes one when none", () => {
    const s = setup();
    const id = s.chat.ensureActive();
    expect(id).toMatch(/^[0-9a-f-]{36}$/);
    expect(s.chat.ensureActive()).toBe(id);
    expect(s.store.list()).toEqual([]);
  });

  it("tells the leave listeners of every conversation the chat leaves or deletes", () => {
    const s = setup("A");
    const left: [string, boolean][] = [];
    const off = s.chat.onLeave((id, deleted) => left.push([id, deleted]));
    const first = converse(s, "first");
    s.chat.startNew();
    const second = converse(s, "second");
    s.chat.select(first);
    s.chat.select(first);
    s.chat.setActiveAgent("B");
    s.chat.remove(second);
    s.chat.setActiveAgent("A");
    s.chat.remove(first);
    off();
    s.chat.startNew();
    expect(left).toEqual([
      [first, false],
      [second, false],
      [first, false],
      [second, true],
      [first, true],
    ]);
  });

  it("notifies subscribers with a new snapshot on every change", () => {
    const s = setup();
    let calls = 0;
    const off = s.chat.subscribe(() => calls++);
    const before = s.chat.getSnapshot();
    s.chat.ensureActive();
    s.chat.setMessages([user("a")]);
    expect(calls).toBe(2);
    expect(s.chat.getSnapshot()).not.toBe(before);
    off();
    s.chat.startNew();
    expect(calls).toBe(2);
  });
});

describe("AgentConversations.replaceMessage", () => {
  it("writes a streamed answer in place: the list is copied once, only that message's followers are told", () => {
    const s = setup();
    const id = s.chat.ensureActive();
    const handedIn = [user("q"), answer("", true)];
    s.chat.setMessages(handedIn);
    const told: string[] = [];
    s.chat.subscribeMessage("u-q", () => told.push("prompt"));
    const stop = s.chat.subscribeMessage("a-", () => told.push("answer"));
    let published = 0;
    s.chat.subscribe(() => published++);

    expect(s.chat.replaceMessage({ ...answer("", true), content: "Par" })).toBe(true);
    const live = s.chat.getSnapshot().messages;
    // The array handed in is left as it was; the chat's own copy is written from then on.
    expect(handedIn[1].content).toBe("");
    for (const text of ["Paris", "Paris is", "Paris is big."]) s.chat.replaceMessage({ ...answer("", true), content: text });
    expect(s.chat.getSnapshot().messages).toBe(live);
    expect(live.map((m) => m.content)).toEqual(["q", "Paris is big."]);
    expect(told).toEqual(["answer", "answer", "answer", "answer"]);
    expect(published).toBe(4);
    stop();
    s.chat.replaceMessage({ ...answer("", true), content: "Paris is big!" });
    expect(told).toHaveLength(4);

    // Saved as usual, and a later replacement leaves the stored copy alone.
    s.clock.advance(AUTOSAVE_DELAY_MS);
    expect(s.store.get(id)?.messages[1].content).toBe("Paris is big!");
    s.chat.replaceMessage({ ...answer("", true), content: "changed" });
    expect(s.store.get(id)?.messages[1].content).toBe("Paris is big!");
    expect(s.chat.replaceMessage({ id: "elsewhere", role: "assistant", content: "" })).toBe(false);
  });

  it("leaves a stored conversation's list alone when its opened copy is written", () => {
    const s = setup();
    const id = converse(s, "hello");
    s.chat.startNew();
    s.chat.select(id);
    const stored = s.store.get(id)!.messages;
    s.chat.replaceMessage({ ...answer("ok"), content: "changed" });
    expect(stored[1].content).toBe("ok");
    expect(s.chat.getSnapshot().messages[1].content).toBe("changed");
  });
});
