import { describe, expect, it } from "vitest";
import { MemoryStorage } from "../testing/fakeDeps";
import type { Conversation } from "../domain";
import {
  CONVERSATIONS_KEY,
  conversationTitle,
  createConversationStore,
} from "./conversationStore";

const conv = (id: string, updatedAt: number, agentId: string | null = null): Conversation => ({
  id,
  title: `t${id}`,
  createdAt: updatedAt,
  updatedAt,
  messages: [{ id: `m${id}`, role: "user", content: "hi" }],
  agentId,
});

function seeded(items: Conversation[]) {
  const storage = new MemoryStorage();
  storage.data.set(CONVERSATIONS_KEY, JSON.stringify(items));
  return { storage, store: createConversationStore(storage) };
}

describe("conversationTitle", () => {
  const sixty = "Plan a trip\nto the   coast with\tfriends, and pack light too!!";
  it.each([
    ["short text, trimmed", "  Hello there \n", "Hello there"],
    ["white space runs collapse", "a \n\n b\t\tc", "a b c"],
    ["exactly 42 stays whole", "x".repeat(42), "x".repeat(42)],
    ["43 is cut to 42 and …", "x".repeat(43), "x".repeat(42) + "…"],
    ["60 with line breaks", sixty, sixty.replace(/\s+/g, " ").slice(0, 42) + "…"],
    ["empty", "   ", ""],
  ])("%s", (_n, text, title) => {
    expect(conversationTitle(text)).toBe(title);
    expect(conversationTitle(text).length).toBeLessThanOrEqual(43);
  });
});

describe("ConversationStore.list", () => {
  it.each([
    ["missing key", null],
    ["invalid JSON", "{oops"],
    ["an object, not an array", '{"id":"a"}'],
    ["a number", "42"],
  ])("reads %s as []", (_n, value) => {
    const storage = new MemoryStorage();
    if (value !== null) storage.data.set(CONVERSATIONS_KEY, value);
    expect(createConversationStore(storage).list()).toEqual([]);
  });

  it("reads unreachable or absent storage as []", () => {
    const storage = new MemoryStorage();
    storage.failReads = true;
    expect(createConversationStore(storage).list()).toEqual([]);
    expect(createConversationStore(null).list()).toEqual([]);
  });

  it("sorts newest first and skips entries the chat cannot show", () => {
    const storage = new MemoryStorage();
    storage.data.set(
      CONVERSATIONS_KEY,
      JSON.stringify([conv("old", 1), null, 7, { id: "no-messages" }, conv("new", 3), conv("mid", 2)]),
    );
    expect(createConversationStore(storage).list().map((c) => c.id)).toEqual(["new", "mid", "old"]);
  });
});

describe("ConversationStore.save", () => {
  it("puts the record first, replacing one with the same id", () => {
    const { store } = seeded([conv("a", 3), conv("b", 2)]);
    store.save({ ...conv("b", 1), title: "changed" });
    expect(store.list().map((c) => [c.id, c.title])).toEqual([["a", "ta"], ["b", "changed"]]);
    expect(store.get("b")?.title).toBe("changed");
    expect(store.get("zzz")).toBeUndefined();
  });

  it("keeps 100: a 101st pushes out the one updated longest ago", () => {
    const { store, storage } = seeded(Array.from({ length: 100 }, (_, i) => conv(`c${i}`, 1000 + i)));
    store.save(conv("newest", 5000));
    const stored = JSON.parse(storage.data.get(CONVERSATIONS_KEY)!) as Conversation[];
    expect(stored).toHaveLength(100);
    expect(stored[0].id).toBe("newest");
    expect(stored.map((c) => c.id)).not.toContain("c0");
    expect(stored.map((c) => c.id)).toContain("c1");
  });

  describe("when storage is full", () => {
    // Ten stored conversations, c0 the newest, each of the same size.
    const ten = () => Array.from({ length: 10 }, (_, i) => conv(`c${i}`, 100 - i));
    const size = (items: Conversation[]) => JSON.stringify(items).length;
    const storedIds = (storage: MemoryStorage) =>
      (JSON.parse(storage.data.get(CONVERSATIONS_KEY)!) as Conversation[]).map((c) => c.id);

    it.each([
      // room: how many of the others fit beside the new one
      ["one too many", 9, 1],
      ["three too many", 7, 3],
      ["all but the newest other", 1, 9],
    ])("removes only the least recently updated that make room (%s)", (_n, room, removed) => {
      const { store, storage } = seeded(ten());
      const saved = conv("new", 500);
      storage.quota = size([saved, ...ten().slice(0, room)]);
      expect(store.save(saved)).toEqual({ saved: true, removed });
      expect(storedIds(storage)).toEqual(["new", ...ten().slice(0, room).map((c) => c.id)]);
    });

    it("never removes the conversation being saved, even when it is the oldest", () => {
      const { store, storage } = seeded(ten());
      const resaved = { ...conv("c9", 1), title: "grown" };
      storage.quota = size([resaved, ...ten().slice(0, 4)]);
      expect(store.save(resaved)).toEqual({ saved: true, removed: 5 });
      expect(storedIds(storage)).toEqual(["c9", "c0", "c1", "c2", "c3"]);
      expect(store.get("c9")?.title).toBe("grown");
    });

    it("leaves the stored list as it was when the conversation alone does not fit", () => {
      const { store, storage } = seeded(ten());
      const before = storage.data.get(CONVERSATIONS_KEY);
      const huge = { ...conv("huge", 500), messages: [{ id: "m", role: "user" as const, content: "x".repeat(2000) }] };
      storage.quota = size([huge]) - 1;
      expect(store.save(huge)).toEqual({ saved: false, removed: 0 });
      expect(storage.data.get(CONVERSATIONS_KEY)).toBe(before);
    });

    it("counts the conversation pushed out by the limit of 100 as removed", () => {
      const hundred = Array.from({ length: 100 }, (_, i) => conv(`c${i}`, 1000 - i));
      const { store, storage } = seeded(hundred);
      expect(store.save(conv("new", 5000))).toEqual({ saved: true, removed: 1 });
      // Of the 100 others, one is past the limit and two more do not fit.
      storage.quota = size([conv("newer", 6000), conv("new", 5000), ...hundred.slice(0, 96)]);
      expect(store.save(conv("newer", 6000))).toEqual({ saved: true, removed: 3 });
      expect(storedIds(storage)).toEqual(["newer", "new", ...hundred.slice(0, 96).map((c) => c.id)]);
    });

    it("reports a storage that cannot be reached as not saved", () => {
      expect(createConversationStore(null).save(conv("a", 1))).toEqual({ saved: false, removed: 0 });
    });
  });

  it("replaces a value that is not an array", () => {
    const storage = new MemoryStorage();
    storage.data.set(CONVERSATIONS_KEY, '"junk"');
    createConversationStore(storage).save(conv("a", 1));
    expect(createConversationStore(storage).list().map((c) => c.id)).toEqual(["a"]);
  });

  it("stores a user message with three members and leaves out absent ones", () => {
    const storage = new MemoryStorage();
    createConversationStore(storage).save({
      ...conv("a", 1),
      messages: [
        { id: "u", role: "user", content: "hi" },
        { id: "r", role: "assistant", content: "yo", pending: false, reasoning: undefined },
      ],
    });
    const text = storage.data.get(CONVERSATIONS_KEY)!;
    expect(text).toBe(
      '[{"id":"a","title":"ta","createdAt":1,"updatedAt":1,"messages":[' +
        '{"id":"u","role":"user","content":"hi"},{"id":"r","role":"assistant","content":"yo","pending":false}' +
        '],"agentId":null}]',
    );
  });
});

