/// <reference types="node" />
// Loopback HTTP fakes for the engine and the hosted providers. Replies are
// written in small pieces of irregular size (splitting UTF-8 characters and
// lines) so the stream reader sees what a real network gives it.
import http from "node:http";
import type { AddressInfo } from "node:net";

export interface RecordedRequest {
  method: string;
  url: string;
  headers: http.IncomingHttpHeaders;
  body: string;
}

export interface FakeReply {
  status?: number;
  statusText?: string;
  headers?: Record<string, string>;
  body?: string | Uint8Array;
  /** Piece sizes in bytes, used in turn; the default is irregular. */
  pieces?: number[];
  /**
   * After its body the reply ends (the default), stays open sending nothing
   * more until the client drops it ("hold"), or has its connection broken ("break").
   */
  then?: "end" | "hold" | "break";
}

export interface FakeServer {
  url: string;
  requests: RecordedRequest[];
  /** How many replies the client dropped before they ended. */
  dropped: number;
  close(): Promise<void>;
}

const IRREGULAR = [1, 5, 2, 13, 3, 8, 1, 21, 4, 2, 34, 7];

function nextTick(): Promise<void> {
  return new Promise((resolve) => setImmediate(resolve));
}

async function writeInPieces(res: http.ServerResponse, data: Uint8Array, sizes: number[]) {
  let offset = 0;
  for (let i = 0; offset < data.length; i++) {
    const size = sizes[i % sizes.length];
    res.write(data.subarray(offset, offset + size));
    offset += size;
    await nextTick();
  }
}

export async function startFakeServer(
  respond: (request: RecordedRequest, index: number) => FakeReply | Promise<FakeReply>,
): Promise<FakeServer> {
  const requests: RecordedRequest[] = [];
  const server = http.createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => {
      const recorded: RecordedRequest = {
        method: req.method ?? "",
        url: req.url ?? "",
        headers: req.headers,
        body: Buffer.concat(chunks).toString("utf8"),
      };
      const index = requests.push(recorded) - 1;
      void (async () => {
        const reply = await respond(recorded, index);
        res.socket?.setNoDelay(true);
        res.writeHead(reply.status ?? 200, reply.statusText, {
          "content-type": "text/event-stream",
          ...reply.headers,
        });
        const body = reply.body ?? "";
        const data = typeof body === "string" ? new TextEncoder().encode(body) : body;
        await writeInPieces(res, data, reply.pieces ?? IRREGULAR);
        if (reply.then === "hold") res.on("close", () => fake.dropped++);
        else if (reply.then === "break") res.socket?.resetAndDestroy();
        else res.end();
      })();
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  const fake: FakeServer = {
    url: `http://127.0.0.1:${port}`,
    requests,
    dropped: 0,
    close: () =>
      new Promise<void>((resolve, reject) => {
        server.closeAllConnections();
        server.close((err) => (err ? reject(err) : resolve()));
      }),
  };
  return fake;
}

/** An event stream of the given JSON events, ending with "[DONE]". */
export function sse(events: unknown[], done = true): string {
  return events.map((e) => `data: ${JSON.stringify(e)}\n\n`).join("") + (done ? "data: [DONE]\n\n" : "");
}

/** Chat-completion chunks: text pieces, tool-call pieces and a finish reason. */
export const chunk = {
  text: (content: string) => ({ choices: [{ index: 0, delta: { content } }] }),
  tool: (piece: { index?: number; id?: string; name?: string; arguments?: string }) => ({
    choices: [
      {
        index: 0,
        delta: {
          tool_calls: [
            {
              ...(piece.index !== undefined ? { index: piece.index } : {}),
              ...(piece.id ? { id: piece.id, type: "function" } : {}),
              function: {
                ...(piece.name !== undefined ? { name: piece.name } : {}),
                ...(piece.arguments !== undefined ? { arguments: piece.arguments } : {}),
              },
            },
          ],
        },
      },
    ],
  }),
  finish: (reason: string) => ({ choices: [{ index: 0, delta: {}, finish_reason: reason }] }),
};

/** A whole answer as the engine streams it: text, then "stop". */
export function textAnswer(...pieces: string[]): string {
  return sse([...pieces.map(chunk.text), chunk.finish("stop")]);
}

/** One pass that asks for a single tool call, split across several chunks. */
export function toolCallAnswer(id: string, name: string, args: string, index = 0): string {
  const third = Math.ceil(args.length / 3);
  return sse([
    chunk.tool({ index, id, name }),
    chunk.tool({ index, arguments: args.slice(0, third) }),
    chunk.tool({ index, arguments: args.slice(third, 2 * third) }),
    chunk.tool({ index, arguments: args.slice(2 * third) }),
    chunk.finish("tool_calls"),
  ]);
}
