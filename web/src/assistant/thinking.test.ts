import { describe, expect, it } from "vitest";
import { splitThinking, ThinkingWatch } from "./thinking";

describe("ThinkingWatch", () => {
  it.each([
    "<think>Tokyo is UTC+9</think>\n\nIt is 6 pm.",
    "<think></think>answer",
    "<think>a </thin k> b </think>",
    "<thinking>not a block</think>",
    " <think>leading blank</think>",
    "no block </think> here",
    "<think>never closes",
    "<think>x</think>  \n \t\n",
    "<th",
  ])("says what a split of the text so far says about %j, cut anywhere", (text) => {
    // Two and three pieces, cut at every place: the watch must agree with a split of the text so far.
    for (let a = 1; a < text.length; a++) {
      for (const b of [a + 1, text.length]) {
        const pieces = [text.slice(0, a), text.slice(a, b), text.slice(b)].filter((p) => p !== "");
        const watch = new ThinkingWatch();
        let sofar = "";
        let seen = false;
        for (const piece of pieces) {
          sofar += piece;
          const closedNow: boolean = splitThinking(sofar).closed && !seen;
          seen ||= closedNow;
          expect(watch.add(piece), JSON.stringify(pieces)).toBe(closedNow);
          expect(watch.answering, JSON.stringify(pieces)).toBe(splitThinking(sofar).answer !== "");
        }
      }
    }
  });
});
