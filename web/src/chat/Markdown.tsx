import { memo } from "react";
import ReactMarkdown, { defaultUrlTransform, type Components } from "react-markdown";
import remarkGfm from "remark-gfm";
import { CodeBlock } from "./CodeBlock";

const plugins = [remarkGfm];
const components: Components = { pre: CodeBlock };

/**
 * An answer's Markdown. HTML in the text is shown as literal text (never interpreted), and link
 * and image addresses keep their value only when relative or http(s), irc(s), mailto or xmpp.
 */
export const Markdown = memo(function Markdown({ text }: { text: string }) {
  return (
    <ReactMarkdown remarkPlugins={plugins} components={components} urlTransform={defaultUrlTransform} skipHtml={false}>
      {text}
    </ReactMarkdown>
  );
});
