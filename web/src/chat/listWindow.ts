// Where each message of a long conversation stands in the scrolled list,
// from the heights drawn messages had and a guess for the others, so that
// only the messages in view (and a margin) need to be drawn.
import type { ChatMessage } from "../domain";

/** Space between messages and above the first and below the last (chat.css, `.vk-messages-column`). */
export const MESSAGE_GAP = 20;
export const LIST_PADDING = 24;

/**
 * A conversation of up to this many messages is drawn whole: finding in the
 * page and the keyboard reach all of it, and drawing it costs little.
 */
export const DRAWN_WHOLE = 40;

/** Drawn beyond the view on either side: a view's height, and at least this much. */
const MIN_MARGIN = 600;

/** At most this many measured heights are kept; beyond, the oldest go. */
const MAX_KEPT_HEIGHTS = 20_000;

/**
 * A first guess at a message's height before it has been drawn, from the
 * length of its text alone (every message of a long list is guessed once).
 */
export function guessHeight(message: ChatMessage | undefined): number {
  const length = typeof message?.content === "string" ? message.content.length : 0;
  if (message?.role === "user") return 52 + 26 * Math.floor(length / 70);
  return 48 + Math.round(length / 3) + (message?.route ? 30 : 0);
}

export interface Range {
  /** The first message drawn. */
  first: number;
  /** One past the last message drawn. */
  end: number;
}

export function sameRange(a: Range, b: Range): boolean {
  return a.first === b.first && a.end === b.end;
}

/** Where a position falls: which message, and how far below its top. */
export interface Anchor {
  id: string;
  offset: number;
}

export class ListWindow {
  /** Heights of messages as last drawn, by message id; kept across conversations. */
  private readonly measured = new Map<string, number>();
  private messages: readonly ChatMessage[] = [];
  private ids: string[] = [];
  /** tops[i]: the top of message i below the list's top padding; valid below `validTops`. */
  private tops: number[] = [0];
  private validTops = 0;

  /** Takes the list as it now is; only a different array is taken again (the answer says whether it was). */
  setMessages(messages: readonly ChatMessage[]): boolean {
    if (messages === this.messages) return false;
    this.messages = messages;
    this.ids = messages.map((m, i) => messageKey(m, i));
    this.tops = new Array<number>(messages.length + 1);
    this.tops[0] = 0;
    this.validTops = 0;
    return true;
  }

  get count(): number {
    return this.ids.length;
  }

  idAt(index: number): string {
    return this.ids[index];
  }

  indexOf(id: string): number {
    return this.ids.indexOf(id);
  }

  height(index: number): number {
    return this.measured.get(this.ids[index]) ?? guessHeight(this.messages[index]);
  }

  /** Takes a drawn height. */
  setHeight(id: string, height: number): void {
    if (this.measured.get(id) === height) return;
    this.measured.delete(id);
    this.measured.set(id, height);
    if (this.measured.size > MAX_KEPT_HEIGHTS) this.measured.delete(this.measured.keys().next().value!);
    const index = this.indexOf(id);
    if (index !== -1 && index < this.validTops) this.validTops = index;
  }

  /** The list was drawn at another width: heights of messages not drawn now are guesses again. */
  forgetHeightsExcept(drawn: Iterable<string>): void {
    const keep = new Map<string, number>();
    for (const id of drawn) {
      const height = this.measured.get(id);
      if (height !== undefined) keep.set(id, height);
    }
    this.measured.clear();
    for (const [id, height] of keep) this.measured.set(id, height);
    this.validTops = 0;
  }

  /** The top of message `index` (or the end of the list at `count`), below the top padding. */
  top(index: number): number {
    while (this.validTops < index) {
      const i = this.validTops;
      this.tops[i + 1] = this.tops[i] + this.height(i) + (i + 1 < this.count ? MESSAGE_GAP : 0);
      this.validTops++;
    }
    return this.tops[index];
  }

  /** The height of everything in the list, paddings included. */
  totalHeight(): number {
    return 2 * LIST_PADDING + this.top(this.count);
  }

  /** Space to leave above the first drawn message, padding included. */
  spaceAbove(range: Range): number {
    return LIST_PADDING + this.top(range.first);
  }

  /** Space to leave below the last drawn message, padding included. */
  spaceBelow(range: Range): number {
    if (range.end >= this.count) return LIST_PADDING;
    return LIST_PADDING + MESSAGE_GAP + this.top(this.count) - this.top(range.end);
  }

  /** The message at a scroll position (or the last), and how far below its top the position is. */
  anchorAt(scrollTop: number): Anchor | null {
    if (this.count === 0) return null;
    const index = this.indexAt(scrollTop - LIST_PADDING);
    return { id: this.ids[index], offset: scrollTop - LIST_PADDING - this.top(index) };
  }

  /** The scroll position that puts `anchor` where it was; null when its message is gone. */
  scrollTopFor(anchor: Anchor): number | null {
    const index = this.indexOf(anchor.id);
    return index === -1 ? null : LIST_PADDING + this.top(index) + anchor.offset;
  }

  /**
   * The messages to draw for a view of `viewHeight` at `scrollTop`, or at the
   * end of the list when `scrollTop` is null; all of a short list.
   */
  rangeFor(scrollTop: number | null, viewHeight: number): Range {
    const count = this.count;
    if (count <= DRAWN_WHOLE) return { first: 0, end: count };
    const margin = Math.max(MIN_MARGIN, viewHeight);
    const top = scrollTop ?? Math.max(0, this.totalHeight() - viewHeight);
    const first = this.indexAt(top - margin - LIST_PADDING);
    const end = Math.min(count, this.indexAt(top + viewHeight + margin - LIST_PADDING) + 1);
    return { first, end: scrollTop === null ? count : Math.max(end, first + 1) };
  }

  /** The message whose box (with the gap below it) holds position `y` below the top padding. */
  private indexAt(y: number): number {
    let low = 0;
    let high = this.count - 1;
    if (y <= 0) return 0;
    this.top(this.count);
    while (low < high) {
      const mid = (low + high + 1) >> 1;
      if (this.tops[mid] <= y) low = mid;
      else high = mid - 1;
    }
    return low;
  }
}

/** The key of a message in the list: its id, or its place for an entry without one. */
export function messageKey(message: ChatMessage | undefined, index: number): string {
  return typeof message?.id === "string" ? message.id : `#${index}`;
}
