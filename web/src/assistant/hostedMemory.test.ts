import { describe, expect, it } from "vitest";
import { memoryForHostedAccount } from "./hostedMemory";

describe("memoryForHostedAccount", () => {
  it.each<[string, string, string]>([
    ["nothing sensitive", "- Prefers metric units\n- Lives near the sea\n", "- Prefers metric units\n- Lives near the sea\n"],
    ["one sensitive fact among others", "- Prefers metric units\n- My bank account number is 12345678\n- Likes tea\n", "- Prefers metric units\n- Likes tea\n"],
    ["only sensitive facts", "- Password is hunter2\n- Diagnosed with asthma\n", ""],
    // The number on the next line belongs to the fact above it.
    ["a fact over two lines", "- Likes tea\n- Bank account:\n  12345678\n- Walks daily", "- Likes tea\n- Walks daily"],
    ["a paragraph without list marks", "Notes:\nhome address is 1 Main St\nflat 2\n\nPrefers mornings", "Prefers mornings"],
    ["blank lines around a left-out entry close up", "- Likes tea\n\nIBAN DE00 1234\n\n- Walks daily", "- Likes tea\n\n- Walks daily"],
    ["the secret to good tea is not sensitive", "* The secret to good tea is time", "* The secret to good tea is time"],
  ])("%s", (_, memory, expected) => {
    expect(memoryForHostedAccount(memory)).toBe(expected);
  });
});
