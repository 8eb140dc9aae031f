// Splits a growing Markdown text into blocks that can no longer change and the
// one still open, so a streamed answer renders each finished block once.
import remarkGfm from "remark-gfm";
import remarkParse from "remark-parse";
import { unified } from "unified";
import type { Root, RootContent } from "mdast";

const parser = unified().use(remarkParse).use(remarkGfm);

/**
 * The tree of the last open part split here, handed once to the renderer that
 * draws that part next so the open block is not parsed twice per frame. The
 * renderer parses with the same plugins, so the tree is the one it would make.
 */
let lastOpen: { text: string; tree: Root } | undefined;

/** The tree of `text` if it is the open part just split, else undefined; given out once. */
export function takeParsedOpen(text: string): Root | undefined {
  const kept = lastOpen;
  lastOpen = undefined;
  return kept?.text === text ? kept.tree : undefined;
}

/** Parses Markdown as the answer renderer does (CommonMark with GitHub's extensions). */
export function parseMarkdown(text: string): Root {
  return parser.parse(text);
}

/**
 * Link reference definitions and footnotes act across the whole text (a later
 * definition changes an earlier block), so a text that may hold one is never split.
 */
const actsAcrossBlocks = /\[\^|\[(?:[^[\]\\]|\\[\s\S])*\]:/;

export interface MarkdownBlocks {
  /** The text these blocks were split from. */
  readonly text: string;
  /** Finished parts, in order; each holds whole top-level blocks. */
  readonly done: readonly string[];
  /** Where the open part starts in `text`. */
  readonly openAt: number;
  /** The rest: the last top-level block, still open to what follows. */
  readonly open: string;
}

/** The text as one part, as a text first shown whole (a stored answer) is drawn. */
export function wholeText(text: string): MarkdownBlocks {
  return { text, done: [], openAt: 0, open: text };
}

/**
 * The blocks of `text`, reusing the finished parts of `previous` when `text`
 * only adds to it. Only the part after the last finished one is parsed.
 *
 * A top-level block is finished once the parser has started another one after
 * it: Markdown's block structure is decided line by line, and no later line
 * reopens a block that a line has closed. Cutting at the start of the line
 * where the next block begins leaves both sides parsing as they do together.
 */
export function splitBlocks(text: string, previous?: MarkdownBlocks): MarkdownBlocks {
  if (actsAcrossBlocks.test(text)) return wholeText(text);
  const kept = previous && previous.done.length > 0 && text.startsWith(previous.text.slice(0, previous.openAt)) ? previous : undefined;
  const openAt = kept ? kept.openAt : 0;
  const tail = text.slice(openAt);
  const tree = parser.parse(tail);
  const next = lastCut(tree.children, tail);
  if (next === undefined) {
    lastOpen = { text: tail, tree };
    return { text, done: kept ? kept.done : [], openAt, open: tail };
  }
  const cut = tail.lastIndexOf("\n", next - 1) + 1;
  return {
    text,
    done: [...(kept ? kept.done : []), tail.slice(0, cut)],
    openAt: openAt + cut,
    open: tail.slice(cut),
  };
}

/**
 * Where the last block that can be cut off starts: a block whose predecessor
 * has closed outright. Indented code and HTML blocks stay open across blank
 * lines, and a paragraph (also one inside a list or quote) until a blank line;
 * while one is open the next line is read differently, so no cut follows it.
 */
function lastCut(blocks: Root["children"], text: string): number | undefined {
  for (let k = blocks.length - 1; k >= 1; k--) {
    const start = blocks[k].position?.start.offset;
    const end = blocks[k - 1].position?.end.offset;
    if (start === undefined || end === undefined) continue;
    if (closesOutright(blocks[k - 1], /\n[ \t]*\n/.test(text.slice(end, start)), text)) return start;
  }
  return undefined;
}

function closesOutright(block: RootContent, blankLineAfter: boolean, text: string): boolean {
  let last: RootContent | undefined = block;
  while (last && (last.type === "list" || last.type === "listItem" || last.type === "blockquote")) {
    last = last.children.at(-1);
  }
  if (!last) return true;
  if (last.type === "html") return false;
  if (last.type === "paragraph") return blankLineAfter;
  if (last.type !== "code") return true;
  const at = last.position?.start.offset ?? 0;
  return /^[ \t]*(`{3}|~{3})/.test(text.slice(at, at + 7));
}
