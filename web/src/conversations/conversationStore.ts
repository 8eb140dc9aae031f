// All chats live as one JSON array under one local-storage key, newest first.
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

export function createConversationStore(storage: KeyValueStorage | null): ConversationStore {
  function list(): Conversation[] {
    let parsed: unknown;
    try {
      const text = storage?.getItem(CONVERSATIONS_KEY);
      if (text == null) return [];
      parsed = JSON.parse(text);
    } catch {
      return [];
    }
    if (!Array.isArray(parsed)) return [];
    return parsed
      .filter(isConversation)
      .sort((a, b) => (Number(b.updatedAt) || 0) - (Number(a.updatedAt) || 0));
  }

  function write(text: string): boolean {
    if (!storage) return false;
    try {
      storage.setItem(CONVERSATIONS_KEY, text);
      return true;
    } catch {
      return false;
    }
  }

  return {
    list,
    get: (id) => list().find((c) => c.id === id),
    save(conversation) {
      const others = list().filter((c) => c.id !== conversation.id);
      const kept = others.slice(0, MAX_CONVERSATIONS - 1);
      const overLimit = others.length - kept.length;
      // Each record is written out once; a list is the first ones joined.
      const texts = [conversation, ...kept].map((c) => JSON.stringify(c));
      const writeWith = (count: number) => write(`[${texts.slice(0, count + 1).join(",")}]`);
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
      write(JSON.stringify(list().filter((c) => c.id !== id)));
    },
    rewrite(change) {
      const before = list();
      const after = before.map(change);
      return after.every((c, i) => c === before[i]) || write(JSON.stringify(after));
    },
  };
}
