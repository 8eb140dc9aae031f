// The memory as a connected account may see it. A fact the classifier would
// keep on this device as a prompt (a bank account number, a diagnosis) stays
// here when it is remembered too: only the local engine is told it.
import { isSensitive } from "./classifier";

/** A line that starts a remembered fact: a list item, as "remember" writes them. */
const ITEM_START = /^\s*[-*+]\s/;

/**
 * The memory's entries: each list item with the lines that follow it up to the
 * next item or blank line, and each other paragraph. A fact that runs over
 * several lines is judged, and left out, whole.
 */
function memoryEntries(memory: string): string[][] {
  const entries: string[][] = [];
  let entry: string[] | null = null;
  for (const line of memory.split("\n")) {
    if (line.trim() === "") {
      entry = null;
      entries.push([line]);
    } else if (entry === null || ITEM_START.test(line)) {
      entry = [line];
      entries.push(entry);
    } else {
      entry.push(line);
    }
  }
  return entries;
}

/**
 * The memory without the entries the classifier finds sensitive; the rest as
 * it was, in order. Nothing marks where an entry was left out.
 */
export function memoryForHostedAccount(memory: string): string {
  const kept: string[][] = [];
  for (const entry of memoryEntries(memory)) {
    if (isSensitive(entry.join("\n"))) continue;
    // The blank lines around a left-out entry close up, so no gap shows where it was.
    const blank = entry.length === 1 && entry[0].trim() === "";
    const previous = kept.at(-1);
    if (blank && (previous === undefined || (previous.length === 1 && previous[0].trim() === ""))) continue;
    kept.push(entry);
  }
  return kept.flat().join("\n");
}
