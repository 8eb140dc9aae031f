// Separates a leading "<think>" block from the answer text.

export interface ReasoningSplit {
  reasoning: string;
  answer: string;
  closed: boolean;
}

const OPEN = "<think>";
const CLOSE = "</think>";

export function splitThinking(text: string): ReasoningSplit {
  if (!text.startsWith(OPEN)) return { reasoning: "", answer: text, closed: false };
  const end = text.indexOf(CLOSE);
  if (end === -1) return { reasoning: text.slice(OPEN.length).trim(), answer: "", closed: false };
  return {
    reasoning: text.slice(OPEN.length, end).trim(),
    answer: text.slice(end + CLOSE.length).replace(/^\s+/, ""),
    closed: true,
  };
}

/**
 * Follows, piece by piece, what `splitThinking` of the text so far would say
 * (whether the leading think block has closed, whether the answer part has
 * begun) while reading only the new piece and the few characters before it.
 */
export class ThinkingWatch {
  /** The text's first characters, until it is known whether a think block leads. */
  private head = "";
  private leads: boolean | undefined;
  /** The last characters, where a closing tag may have begun. */
  private tail = "";
  private closed = false;
  /** The answer part of the text so far is not empty. */
  answering = false;

  /** True when the text closes its think block with this piece. */
  add(piece: string): boolean {
    if (piece === "") return false;
    if (this.leads === undefined) {
      this.head += piece.slice(0, OPEN.length);
      if (this.head.length < OPEN.length && OPEN.startsWith(this.head)) {
        // Too short to be a think block yet, so all of it counts as answer.
        this.tail = this.head;
        this.answering = true;
        return false;
      }
      this.leads = this.head.startsWith(OPEN);
      this.answering = !this.leads;
    }
    if (!this.leads) return false;
    if (this.closed) {
      this.answering ||= /\S/.test(piece);
      return false;
    }
    const text = this.tail + piece;
    const end = text.indexOf(CLOSE);
    this.tail = text.slice(-(CLOSE.length - 1));
    if (end === -1) return false;
    this.closed = true;
    this.answering = /\S/.test(text.slice(end + CLOSE.length));
    return true;
  }
}
