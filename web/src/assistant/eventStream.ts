// Server-sent-event reading shared by the local engine, OpenAI and Anthropic.
import { fallBackTo, ignoreFailure } from "../base";

const DATA_PREFIX = "data: ";

/**
 * How long an answer's stream may stay silent once its first piece has come.
 * An engine between two tokens is never this slow, so the sender has stalled
 * (a hung engine, a dead connection kept open) and the answer would otherwise
 * wait for ever. Before the first piece there is no limit: a long prompt may
 * take minutes to read.
 */
export const ANSWER_SILENCE_LIMIT_MS = 90_000;

/** What a reader learns of how its stream ended. */
export interface StreamEnding {
  /** A "[DONE]" line came: the sender said the stream was complete. */
  done: boolean;
  /**
   * The stream broke off after its first piece: nothing more came for the
   * silence limit, or the connection failed (a sender that died, a page that
   * is being left).
   */
  brokenOff?: "silent" | "failed";
}

/**
 * Parsed data lines of an event stream, with their JSON text; `ending.done` is
 * set when a "[DONE]" line passes. Given an `ending`, a stream that breaks off
 * after its first piece ends as read so far, with `ending.brokenOff` telling
 * why, instead of failing; with `silenceLimitMs`, one that sends nothing for
 * that long after its first piece is given up the same way.
 */
export async function* readEventData(
  body: ReadableStream<Uint8Array>,
  ending?: StreamEnding,
  silenceLimitMs?: number,
): AsyncGenerator<{ text: string; value: unknown }> {
  // Streaming decode keeps a character split across chunks whole; bad bytes
  // become U+FFFD.
  const decoder = new TextDecoder("utf-8");
  const reader = body.getReader();
  let buffer = "";
  let finished = false;
  let begun = false;
  try {
    for (;;) {
      let read: Awaited<ReturnType<typeof readWithin>>;
      try {
        read = begun && silenceLimitMs !== undefined ? await readWithin(reader, silenceLimitMs) : await reader.read();
      } catch (error) {
        // An abort is the reader's owner ending it on purpose, not a break.
        if (!begun || !ending || (error instanceof DOMException && error.name === "AbortError")) throw error;
        ending.brokenOff = "failed";
        break;
      }
      if (read === SILENT) {
        if (ending) ending.brokenOff = "silent";
        break;
      }
      begun = true;
      const { done, value } = read;
      if (done) {
        finished = true;
        break;
      }
      buffer += decoder.decode(value, { stream: true });
      let start = 0;
      for (let nl = buffer.indexOf("\n"); nl !== -1; nl = buffer.indexOf("\n", start)) {
        const parsed = parseLine(buffer.slice(start, nl), ending);
        start = nl + 1;
        if (parsed) yield parsed;
      }
      buffer = buffer.slice(start);
    }
  } finally {
    // A reader that stops early (an error event, a failed tool loop) closes
    // the connection instead of leaving the reply streaming.
    if (!finished) await reader.cancel().catch(ignoreFailure("the reply is dropped either way"));
    reader.releaseLock();
  }
  // A last piece without a line feed is dropped.
}

const SILENT = Symbol("silent");

/** The next chunk, or SILENT when none comes within `ms`. */
async function readWithin(
  reader: ReadableStreamDefaultReader<Uint8Array>,
  ms: number,
): Promise<ReadableStreamReadResult<Uint8Array> | typeof SILENT> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const silence = new Promise<typeof SILENT>((resolve) => {
    timer = setTimeout(() => resolve(SILENT), ms);
  });
  try {
    return await Promise.race([reader.read(), silence]);
  } finally {
    clearTimeout(timer);
  }
}

function parseLine(raw: string, ending: StreamEnding | undefined): { text: string; value: unknown } | null {
  const text = (raw.startsWith(DATA_PREFIX) ? raw.slice(DATA_PREFIX.length) : raw).trim();
  if (text === "[DONE]" && ending) ending.done = true;
  if (text === "" || text === "[DONE]") return null;
  try {
    return { text, value: JSON.parse(text) };
  } catch (failure) {
    return fallBackTo(null, "event names, comments and other fields carry no data")(failure);
  }
}

/** The JSON text of each data line of an event stream. */
export async function* readEventStream(body: ReadableStream<Uint8Array>): AsyncGenerator<string> {
  for await (const { text } of readEventData(body)) yield text;
}
