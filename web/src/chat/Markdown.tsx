import { memo, type ComponentProps, type MouseEvent } from "react";
import ReactMarkdown, { defaultUrlTransform, type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { CodeBlock } from "./CodeBlock";

const plugins = [remarkGfm];

/** Addresses the window opens in the desktop's browser when clicked. */
export function opensOutside(href: string | undefined): boolean {
  try {
    return ["http:", "https:", "mailto:"].includes(new URL(href ?? "").protocol);
  } catch {
    return false;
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

/**
 * An answer's Markdown. HTML in the text is shown as literal text (never interpreted), and link
 * and image addresses keep their value only when relative or http(s), irc(s), mailto or xmpp;
 * only http(s) and mailto links can be followed.
 */
export const Markdown = memo(function Markdown({ text }: { text: string }) {
  return (
    <ReactMarkdown remarkPlugins={plugins} components={components} urlTransform={defaultUrlTransform} skipHtml={false}>
      {text}
    </ReactMarkdown>
  );
});
