// All chats live as one JSON array under one local-storage key, newest first.
import { fallBackTo } from "../base";
import type { KeyValueStorage } from "../config";
import type { Conversation } from "../domain";

export const CONVERSATIONS_KEY = "veska.conversations.v1";
export const MAX_CONVERSATIONS = 100;
const TITLE_LENGTH = 42;

/** A one-line title: white space collapsed, at most 42 characters and "…". */
export function conversationTitle(text: string): string {
  const line = text.trim().replace(/\s+/g, " ");
  return line.length > TITLE_LENGTH ? line.slice(0, TITLE_LENGTH) + "…" : line;
}

/** What a save did: whether the conversation is stored, and how many others made room for it. */
export interface SaveResult {
  saved: boolean;
  /** Conversations removed from storage, the least recently updated ones. */
  removed: number;
}

export interface ConversationStore {
  /** Newest first; [] when nothing readable is stored. */
  list(): Conversation[];
  get(id: string): Conversation | undefined;
  /**
   * Stores one conversation first. When the list does not fit, the fewest least
   * recently updated others are removed so that it does; when the conversation
   * alone does not fit, storage is left as it was.
   */
  save(conversation: Conversation): SaveResult;
  remove(id: string): void;
  /**
   * Passes every stored conversation through `change` and writes the list in
   * one go when any changed; when it does not fit, storage is left as it was
   * and the answer is false.
   */
  rewrite(change: (conversation: Conversation) => Conversation): boolean;
}

// Guards the chat against entries it cannot show (a hand-edited or damaged value).
function isConversation(value: unknown): value is Conversation {
  if (typeof value !== "object" || value === null) return false;
  const c = value as Partial<Conversation>;
  return typeof c.id === "string" && Array.isArray(c.messages);
}

const newestFirst = (a: Conversation, b: Conversation) => (Number(b.updatedAt) || 0) - (Number(a.updatedAt) || 0);

/**
 * The JSON text of records and messages, each written once: records and
 * messages are never changed in place (a change makes a new object), so the
 * text of an object stays its text. The result is exactly what
 * `JSON.stringify` writes for the same value.
 */
class JsonTexts {
  private readonly texts = new WeakMap<object, string>();

  /** The text of a list of records, as `JSON.stringify` of the array writes it. */
  list(records: readonly Conversation[]): string {
    return `[${records.map((r) => this.record(r)).join(",")}]`;
  }

  record(record: Conversation): string {
    let text = this.texts.get(record);
    if (text !== undefined) return text;
    const members: string[] = [];
    for (const key of Object.keys(record)) {
      const value = (record as unknown as Record<string, unknown>)[key];
      const member =
        key === "messages" && Array.isArray(value)
          ? `[${value.map((m: unknown) => this.message(m)).join(",")}]`
          : JSON.stringify(value);
      // A member without a value is left out, as JSON.stringify leaves it out.
      if (member !== undefined) members.push(`${JSON.stringify(key)}:${member}`);
    }
    text = `{${members.join(",")}}`;
    this.texts.set(record, text);
    return text;
  }

  private message(message: unknown): string {
    if (typeof message !== "object" || message === null) return JSON.stringify(message) ?? "null";
    let text = this.texts.get(message);
    if (text === undefined) {
      text = JSON.stringify(message) ?? "null";
      this.texts.set(message, text);
    }
    return text;
  }
}

/**
 * The store keeps the list it last read or wrote and works from it: the
 * stored value is read and parsed again only after another writer changed it
 * (the storage tells), or when the last read failed.
 */
export function createConversationStore(storage: KeyValueStorage | null): ConversationStore {
  const json = new JsonTexts();
  /** The stored list, newest first, as this store last read or wrote it; null when it must be read. */
  let kept: Conversation[] | null = null;
  /** Set while this store writes: what changes then is its own write. */
  let writing = false;
  storage?.onOutsideChange?.((key) => {
    if (!writing && (key === null || key === CONVERSATIONS_KEY)) kept = null;
  });

  function read(): Conversation[] {
    let parsed: unknown;
    try {
      const text = storage?.getItem(CONVERSATIONS_KEY);
      if (text == null) return (kept = []);
      parsed = JSON.parse(text);
    } catch (failure) {
      return fallBackTo([], "unreadable stored conversations show as none; the next read tries again")(failure);
    }
    if (!Array.isArray(parsed)) return (kept = []);
    return (kept = parsed.filter(isConversation).sort(newestFirst));
  }

  function list(): Conversation[] {
    return kept ?? read();
  }

  /** Writes `records` in this order; the kept list follows what is stored. */
  function write(records: Conversation[]): boolean {
    if (!storage) return false;
    writing = true;
    try {
      storage.setItem(CONVERSATIONS_KEY, json.list(records));
    } catch (failure) {
      return fallBackTo(false, "a refused write is the caller's to make room for or report")(failure);
    } finally {
      writing = false;
    }
    kept = [...records].sort(newestFirst);
    return true;
  }

  return {
    list,
    get: (id) => list().find((c) => c.id === id),
    save(conversation) {
      const others = list().filter((c) => c.id !== conversation.id);
      const kept = others.slice(0, MAX_CONVERSATIONS - 1);
      const overLimit = others.length - kept.length;
      const writeWith = (count: number) => write([conversation, ...kept.slice(0, count)]);
      if (writeWith(kept.length)) return { saved: true, removed: overLimit };
      // Full: find the most of the newest others that fit beside it. A refused
      // write leaves the stored value as it was, and the counts that fit only
      // grow, so the last write that succeeded is the one that stays.
      let fits = -1;
      let refused = kept.length;
      while (refused - fits > 1) {
        const count = (fits + refused) >> 1;
        if (writeWith(count)) fits = count;
        else refused = count;
      }
      if (fits < 0) return { saved: false, removed: 0 };
      return { saved: true, removed: overLimit + kept.length - fits };
    },
    remove(id) {
      write(list().filter((c) => c.id !== id));
    },
    rewrite(change) {
      const before = list();
      const after = before.map(change);
      return after.every((c, i) => c === before[i]) || write(after);
    },
  };
}
