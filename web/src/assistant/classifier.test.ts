import { describe, expect, it } from "vitest";
import {
  chooseHostedAccount,
  classifyPrompt,
  credentialOf,
  estimateTokens,
  pickHostedAccount,
  providerRoute,
  qualityTier,
  routeLabel,
  stripPolitePrefix,
  LOCAL_ROUTE,
} from "./classifier";
import type { PromptClass, ProviderAccount } from "../domain";

describe("classifyPrompt", () => {
  const cases: [string, PromptClass][] = [
    // sensitive
    ["What format does a UK bank account number have?", "sensitive"],
    ["I forgot my password for the router", "sensitive"],
    ["Here is my API-key: abc", "sensitive"],
    ["keep this secret please", "sensitive"],
    ["Where are my secrets stored?", "sensitive"],
    ["My DOB is 1 May", "sensitive"],
    ["my d.o.b. is in March", "sensitive"],
    ["What's a normal salary for a nurse?", "sensitive"],
    ["Send it to my home address", "sensitive"],
    ["This is confidential: the merger", "sensitive"],
    ["Don't share this with anyone", "sensitive"],
    ["Write a function that validates a credit card", "sensitive"],
    ["I was diagnosed with asthma", "sensitive"],
    // the look-ahead keeps "secret to" harmless
    ["What is the secret to a good risotto?", "general"],
    ["The secret of the pyramids", "general"],
    // coding
    ["```\nprint(1)\n```", "coding"],
    ["def foo(x): return x", "coding"],
    ["import React from 'react'", "coding"],
    ["SELECT name FROM users WHERE id = 1", "coding"],
    ["I get a TypeError when I run it", "coding"],
    ["what does main.rs do", "coding"],
    ["npm install fails for me", "coding"],
    ["How do I call a REST API?", "coding"],
    ["list the endpoints", "coding"],
    ["Please review my code", "coding"],
    ["What is a regex?", "coding"],
    ["const x = 5", "coding"],
    // reasoning
    ["Calculate the area of a circle of radius 3", "reasoning"],
    ["What are the trade-offs of renting?", "reasoning"],
    ["Explain why the sky is blue", "reasoning"],
    ["compare tea vs coffee", "reasoning"],
    ["Prove that there are infinitely many primes", "reasoning"],
    // lightweight, with polite prefixes stripped
    ["Rewrite this: we is happy", "lightweight"],
    ["please rewrite this sentence more politely", "lightweight"],
    ["Hi Veska, could you please summarise this: the meeting moved", "lightweight"],
    ["Translate 'good morning' into French", "lightweight"],
    ["ok, fix the grammar: me and him goes", "lightweight"],
    ["tl;dr the following text", "lightweight"],
    // general
    ["Please review my essay", "general"],
    ["What time is it in Tokyo right now?", "general"],
    ["Tell me a joke", "general"],
    // the rewrite test runs on the stripped text only after four strips
    ["hi hi hi hi hi rewrite this", "general"],
    ["hi hi hi hi rewrite this", "lightweight"],
  ];
  it.each(cases)("%j is %s", (text, cls) => {
    expect(classifyPrompt(text)).toBe(cls);
  });

  it("puts a code fence before the rewrite test", () => {
    expect(classifyPrompt("please rewrite this")).toBe("lightweight");
    expect(classifyPrompt("please rewrite this\n```\nx\n```")).toBe("coding");
  });

  it("applies the long-prompt rule at more than 6000 estimated tokens", () => {
    expect(estimateTokens("a".repeat(24000))).toBe(6000);
    expect(estimateTokens("a".repeat(24001))).toBe(6001);
    expect(classifyPrompt("word ".repeat(4800))).toBe("general");
    expect(classifyPrompt("word ".repeat(4800) + "x")).toBe("long-context");
    // a sensitive pattern still wins over length
    expect(classifyPrompt("password ".repeat(3000))).toBe("sensitive");
  });

  it("limits lightweight to fewer than 200 estimated tokens", () => {
    const body = (n: number) => "Rewrite " + "a".repeat(n - "Rewrite ".length);
    expect(estimateTokens(body(796))).toBe(199);
    expect(classifyPrompt(body(796))).toBe("lightweight");
    expect(classifyPrompt(body(797))).toBe("general");
  });

  it("sees only ASCII word characters at word boundaries", () => {
    // "é" is not a word character, so "passwordé" still has a boundary
    expect(classifyPrompt("passwordé")).toBe("sensitive");
    expect(classifyPrompt("apassword")).toBe("general");
  });
});

