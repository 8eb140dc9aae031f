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

export interface ConversationStore {
  /** Newest first; [] when nothing readable is stored. */
  list(): Conversation[];
  get(id: string): Conversation | undefined;
  /** Stores one conversation first; when storage is full keeps half the list, else gives up. */
  save(conversation: Conversation): void;
  remove(id: string): void;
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

  function write(items: Conversation[]): boolean {
    if (!storage) return false;
    try {
      storage.setItem(CONVERSATIONS_KEY, JSON.stringify(items));
      return true;
    } catch {
      return false;
    }
  }

  return {
    list,
    get: (id) => list().find((c) => c.id === id),
    save(conversation) {
      const items = [conversation, ...list().filter((c) => c.id !== conversation.id)].slice(
        0,
        MAX_CONVERSATIONS,
      );
      if (write(items)) return;
      write(items.slice(0, Math.ceil(items.length / 2)));
    },
    remove(id) {
      write(list().filter((c) => c.id !== id));
    },
  };
}
