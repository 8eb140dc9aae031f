// Text handling of the Telegram bridge: reasoning blocks and message slices.

export const MAX_MESSAGE_UNITS = 4000;

/** A finished reply without its leading "<think>" block; empty while the block never closes. */
export function stripThinking(text: string): string {
  if (!text.startsWith("<think>")) return text;
  const end = text.indexOf("</think>");
  return end === -1 ? "" : text.slice(end + "</think>".length).replace(/^\s+/, "");
}

function isHighSurrogate(unit: number): boolean {
  return unit >= 0xd800 && unit <= 0xdbff;
}

function isLowSurrogate(unit: number): boolean {
  return unit >= 0xdc00 && unit <= 0xdfff;
}

/**
 * Consecutive slices of at most `max` UTF-16 code units. A cut that would fall
 * inside a surrogate pair moves one unit back, so no slice carries half a character.
 */
export function sliceMessage(text: string, max = MAX_MESSAGE_UNITS): string[] {
  const slices: string[] = [];
  let start = 0;
  while (start < text.length) {
    let end = Math.min(start + max, text.length);
    if (
      end < text.length &&
      end - start > 1 &&
      isHighSurrogate(text.charCodeAt(end - 1)) &&
      isLowSurrogate(text.charCodeAt(end))
    ) {
      end -= 1;
    }
    slices.push(text.slice(start, end));
    start = end;
  }
  return slices;
}
