// The chat's live conversation state for the active agent, with a debounced
// autosave. Plain class so it can be driven in tests with a fake clock; the React
// side is `useAgentConversations`.
import type { Deps, TimerId } from "../config";
import type { ChatMessage, Conversation } from "../domain";
import { conversationTitle, type ConversationStore, type SaveResult } from "./conversationStore";

export const AUTOSAVE_DELAY_MS = 400;
/** While the messages keep changing (an answer streaming), a save still comes this often. */
export const AUTOSAVE_MAX_WAIT_MS = 2000;

export type AgentId = string | null;

/** What the chat tells the user about storage: nothing stored goes without a word. */
export interface StorageNotice {
  /** Conversations removed to make room since the user last dismissed the notice. */
  removed: number;
  /** The open conversation could not be stored (it does not fit on its own). */
  unsaved: boolean;
}

/** What the conversation list shows; unchanged while only the open conversation's messages change. */
export interface ConversationList {
  /** Stored conversations of the active agent, newest first. */
  conversations: Conversation[];
  activeId: string | null;
  /** Null while there is nothing to tell. */
  notice: StorageNotice | null;
}

export interface ConversationsSnapshot extends ConversationList {
  messages: ChatMessage[];
}

/** Told of a conversation the chat leaves (another opened, a new chat, another agent) or deletes. */
export type LeaveListener = (conversationId: string, deleted: boolean) => void;

export type MessagesUpdate = ChatMessage[] | ((previous: ChatMessage[]) => ChatMessage[]);

/** The time, timers and fresh ids the conversations use. */
type TimeAndIds = Pick<Deps, "now" | "randomUUID" | "setTimeout" | "clearTimeout">;

export class AgentConversations {
  private all: Conversation[];
  private activeId: string | null = null;
  private messages: ChatMessage[] = [];
  /**
   * Whether `messages` is this state's own array, which a replaced message is
   * written into in place; an array handed in (by `setMessages` or from
   * storage) is copied before the first such write.
   */
  private ownsMessages = false;
  /** Per message id, who follows that message alone. */
  private readonly messageListeners = new Map<string, Set<() => void>>();
  /** Told of every message replaced in place, whichever it is. */
  private readonly replacedListeners = new Set<() => void>();
  /** The agent whose conversations the chat works on (changed by `select` too). */
  private serving: AgentId;
  /** The agent the page has active; the list shows its conversations. */
  private agent: AgentId;
  /** Per agent, the conversation that was open when the chat left it. */
  private readonly remembered = new Map<AgentId, string>();
  private timer: TimerId | null = null;
  /** When the open conversation was last written; null before the first write. */
  private writtenAt: number | null = null;
  /** When it first changed after that write; null while nothing is unsaved. */
  private changedSince: number | null = null;
  /** Removed conversations the user has not yet dismissed the notice of. */
  private removedUntold = 0;
  /** Conversations whose latest save did not fit. */
  private readonly unsaved = new Set<string>();
  private snapshot: ConversationsSnapshot;
  /** The list part of the snapshot, and the stored list and agent it was made from. */
  private list: ConversationList;
  private listedAll: Conversation[];
  private listedAgent: AgentId;
  private readonly listeners = new Set<() => void>();
  private readonly leaveListeners = new Set<LeaveListener>();

  constructor(
    private readonly store: ConversationStore,
    private readonly timeAndIds: TimeAndIds,
    agent: AgentId,
  ) {
    this.agent = agent;
    this.serving = agent;
    this.all = store.list();
    this.listedAll = this.all;
    this.listedAgent = agent;
    this.list = { conversations: this.listed(), activeId: null, notice: null };
    this.snapshot = { ...this.list, messages: this.messages };
  }

  getSnapshot = (): ConversationsSnapshot => this.snapshot;

  /** The same object until the list or the open conversation changes (not on each message change). */
  getList = (): ConversationList => this.list;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  onLeave = (listener: LeaveListener): (() => void) => {
    this.leaveListeners.add(listener);
    return () => this.leaveListeners.delete(listener);
  };

  setMessages = (update: MessagesUpdate): void => {
    const next = typeof update === "function" ? update(this.messages) : update;
    // An update that changes nothing (an answer writing to a conversation no
    // longer open) must not restart the autosave of the one on screen.
    if (next === this.messages) return;
    this.showMessages(next);
    this.changed(true);
  };

