import { cleanup, render } from "@testing-library/react";
import ReactMarkdown, { defaultUrlTransform } from "react-markdown";
import remarkGfm from "remark-gfm";
import { afterEach, describe, expect, it, vi } from "vitest";
import { CodeBlock } from "./CodeBlock";
import { Markdown } from "./Markdown";

// Counts what the renderer parses; rendering stays the real one.
const parsed = vi.hoisted(() => [] as string[]);
vi.mock("react-markdown", async (importOriginal) => {
  const original = await importOriginal<typeof import("react-markdown")>();
  return {
    ...original,
    default: (props: Parameters<typeof original.default>[0]) => {
      parsed.push(String(props.children));
      return original.default(props);
    },
  };
});

afterEach(cleanup);

/** The answer as one rendering of the whole text draws it. */
function wholeHtml(text: string): string {
  const { container, unmount } = render(
    <div className="veska-md">
      <ReactMarkdown remarkPlugins={[remarkGfm]} components={{ pre: CodeBlock }} urlTransform={defaultUrlTransform} skipHtml={false}>
        {text}
      </ReactMarkdown>
    </div>,
  );
  const html = container.innerHTML;
  unmount();
  return html;
}

function streamed(first: string) {
  const view = render(<div className="veska-md"><Markdown text={first} /></div>);
  return {
    html: () => view.container.innerHTML,
    show: (text: string) => view.rerender(<div className="veska-md"><Markdown text={text} /></div>),
  };
}

const fixtures: [string, string][] = [
  ["a code fence", "Here is the fix:\n\n```ts\nconst a = 1;\n\nconst b = `x`;\n```\n\nThat is all.\n"],
  ["a table", "Sizes:\n\n| model | size |\n|:------|-----:|\n| 4B    | 2.5 GB |\n| 8B    | 5.0 GB |\n\nPick one.\n"],
  ["a list", "Steps:\n\n1. Open *Settings*\n2. Pick a model\n\n   with care\n- not this\n- [x] done\n\nThen go — café ☕.\n"],
  ["blocks that join up late", "Title\n===\n\n> quoted\nlazy line\n\n    indented code\n\n    still code\n\n***\n<div>\n\nhtml\n\n</div>\n"],
  ["link definitions", "See [the docs][d] and a note[^1].\n\n[d]: https://example.org\n\n[^1]: The note.\n"],
];

describe("Markdown of a streamed answer", () => {
  it.each(fixtures)("draws %s exactly as one rendering of the text does, at every cut", (_, text) => {
    const whole = wholeHtml(text);
    for (let cut = 1; cut < text.length; cut++) {
      const view = streamed(text.slice(0, cut));
      view.show(text);
      expect(view.html(), `cut at ${cut}`).toBe(whole);
      cleanup();
    }
  }, 60_000);

  it.each(fixtures)("draws %s exactly as one rendering of the text does after each piece", (_, text) => {
    const view = streamed("");
    for (let end = 1; end <= text.length; end++) {
      view.show(text.slice(0, end));
      expect(view.html(), `after ${end} characters`).toBe(wholeHtml(text.slice(0, end)));
    }
  }, 60_000);

  // Every kind of block, then a line whose reading depends on what came before.
  const before = ["para", "# h", "***", "```\nc\n```", "    code", "<div>", "<!-- c", "> q", "- a\n  - b", "1. a\n\n       code", "| a |\n|---|\n| 1 |", "t\n---"];
  const after = ["*", "2. x", "<span>", "    y", "| b |\n|-|", "=", "- [ ] t", "z"];
  it.each(before.flatMap((b) => ["\n", "\n\n"].map((gap) => [b, gap] as const)))(
    "draws %j then every line start after %j as one rendering does",
    (first, gap) => {
      for (const next of after) {
        const text = `${first}${gap}${next}\n\nend`;
        const view = streamed("");
        for (let end = 1; end <= text.length; end++) {
          view.show(text.slice(0, end));
          expect(view.html(), JSON.stringify(text.slice(0, end))).toBe(wholeHtml(text.slice(0, end)));
        }
        cleanup();
      }
    },
    60_000,
  );

  it.each([
    ["a paragraph after a heading", "# Title\n\nfirst words", " more"],
    ["a paragraph after a code fence", "```\ncode\n```\n\nafter", " that"],
    ["a list after a table", "| a |\n|---|\n| 1 |\n\n- one", "\n- two"],
  ])("parses only the open block when %s grows", (_, before, piece) => {
    const view = streamed(before.slice(0, -1));
    view.show(before);
    parsed.length = 0;
    view.show(before + piece);
    const open = (before + piece).slice((before + piece).lastIndexOf("\n\n") + 2);
    expect(parsed).toEqual([open]);
  });
});
