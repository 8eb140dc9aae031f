// @vitest-environment node
// The bridge against a loopback Bot API, a loopback inference server and a fake host.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeDeps, type FakeDeps } from "../../testing/fakeDeps";
import type { EngineStatus } from "../../domain";
import {
  chunk,
  sse,
  startFakeServer,
  textAnswer,
  type FakeReply,
  type FakeServer,
  type RecordedRequest,
} from "../../testing/fakeServer";
import { makeDeviceKey } from "../../testing/deviceKey";
import { startFakeBotApi, textUpdate, type FakeBotApi } from "../../testing/fakeBotApi";
import { makeNetworkHost, type NetworkHost } from "../../testing/networkHost";
import { drawPairingCode, NOT_READY_TEXT, PAIRING_HINT, TelegramBridge, TELEGRAM_SUFFIX } from "./bridge";
import { sliceMessage, stripThinking } from "./text";

/** Waits for a condition on the loopback servers; generous, since files run side by side. */
const eventually = (check: () => void) => vi.waitFor(check, { timeout: 5000, interval: 10 });

const TOKEN = "123456:ABC-def_ghi";
const OWNER = 4242;
const STRANGER = 777;

let bot: FakeBotApi;
let engine: FakeServer;
let openai: FakeServer;
let fake: NetworkHost;
let deps: FakeDeps;
let status: EngineStatus;
let engineReplies: ((req: RecordedRequest) => FakeReply)[];
let bridge: TelegramBridge;

beforeEach(async () => {
  bot = await startFakeBotApi(TOKEN);
  engineReplies = [];
  engine = await startFakeServer((req) => (engineReplies.shift() ?? (() => ({ body: textAnswer("local answer") })))(req));
  openai = await startFakeServer(() => ({ body: textAnswer("hosted answer") }));
  fake = makeNetworkHost(makeDeviceKey(), { telegram: { botToken: TOKEN, enabled: true } });
  deps = fakeDeps({ fetch: (input, init) => globalThis.fetch(input, init) });
  status = { state: "ready", modelId: "qwen3-4b-q4", baseUrl: engine.url, apiKey: "engine-key" };
  bridge = new TelegramBridge({
    host: fake.host,
    deps,
    telegramBaseUrl: bot.url,
    openaiBaseUrl: openai.url,
    anthropicBaseUrl: "http://127.0.0.1:1",
  });
});

afterEach(async () => {
  await Promise.all([bot.close(), engine.close(), openai.close()]);
  expect(bot.wrongToken).toEqual([]);
});

function start(): void {
  bridge.start(() => status);
}

async function sentCount(n: number): Promise<void> {
  await eventually(() => expect(bot.sent.length).toBeGreaterThanOrEqual(n));
}

async function polledWith(offset: number): Promise<void> {
  await eventually(() => expect(bot.polls.map((p) => p.offset)).toContain(String(offset)));
}

const texts = () => bot.sent.map((m) => [m.chat_id, m.text]);

describe("pairing and privacy", () => {
  it("pairs the chat that sends the code, then answers only that chat", async () => {
    start();
    bot.push(textUpdate(10, STRANGER, "hello"));
    await sentCount(1);
    bot.push(textUpdate(11, OWNER, `  ${bridge.pairingCode} \n`));
    await sentCount(2);
    expect(fake.shell.commands().filter((c) => c.cmd === "telegram_set_config")).toEqual([
      { cmd: "telegram_set_config", args: { boundChatId: OWNER } },
    ]);
    bot.push(textUpdate(12, STRANGER, bridge.pairingCode), textUpdate(13, OWNER, "what's up?"));
    await sentCount(4);

    expect(texts()).toEqual([
      [STRANGER, "Send the pairing code shown in Veska's settings to pair."],
      [OWNER, "Paired with Veska ✓"],
      [STRANGER, "This Veska is private."],
      [OWNER, "local answer"],
    ]);
    expect(bot.sent[1].raw).toBe(`{"chat_id":${OWNER},"text":"Paired with Veska ✓"}`);
    // The stranger's text was never sent to a model nor kept.
    expect(engine.requests).toHaveLength(1);
    expect(bridge.history).toEqual([
      { role: "user", content: "what's up?" },
      { role: "assistant", content: "local answer" },
    ]);
    const request = JSON.parse(engine.requests[0].body) as { messages: { role: string; content: string }[]; tools: { function: { name: string } }[] };
    expect(request.messages[0].content.endsWith(`${TELEGRAM_SUFFIX} /no_think`)).toBe(true);
    expect(request.tools.map((t) => t.function.name)).toEqual(["calculate", "get_datetime"]);
    expect(engine.requests[0].headers.authorization).toBe("Bearer engine-key");
    await polledWith(14);
    expect(bot.polls.map((p) => p.offset)).toEqual(["0", "11", "12", "14"]);
    expect(bot.polls.every((p) => p.timeout === "50")).toBe(true);
  });

  it("answers the engine-not-ready text without growing the history", async () => {
    fake.state.telegram.boundChatId = OWNER;
    status = { state: "starting" };
    start();
    bot.push(textUpdate(1, OWNER, "hi"));
    await sentCount(1);
    expect(texts()).toEqual([[OWNER, NOT_READY_TEXT]]);
    expect(bridge.history).toEqual([]);
  });
});