describe("qualityTier", () => {
  it.each([
    ["sensitive", 1],
    ["long-context", 4],
    ["coding", 3],
    ["reasoning", 3],
    ["lightweight", 1],
    ["general", 2],
  ] as [PromptClass, number][])("%s has tier %d", (cls, tier) => {
    expect(qualityTier(cls)).toBe(tier);
  });
});

describe("stripPolitePrefix", () => {
  it.each([
    ["  Hi Veska, could you please summarise this", "summarise this"],
    ["Hello! Rewrite it", "Rewrite it"],
    ["please", ""],
    ["I'd like you to translate this", "translate this"],
    ["hi hi hi hi hi there", "hi there"],
    ["highlight this", "highlight this"],
    ["okay-- pls: shorten", "shorten"],
  ])("%j -> %j", (text, stripped) => {
    expect(stripPolitePrefix(text)).toBe(stripped);
  });
});

const account = (over: Partial<ProviderAccount>): ProviderAccount => ({
  provider: "anthropic",
  authType: "api-key",
  connectedAt: 1,
  ...over,
});

describe("credentialOf", () => {
  it.each([
    [account({ apiKey: "k" }), { kind: "api-key", value: "k" }],
    [account({ authType: "subscription-token", token: "t", apiKey: "k" }), { kind: "subscription-token", value: "t" }],
    [account({ authType: "subscription-token", token: "", apiKey: "k" }), null],
    [account({ authType: "api-key", token: "t" }), null],
    [account({ authType: "oauth", apiKey: "k" }), { kind: "api-key", value: "k" }],
    [account({ apiKey: "" }), null],
  ])("%j", (acc, credential) => {
    expect(credentialOf(acc)).toEqual(credential);
  });
});

describe("pickHostedAccount", () => {
  const openai = account({ provider: "openai", apiKey: "o" });
  const anthropic = account({ provider: "anthropic", apiKey: "a" });
  const emptyAnthropic = account({ provider: "anthropic", authType: "subscription-token", apiKey: "x" });
  const other = account({ provider: "mistral", apiKey: "m" });
  it.each([
    [[openai, anthropic], anthropic],
    [[anthropic, openai], anthropic],
    [[emptyAnthropic, openai], openai],
    [[other], null],
    [[other, emptyAnthropic], null],
    [[], null],
  ])("case %#", (accounts, chosen) => {
    expect(pickHostedAccount(accounts)).toBe(chosen);
  });
});

describe("routes", () => {
  it("labels local and provider routes", () => {
    expect(routeLabel(LOCAL_ROUTE)).toBe("Local · your computer");
    expect(providerRoute("anthropic")).toEqual({ tier: "provider", locationLabel: "your Claude account" });
    expect(routeLabel(providerRoute("openai"))).toBe("Connected account · your OpenAI account");
  });
});

describe("chooseHostedAccount", () => {
  const anthropic = account({ provider: "anthropic", apiKey: "a" });
  const base = { accounts: [anthropic], allowProviderAccounts: true, userTexts: [] as string[] };
  it.each([
    ["a coding prompt", { prompt: "refactor this function" }, true],
    ["a reasoning prompt", { prompt: "calculate 2+2 step by step" }, true],
    ["a long prompt", { prompt: "word ".repeat(4801) }, true],
    ["a general prompt", { prompt: "tell me a joke" }, false],
    ["a lightweight prompt", { prompt: "rewrite this" }, false],
    ["a sensitive prompt", { prompt: "debug my password code" }, false],
    ["a policy that forbids accounts", { prompt: "refactor this function", allowProviderAccounts: false }, false],
    ["no accounts", { prompt: "refactor this function", accounts: [] }, false],
    [
      "a sensitive earlier message in the history",
      { prompt: "refactor this function", userTexts: ["my IBAN is GB00", "refactor this function"] },
      false,
    ],
    [
      "a harmless history",
      { prompt: "refactor this function", userTexts: ["hello", "refactor this function"] },
      true,
    ],
  ])("%s", (_name, over, hosted) => {
    const choice = chooseHostedAccount({ ...base, ...over });
    expect(choice !== null).toBe(hosted);
    if (choice) expect(choice).toEqual({ account: anthropic, credential: { kind: "api-key", value: "a" } });
  });
});
