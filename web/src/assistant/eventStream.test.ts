// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import { readEventStream } from "./eventStream";
import { splitThinking } from "./thinking";

function bodyOf(pieces: (string | number[])[]): ReadableStream<Uint8Array> {
  const encoder = new TextEncoder();
  return new ReadableStream({
    start(controller) {
      for (const p of pieces) controller.enqueue(typeof p === "string" ? encoder.encode(p) : new Uint8Array(p));
      controller.close();
    },
  });
}

async function collect(body: ReadableStream<Uint8Array>): Promise<string[]> {
  const out: string[] = [];
  for await (const text of readEventStream(body)) out.push(text);
  return out;
}

describe("readEventStream", () => {
  it("hands on each JSON data line and skips everything else", async () => {
    const lines = await collect(
      bodyOf([
        "event: message\n",
        'data: {"a":1}\r\n',
        ": a comment\n\n",
        'data:{"skipped":true}\n',
        "data: [DONE]\n",
        'data: {"after":"done"}\n',
        "data: not json\n",
        '  {"bare": 2}  \n',
        'data: {"trailing":"dropped"}',
      ]),
    );
    expect(lines).toEqual(['{"a":1}', '{"after":"done"}', '{"bare": 2}']);
  });

  it("joins lines and characters split between chunks", async () => {
    const text = 'data: {"t":"héllo 👋"}\n\n';
    const bytes = Array.from(new TextEncoder().encode(text));
    const pieces = bytes.map((b) => [b]); // one byte per chunk
    expect(await collect(bodyOf(pieces))).toEqual(['{"t":"héllo 👋"}']);
  });

  it("turns invalid bytes into the replacement character", async () => {
    const prefix = Array.from(new TextEncoder().encode('data: {"t":"a'));
    const suffix = Array.from(new TextEncoder().encode('b"}\n'));
    const [line] = await collect(bodyOf([[...prefix, 0xff, ...suffix]]));
    expect(JSON.parse(line)).toEqual({ t: "a\uFFFDb" });
  });
});

it("cancels the body when the reader stops early", async () => {
  const cancel = vi.fn();
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      controller.enqueue(new TextEncoder().encode('data: {"n":1}\ndata: {"n":2}\n'));
    },
    cancel,
  });
  for await (const text of readEventStream(body)) {
    expect(text).toBe('{"n":1}');
    break;
  }
  expect(cancel).toHaveBeenCalledOnce();
});

describe("splitThinking", () => {
  it.each([
    ["Hello", { reasoning: "", answer: "Hello", closed: false }],
    ["<think> pondering", { reasoning: "pondering", answer: "", closed: false }],
    ["<think>\n\n</think>\n\nHello", { reasoning: "", answer: "Hello", closed: true }],
    [" <think>\n\n</think>\n\nHello", { reasoning: "", answer: " <think>\n\n</think>\n\nHello", closed: false }],
    ["<think> a </think> b </think> c", { reasoning: "a", answer: "b </think> c", closed: true }],
    ["<think>x</think>Hi <think>y</think>", { reasoning: "x", answer: "Hi <think>y</think>", closed: true }],
  ])("%j", (text, split) => {
    expect(splitThinking(text)).toEqual(split);
  });
});