describe("replies", () => {
  beforeEach(() => {
    fake.state.telegram.boundChatId = OWNER;
  });

  it("sends a 9,000-unit answer as three slices in order", async () => {
    const long = "a".repeat(4000) + "b".repeat(4000) + "c".repeat(1000);
    engineReplies.push(() => ({ body: textAnswer(long), pieces: [4096] }));
    start();
    bot.push(textUpdate(1, OWNER, "tell me a lot"));
    await sentCount(3);
    expect(bot.sent.map((m) => m.text)).toEqual(["a".repeat(4000), "b".repeat(4000), "c".repeat(1000)]);
    expect(bot.sent.every((m) => m.chat_id === OWNER)).toBe(true);
  });

  it("refuses every tool but calculate and get_datetime, without running it", async () => {
    engineReplies.push(() => ({
      body: sse([
        chunk.tool({ index: 0, id: "c1", name: "calculate", arguments: '{"expression":"6*7"}' }),
        chunk.tool({ index: 1, id: "c2", name: "remember", arguments: '{"fact":"likes tea"}' }),
        chunk.tool({ index: 2, id: "c3", name: "fs__write_file", arguments: '{"path":"/tmp/x"}' }),
        chunk.finish("tool_calls"),
      ]),
    }));
    engineReplies.push(() => ({ body: textAnswer("<think>hmm</think>\n\n42") }));
    start();
    bot.push(textUpdate(1, OWNER, "what is 6*7?"));
    await sentCount(1);
    expect(texts()).toEqual([[OWNER, "42"]]);
    const second = JSON.parse(engine.requests[1].body) as { messages: { role: string; content: string }[] };
    expect(second.messages.filter((m) => m.role === "tool").map((m) => m.content)).toEqual([
      "6*7 = 42",
      "Tool error: tool not available via Telegram: remember",
      "Tool error: tool not available via Telegram: fs__write_file",
    ]);
    const touched = fake.shell.commands().map((c) => c.cmd);
    expect(touched.filter((c) => /memory|schedules|mcp/.test(c))).toEqual([]);
  });

  it("an empty local answer is sent as (no reply)", async () => {
    engineReplies.push(() => ({ body: textAnswer("<think>never closed") }));
    start();
    bot.push(textUpdate(1, OWNER, "?"));
    await sentCount(1);
    expect(texts()).toEqual([[OWNER, "(no reply)"]]);
  });

  it("keeps ten history messages; a request carries at most the system message and those", async () => {
    start();
    for (let i = 1; i <= 6; i++) {
      bot.push(textUpdate(i, OWNER, `m${i}`));
      await sentCount(i);
    }
    const last = JSON.parse(engine.requests[5].body) as { messages: { role: string; content: string }[] };
    expect(last.messages).toHaveLength(11);
    expect(last.messages[1]).toEqual({ role: "assistant", content: "local answer" });
    expect(last.messages.at(-1)).toEqual({ role: "user", content: "m6" });
  });

  it("answers a long prompt through a connected OpenAI account, a sensitive one locally", async () => {
    fake.state.providerAccounts = [{ provider: "openai", authType: "api-key", apiKey: "sk-test", connectedAt: 1 }];
    start();
    bot.push(textUpdate(1, OWNER, "word ".repeat(4801)));
    await sentCount(1);
    bot.push(textUpdate(2, OWNER, "prove that my password is strong: " + "x".repeat(30000)));
    await sentCount(2);
    expect(texts()).toEqual([
      [OWNER, "hosted answer"],
      [OWNER, "local answer"],
    ]);
    expect(openai.requests).toHaveLength(1);
    expect(openai.requests[0].headers.authorization).toBe("Bearer sk-test");
    const hosted = JSON.parse(openai.requests[0].body) as { model: string; messages: { content: string }[] };
    expect(hosted.model).toBe("gpt-5.2-mini");
    expect(hosted.messages[0].content.endsWith(TELEGRAM_SUFFIX)).toBe(true);
  });
});