describe("ConversationStore.remove", () => {
  it("drops the conversation; a failing write is ignored", () => {
    const { store, storage } = seeded([conv("a", 2), conv("b", 1)]);
    store.remove("a");
    expect(store.list().map((c) => c.id)).toEqual(["b"]);
    storage.quota = 0;
    expect(() => store.remove("b")).not.toThrow();
    expect(store.list().map((c) => c.id)).toEqual(["b"]);
  });
});

describe("ConversationStore kept in memory", () => {
  it("reads and parses the stored list once, and writes what it keeps", () => {
    const { store, storage } = seeded([conv("a", 3), conv("b", 2), conv("c", 1)]);
    store.list();
    for (let i = 0; i < 20; i++) store.save({ ...conv("b", 10 + i), title: `edit ${i}` });
    store.remove("c");
    expect(store.get("a")?.title).toBe("ta");
    expect(store.rewrite((c) => (c.id === "a" ? { ...c, agentId: "x" } : c))).toBe(true);
    expect(storage.reads.get(CONVERSATIONS_KEY)).toBe(1);
    // What it keeps is what another reader of the storage finds.
    expect(createConversationStore(storage).list()).toEqual(store.list());
    expect(store.list().map((c) => [c.id, c.title, c.agentId])).toEqual([["b", "edit 19", null], ["a", "ta", "x"]]);
  });

  it("keeps what storage holds when a write is refused", () => {
    const { store, storage } = seeded([conv("a", 3), conv("b", 2)]);
    storage.quota = 0;
    expect(store.save(conv("c", 9))).toEqual({ saved: false, removed: 0 });
    store.remove("a");
    expect(store.rewrite((c) => ({ ...c, title: "x" }))).toBe(false);
    expect(store.list().map((c) => [c.id, c.title])).toEqual([["a", "ta"], ["b", "tb"]]);
  });

  it.each([
    ["the key changed", (s: MemoryStorage) => s.data.set(CONVERSATIONS_KEY, JSON.stringify([conv("other", 7)])), ["other"]],
    ["the key removed", (s: MemoryStorage) => s.data.delete(CONVERSATIONS_KEY), []],
    ["everything cleared", (s: MemoryStorage) => s.data.clear(), []],
  ])("reads again after another writer changed it (%s)", (_n, change, ids) => {
    const { store, storage } = seeded([conv("a", 3)]);
    expect(store.list().map((c) => c.id)).toEqual(["a"]);
    storage.data.set("another.key", "x");
    expect(store.list().map((c) => c.id)).toEqual(["a"]);
    expect(storage.reads.get(CONVERSATIONS_KEY)).toBe(1);
    change(storage);
    expect(store.list().map((c) => c.id)).toEqual(ids);
    store.save(conv("new", 9));
    expect(JSON.parse(storage.data.get(CONVERSATIONS_KEY)!).map((c: Conversation) => c.id)).toEqual(["new", ...ids]);
  });
});
