import { describe, expect, it } from "vitest";
import { parseMarkdown, splitBlocks, takeParsedOpen } from "./markdownBlocks";

describe("the open part's tree handed to the renderer", () => {
  it.each([
    ["a paragraph", "# Title\n\nfirst", " words"],
    ["a table", "# Title\n\n| a |\n|---|\n| 1", " |\n| 2"],
    ["a code fence", "# Title\n\n```ts\nconst a", " = 1;\n"],
  ])("is the tree of exactly the open text, given once, while %s grows", (_, before, piece) => {
    const first = splitBlocks(before);
    // The split cut the heading off, so the open part is not the text it parsed.
    expect(takeParsedOpen(first.open)).toBeUndefined();
    const next = splitBlocks(before + piece, first);
    expect(next.done).toEqual(first.done);
    expect(takeParsedOpen(next.open)).toEqual(parseMarkdown(next.open));
    expect(takeParsedOpen(next.open)).toBeUndefined();
    splitBlocks(before + piece, first);
    expect(takeParsedOpen(next.open + " ")).toBeUndefined();
  });
});