describe("the device policy", () => {
  beforeEach(() => {
    fake.state.telegram.boundChatId = OWNER;
    fake.state.providerAccounts = [{ provider: "openai", authType: "api-key", apiKey: "sk-test", connectedAt: 1 }];
  });

  it.each<[string, { allowProviderAccounts?: boolean } | null, number]>([
    ["forbids accounts: every message stays local", { allowProviderAccounts: false }, 0],
    ["does not say: the account answers", {}, 1],
    ["has not come: the account answers", null, 1],
  ])("when the policy %s", async (_name, policy, hosted) => {
    bridge.start(() => status, () => policy);
    bot.push(textUpdate(1, OWNER, "word ".repeat(4801)));
    await sentCount(1);
    expect(openai.requests).toHaveLength(hosted);
    expect(engine.requests).toHaveLength(1 - hosted);
    expect(texts()).toEqual([[OWNER, hosted ? "hosted answer" : "local answer"]]);
  });

  it("is read at each message, so a policy that arrives later applies", async () => {
    let policy: { allowProviderAccounts?: boolean } | null = null;
    bridge.start(() => status, () => policy);
    bot.push(textUpdate(1, OWNER, "word ".repeat(4801)));
    await sentCount(1);
    policy = { allowProviderAccounts: false };
    bot.push(textUpdate(2, OWNER, "word ".repeat(4802)));
    await sentCount(2);
    expect(openai.requests).toHaveLength(1);
    expect(texts()).toEqual([
      [OWNER, "hosted answer"],
      [OWNER, "local answer"],
    ]);
  });
});

describe("the poll loop", () => {
  it("advances the offset before handling: a failed update is dropped, later ones fetched again", async () => {
    fake.state.telegram.boundChatId = OWNER;
    bot.breakChat = STRANGER;
    start();
    bot.push(
      { update_id: 20, message: { chat: { id: OWNER } } }, // no text
      { update_id: 21, message: { chat: { id: "x" }, text: "hi" } }, // no numeric chat
      textUpdate(22, STRANGER, "who are you"),
      textUpdate(23, OWNER, "after"),
    );
    await eventually(() => expect(deps.clock.pendingCount).toBe(1));
    expect(bot.sent).toEqual([]);
    deps.clock.advance(10_000);
    await sentCount(1);
    expect(texts()).toEqual([[OWNER, "local answer"]]);
    await polledWith(24);
    expect(bot.polls.map((p) => p.offset)).toEqual(["0", "23", "24"]);
  });

  it("drops updates whose identifiers are not whole numbers: the offset stays whole, no chat is paired", async () => {
    start();
    bot.push(
      { update_id: 30.5, message: { chat: { id: OWNER }, text: "hi" } },
      { update_id: 31, message: { chat: { id: 4242.5 }, text: bridge.pairingCode } },
      { update_id: "32", message: { chat: { id: 1e300 }, text: bridge.pairingCode } },
    );
    await polledWith(32);
    expect(bot.polls.map((p) => p.offset).slice(0, 2)).toEqual(["0", "32"]);
    expect(fake.state.telegram.boundChatId).toBeUndefined();
    expect(texts()).toEqual([[OWNER, PAIRING_HINT]]);
  });

  it("backs off 10 s on a refused poll and keeps the offset", async () => {
    bot.failNextPoll(200, { ok: false, description: "conflict" });
    start();
    await eventually(() => expect(deps.clock.pendingCount).toBe(1));
    deps.clock.advance(10_000);
    await eventually(() => expect(bot.polls).toHaveLength(2));
    expect(bot.polls.map((p) => p.offset)).toEqual(["0", "0"]);
  });

  it("makes no request while off or without a token, checking every 10 s", async () => {
    fake.state.telegram.enabled = false;
    start();
    bridge.start(() => status); // started once only
    await eventually(() => expect(deps.clock.pendingCount).toBe(1));
    fake.state.telegram = { botToken: "", enabled: true };
    deps.clock.advance(10_000);
    await eventually(() => expect(fake.count("telegram_get_config")).toBe(2));
    await eventually(() => expect(deps.clock.pendingCount).toBe(1));
    expect(bot.polls).toEqual([]);
    fake.state.telegram = { botToken: TOKEN, enabled: true };
    deps.clock.advance(10_000);
    await eventually(() => expect(bot.polls).toHaveLength(1));
  });
});

describe("texts", () => {
  it.each([
    ["", []],
    ["abc", ["abc"]],
    ["x".repeat(9000), ["x".repeat(4000), "x".repeat(4000), "x".repeat(1000)]],
    ["x".repeat(3999) + "😀", ["x".repeat(3999), "😀"]],
    ["x".repeat(3998) + "😀y", ["x".repeat(3998) + "😀", "y"]],
  ])("slices %#", (text, slices) => {
    expect(sliceMessage(text)).toEqual(slices);
  });

  it.each([
    ["plain", "plain"],
    [" <think>x</think>y", " <think>x</think>y"],
    ["<think>x</think>\n\n  answer ", "answer "],
    ["<think>never closed", ""],
  ])("stripThinking(%j)", (text, out) => {
    expect(stripThinking(text)).toBe(out);
  });

  it.each([
    [[0, 0, 0, 0], "100000"],
    [[0xff, 0xff, 0xff, 0xff], String(100000 + (0xffffffff % 900000))],
    [[0, 0x0d, 0xbb, 0x9f], "999999"],
  ])("pairing code from %j", (bytes, code) => {
    expect(drawPairingCode(() => Uint8Array.from(bytes))).toBe(code);
  });

  it("sends an empty text as (empty)", async () => {
    await bridge.sendText(TOKEN, OWNER, "");
    expect(texts()).toEqual([[OWNER, "(empty)"]]);
  });
});
