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