  /**
   * Puts `message` in place of the open conversation's message of the same id
   * (a streamed answer, many times a second): the list is not copied, and of
   * the message followers only that message's are told, besides those that
   * follow every message. False when the open conversation has no such message.
   */
  replaceMessage = (message: ChatMessage): boolean => {
    let at = this.messages.length - 1;
    // The message changed is nearly always the last or close to it.
    while (at >= 0 && this.messages[at]?.id !== message.id) at--;
    if (at < 0) return false;
    if (this.messages[at] === message) return true;
    if (!this.ownsMessages) {
      this.messages = this.messages.slice();
      this.ownsMessages = true;
    }
    this.messages[at] = message;
    for (const listener of this.messageListeners.get(message.id) ?? []) listener();
    for (const listener of this.replacedListeners) listener();
    this.changed(true);
    return true;
  };

  /** Calls `listener` whenever the open conversation's message `id` is replaced. */
  subscribeMessage = (id: string, listener: () => void): (() => void) => {
    let listeners = this.messageListeners.get(id);
    if (!listeners) this.messageListeners.set(id, (listeners = new Set()));
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
      if (listeners.size === 0) this.messageListeners.delete(id);
    };
  };

  /** Calls `listener` whenever any message of the open conversation is replaced. */
  subscribeMessages = (listener: () => void): (() => void) => {
    this.replacedListeners.add(listener);
    return () => this.replacedListeners.delete(listener);
  };

  /** Follows the page's active agent, reopening what was open for it before. */
  setActiveAgent = (agent: AgentId): void => {
    const before = this.agent;
    this.agent = agent;
    if (this.serving === agent) {
      if (before !== agent) this.publish();
      return;
    }
    this.flush();
    const left = this.activeId;
    if (left !== null) this.remembered.set(this.serving, left);
    this.serving = agent;
    const id = this.remembered.get(agent);
    const kept = id === undefined ? undefined : this.store.get(id);
    if (kept && (kept.agentId ?? null) === agent) {
      this.activeId = kept.id;
      this.showMessages(kept.messages);
    } else {
      this.remembered.delete(agent);
      this.activeId = null;
      this.showMessages([]);
    }
    this.changed(true);
    this.left(left);
  };

  select = (id: string): void => {
    // The open conversation is newer on screen than in storage while an answer
    // streams; reloading it would put the older copy back.
    if (id === this.activeId) return;
    this.flush();
    const found = this.store.get(id);
    if (!found) return;
    const left = this.activeId;
    this.serving = found.agentId ?? null;
    this.activeId = found.id;
    this.showMessages(found.messages);
    this.changed(true);
    this.left(left);
  };

  startNew = (): void => {
    this.flush();
    const left = this.activeId;
    this.serving = this.agent;
    this.activeId = null;
    this.showMessages([]);
    this.changed(true);
    this.left(left);
  };

  remove = (id: string): void => {
    // A save still waiting for the removed conversation must not bring it back.
    if (id === this.activeId) this.cancelTimer();
    this.store.remove(id);
    this.unsaved.delete(id);
    for (const [agent, remembered] of this.remembered) {
      if (remembered === id) this.remembered.delete(agent);
    }
    this.all = this.store.list();
    if (id === this.activeId) {
      this.activeId = null;
      this.showMessages([]);
      this.changed(true);
    } else {
      this.changed(false);
    }
    for (const listener of this.leaveListeners) listener(id, true);
  };

  ensureActive = (): string => {
    if (this.activeId !== null) return this.activeId;
    const id = this.timeAndIds.randomUUID();
    this.serving = this.agent;
    this.activeId = id;
    this.changed(true);
    return id;
  };

  /** A stored conversation of any agent, as last read; null when there is none. */
  find = (id: string): Conversation | null => this.all.find((c) => c.id === id) ?? null;

  /** Changes the stored messages of a conversation that is not on screen (an answer ending there). */
  updateStored = (id: string, update: (messages: ChatMessage[]) => ChatMessage[]): void => {
    const stored = this.store.get(id);
    if (!stored) return;
    this.saved(id, this.store.save({ ...stored, messages: update(stored.messages), updatedAt: this.timeAndIds.now() }));
    this.publish();
  };

  /**
   * The agent is gone: its conversations belong to the default assistant from
   * now on, the open one included, so none is left where nothing lists it.
   */
  agentDeleted = (agentId: string): void => {
    this.store.rewrite((c) => (c.agentId === agentId ? { ...c, agentId: null } : c));
    this.remembered.delete(agentId);
    if (this.serving === agentId) this.serving = null;
    this.all = this.store.list();
    this.publish();
  };

  /** The user has read how many conversations were removed. */
  dismissNotice = (): void => {
    if (this.removedUntold === 0) return;
    this.removedUntold = 0;
    this.publish();
  };

  /** Writes a save that is still waiting for its delay at once. */
  flush = (): void => {
    if (this.timer === null) return;
    this.cancelTimer();
    this.saveActive();
  };

  /** Makes `messages`, an array handed in, the open conversation's. */
  private showMessages(messages: ChatMessage[]): void {
    this.messages = messages;
    this.ownsMessages = false;
  }

  /** Tells the leave listeners when `previous` is no longer the open conversation. */
  private left(previous: string | null): void {
    if (previous === null || previous === this.activeId) return;
    for (const listener of this.leaveListeners) listener(previous, false);
  }

  private cancelTimer(): void {
    if (this.timer === null) return;
    this.timeAndIds.clearTimeout(this.timer);
    this.timer = null;
  }

  private changed(conversationTouched: boolean): void {
    if (conversationTouched) this.scheduleSave();
    this.publish();
  }

  /**
   * Saves the open conversation 400 ms after its last change; while it keeps
   * changing (an answer streaming), 2 s after the last write at the latest, so
   * the stored copy is never more than 2 s behind. A conversation not yet
   * stored is written at once, so its prompt outlives a crash.
   */
  private scheduleSave(): void {
    this.cancelTimer();
    const id = this.activeId;
    if (id === null || this.messages.length === 0) {
      this.changedSince = null;
      return;
    }
    if (!this.unsaved.has(id) && !this.all.some((c) => c.id === id)) {
      this.writeActive();
      return;
    }
    const now = this.timeAndIds.now();
    this.changedSince ??= now;
    // After a quiet spell the first change still waits its 400 ms.
    const latest = Math.max((this.writtenAt ?? now) + AUTOSAVE_MAX_WAIT_MS, this.changedSince + AUTOSAVE_DELAY_MS);
    const wait = Math.min(AUTOSAVE_DELAY_MS, latest - now);
    this.timer = this.timeAndIds.setTimeout(() => {
      this.timer = null;
      this.saveActive();
    }, Math.max(0, wait));
  }

  private saveActive(): void {
    this.writeActive();
    this.publish();
  }

  private writeActive(): void {
    const id = this.activeId;
    if (id === null || this.messages.length === 0) return;
    this.writtenAt = this.timeAndIds.now();
    this.changedSince = null;
    const stored = this.store.get(id);
    const now = this.timeAndIds.now();
    // A damaged stored entry (not a message, content not text) gives no title.
    const first = this.messages.find((m) => m?.role === "user" && typeof m.content === "string");
    const firstPrompt = first?.content ?? "";
    const record: Conversation = {
      ...stored,
      id,
      title: stored?.title ? stored.title : conversationTitle(firstPrompt),
      createdAt: stored?.createdAt ?? now,
      updatedAt: now,
      // The stored record keeps the list as it is now, not as later replaced messages make it.
      messages: this.ownsMessages ? this.messages.slice() : this.messages,
      agentId: stored ? (stored.agentId ?? null) : this.serving,
    };
    this.saved(id, this.store.save(record));
  }

  /** Takes in what a save did, and the stored list as it now is. */
  private saved(id: string, result: SaveResult): void {
    if (result.saved) this.unsaved.delete(id);
    else this.unsaved.add(id);
    this.removedUntold += result.removed;
    this.all = this.store.list();
  }

  private notice(): StorageNotice | null {
    const unsaved = this.activeId !== null && this.unsaved.has(this.activeId);
    return this.removedUntold > 0 || unsaved ? { removed: this.removedUntold, unsaved } : null;
  }

  private listed(): Conversation[] {
    return this.all.filter((c) => (c.agentId ?? null) === this.agent);
  }

  private publish(): void {
    const listChanged = this.all !== this.listedAll || this.agent !== this.listedAgent;
    const notice = this.notice();
    const was = this.list.notice;
    const noticeChanged = notice?.removed !== was?.removed || notice?.unsaved !== was?.unsaved;
    if (listChanged || noticeChanged || this.activeId !== this.list.activeId) {
      this.listedAll = this.all;
      this.listedAgent = this.agent;
      this.list = {
        conversations: listChanged ? this.listed() : this.list.conversations,
        activeId: this.activeId,
        notice: noticeChanged ? notice : was,
      };
    }
    this.snapshot = { ...this.list, messages: this.messages };
    for (const listener of this.listeners) listener();
  }
}
