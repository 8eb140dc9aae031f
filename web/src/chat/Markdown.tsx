import { Fragment, memo, useRef, type ComponentProps, type MouseEvent, type ReactNode } from "react";
import ReactMarkdown, { type Components, type Options } from "react-markdown";
import remarkGfm from "remark-gfm";
import type { Processor } from "unified";
import { fallBackTo } from "../base";
import { CodeBlock } from "./CodeBlock";
import { parseMarkdown, splitBlocks, takeParsedOpen, wholeText, type MarkdownBlocks } from "./markdownBlocks";
import { answerUrlTransform, rehypeImagesFromElsewhereAsLinks } from "./remoteImages";

/** Takes the tree the block splitter has just made of this same text instead of parsing it again. */
function reuseSplitTree(this: Processor) {
  this.parser = (text) => takeParsedOpen(text) ?? parseMarkdown(text);
}

const plugins = [remarkGfm, reuseSplitTree];
const rehypePlugins = [rehypeImagesFromElsewhereAsLinks];

/** Addresses the window opens in the desktop's browser when clicked. */
export function opensOutside(href: string | undefined): boolean {
  try {
    return ["http:", "https:", "mailto:"].includes(new URL(href ?? "").protocol);
  } catch (failure) {
    return fallBackTo(false, "no address at all, so nothing opens outside")(failure);
  }
}

const stay = (event: MouseEvent) => event.preventDefault();

// Any other link (relative, in-page, blanked) would move the app off its page or
// reload it mid-answer, so its click does nothing.
function AnswerLink({ node: _node, ...props }: ComponentProps<"a"> & { node?: unknown }) {
  if (opensOutside(props.href)) return <a {...props} />;
  return <a {...props} onClick={stay} onAuxClick={stay} />;
}

const components: Components = { pre: CodeBlock, a: AnswerLink };

const options: Omit<Options, "children"> = {
  remarkPlugins: plugins,
  rehypePlugins,
  components,
  urlTransform: answerUrlTransform,
  skipHtml: false,
};

/** One part of the text; rendered again only when its text changes. */
const MarkdownPart = memo(function MarkdownPart({ text }: { text: string }) {
  return <ReactMarkdown {...options}>{text}</ReactMarkdown>;
});

/** How much the kept renderings may hold: their number, and the characters of their texts. */
export const KEPT_RENDERINGS = 400;
export const KEPT_CHARACTERS = 400_000;

/**
 * Finished answers as rendered, by text, the most recently drawn kept: an
 * answer scrolled or switched away from and back is not parsed again. The
 * rendering is only elements, so one can stand in any number of places.
 */
class KeptRenderings {
  private readonly kept = new Map<string, ReactNode>();
  private characters = 0;
  /** How many texts were rendered (not found kept), for tests. */
  rendered = 0;

  get(text: string): ReactNode {
    const found = this.kept.get(text);
    if (found !== undefined) {
      this.kept.delete(text);
      this.kept.set(text, found);
      return found;
    }
    this.rendered++;
    const rendering = ReactMarkdown({ ...options, children: text });
    this.kept.set(text, rendering);
    this.characters += text.length;
    for (const [oldest] of this.kept) {
      if (this.kept.size <= KEPT_RENDERINGS && this.characters <= KEPT_CHARACTERS) break;
      if (oldest === text) break;
      this.kept.delete(oldest);
      this.characters -= oldest.length;
    }
    return rendering;
  }

  get size(): number {
    return this.kept.size;
  }

  clear(): void {
    this.kept.clear();
    this.characters = 0;
    this.rendered = 0;
  }
}

export const keptRenderings = new KeptRenderings();

/** A finished answer's whole text, rendered once while it is kept. */
const FinishedMarkdown = memo(function FinishedMarkdown({ text }: { text: string }) {
  return keptRenderings.get(text);
});

/**
 * An answer's Markdown. HTML in the text is shown as literal text (never interpreted), and link
 * and image addresses keep their value only when relative or http(s), irc(s), mailto or xmpp;
 * only http(s) and mailto links can be followed. An answer loads nothing from elsewhere by
 * itself: only data: images and the page's own files show as images, any other image as a link.
 *
 * While the text grows, finished blocks keep their rendering and only the last, open block is
 * parsed again. The parts stand side by side as the blocks of one rendering do, with a line
 * break between them. A text that is `finished` when first drawn is rendered whole, from the
 * kept renderings when it was drawn before.
 */
export const Markdown = memo(function Markdown({ text, finished = false }: { text: string; finished?: boolean }) {
  const blocks = useRef<MarkdownBlocks | undefined>(undefined);
  const whole = useRef(finished);
  if (whole.current && finished) return <FinishedMarkdown text={text} />;
  whole.current = false;
  // A text is split only once it grows, so an answer that never changes is parsed once.
  if (blocks.current === undefined) blocks.current = wholeText(text);
  else if (blocks.current.text !== text) blocks.current = splitBlocks(text, blocks.current);
  const { done, open, openAt } = blocks.current;
  const parts: { at: number; text: string }[] = [];
  let at = 0;
  for (const text of done) {
    parts.push({ at, text });
    at += text.length;
  }
  parts.push({ at: openAt, text: open });
  return parts.map((part) => (
    <Fragment key={part.at}>
      {part.at > 0 && "\n"}
      <MarkdownPart text={part.text} />
    </Fragment>
  ));
});
