import { isValidElement, useRef, type ReactNode } from "react";
import { useCopied } from "./useCopied";

const languageClass = /^language-([A-Za-z0-9_+#.-]+)$/;

/** The language named by the first "language-…" class of the inner code element, or "code". */
export function codeLanguage(children: ReactNode): string {
  const code = Array.isArray(children) ? children.find(isValidElement) : children;
  if (!isValidElement<{ className?: unknown }>(code)) return "code";
  const className = code.props.className;
  if (typeof className !== "string") return "code";
  for (const name of className.split(/\s+/)) {
    const match = languageClass.exec(name);
    if (match) return match[1];
  }
  return "code";
}

/** Draws a Markdown code block (`pre`) with its language and a copy button. */
export function CodeBlock({ children }: { children?: ReactNode }) {
  const pre = useRef<HTMLPreElement>(null);
  const { copied, copy } = useCopied();

  function onCopy() {
    const text = (pre.current?.textContent ?? "").replace(/\n$/, "");
    void copy(text);
  }

  return (
    <div className="vk-code">
      <div className="vk-code-head">
        <span className="vk-code-lang vk-truncate">{codeLanguage(children)}</span>
        <button type="button" className={copied ? "vk-code-copy is-copied vk-transition" : "vk-code-copy vk-transition"} onClick={onCopy}>
          {copied ? "Copied" : "Copy"}
        </button>
      </div>
      <pre ref={pre}>{children}</pre>
    </div>
  );
}
