import { describe, expect, it } from "vitest";
import type { ChatMessage } from "../domain";
import { DRAWN_WHOLE, LIST_PADDING, ListWindow, MESSAGE_GAP, guessHeight } from "./listWindow";

const messages = (count: number): ChatMessage[] =>
  Array.from({ length: count }, (_, i) => ({ id: `m${i}`, role: i % 2 ? "assistant" : "user", content: "x".repeat(i % 7 * 40) }));

/** A window over `count` messages, all drawn once at `height` px. */
function measured(count: number, height = 100) {
  const list = new ListWindow();
  const all = messages(count);
  list.setMessages(all);
  for (const m of all) list.setHeight(m.id, height);
  return { list, all };
}

describe("ListWindow", () => {
  it("leaves above and below the drawn messages exactly the space of the others", () => {
    const { list } = measured(50);
    list.setHeight("m3", 250);
    list.setHeight("m40", 10);
    for (const range of [{ first: 0, end: 50 }, { first: 0, end: 1 }, { first: 10, end: 20 }, { first: 49, end: 50 }]) {
      let drawn = 0;
      for (let i = range.first; i < range.end; i++) drawn += list.height(i) + (i + 1 < range.end ? MESSAGE_GAP : 0);
      expect(list.spaceAbove(range) + drawn + list.spaceBelow(range)).toBe(list.totalHeight());
    }
    expect(list.totalHeight()).toBe(2 * LIST_PADDING + 48 * 100 + 250 + 10 + 49 * MESSAGE_GAP);
  });

  it.each([
    // scroll position (null: at the end), view height, first and end drawn; each message
    // takes 120 px with its gap, and the margin is 600 px or the view's height
    ["at the end", null, 600, 40, 50],
    ["at the start", 0, 600, 0, 10],
    ["in the middle", 2400, 600, 14, 30],
    ["in the middle of a tall view", 2400, 1200, 9, 40],
    ["before anything is known of the view", null, 0, 45, 50],
  ])("draws the view and a margin %s", (_n, scrollTop, view, first, end) => {
    const { list } = measured(50);
    expect(list.rangeFor(scrollTop, view)).toEqual({ first, end });
  });

  it("draws a short conversation whole, wherever it is scrolled", () => {
    expect(measured(DRAWN_WHOLE).list.rangeFor(0, 600)).toEqual({ first: 0, end: DRAWN_WHOLE });
    expect(measured(DRAWN_WHOLE).list.rangeFor(null, 600)).toEqual({ first: 0, end: DRAWN_WHOLE });
    expect(measured(DRAWN_WHOLE + 1).list.rangeFor(0, 600)).toEqual({ first: 0, end: 10 });
    expect(new ListWindow().rangeFor(null, 600)).toEqual({ first: 0, end: 0 });
  });

  it("keeps a message where it was while heights above it become known", () => {
    const { list, all } = measured(30);
    const fresh = new ListWindow();
    fresh.setMessages(all);
    const anchor = fresh.anchorAt(1000)!;
    for (const m of all) fresh.setHeight(m.id, 100);
    // The same message, the same distance into it.
    const top = fresh.scrollTopFor(anchor)!;
    expect(fresh.anchorAt(top)).toEqual(anchor);
    expect(top).toBe(list.scrollTopFor(anchor));
    expect(fresh.scrollTopFor({ id: "gone", offset: 0 })).toBeNull();
  });

  it("guesses again what was measured at another width, except what is drawn", () => {
    const { list, all } = measured(10, 300);
    list.forgetHeightsExcept(["m2"]);
    expect(list.height(2)).toBe(300);
    expect(list.height(5)).toBe(guessHeight(all[5]));
    expect(list.top(3)).toBe(guessHeight(all[0]) + guessHeight(all[1]) + 300 + 3 * MESSAGE_GAP);
  });

  it("takes a new array only, and finds messages without an id by their place", () => {
    const list = new ListWindow();
    const damaged = [null, { id: "a", role: "user", content: "hi" }] as unknown as ChatMessage[];
    list.setMessages(damaged);
    expect([list.idAt(0), list.idAt(1)]).toEqual(["#0", "a"]);
    expect(list.height(0)).toBe(guessHeight(undefined));
  });
});
