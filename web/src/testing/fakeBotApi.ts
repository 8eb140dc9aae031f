/// <reference types="node" />
// A fake Telegram Bot API on loopback. getUpdates answers like the real one: the
// stored updates whose id is at least the offset, held open until there are some;
// sendMessage records each body. A chat can be made to break the connection.
import http from "node:http";
import type { AddressInfo } from "node:net";

export interface SentMessage {
  /** The body as it came. */
  raw: string;
  chat_id: number;
  text: string;
}

export interface FakeBotApi {
  url: string;
  /** Every getUpdates request: its query as sent. */
  polls: { offset: string | null; timeout: string | null }[];
  sent: SentMessage[];
  /** Requests for another bot's token (must stay empty). */
  wrongToken: string[];
  /** Stores updates and answers a waiting poll. */
  push(...updates: unknown[]): void;
  /** The next poll is answered with this status and body instead. */
  failNextPoll(status: number, body: unknown): void;
  /** A sendMessage to this chat gets its connection cut, like a network failure. */
  breakChat: number | null;
  close(): Promise<void>;
}

interface Poll {
  offset: number;
  res: http.ServerResponse;
}

export async function startFakeBotApi(token: string): Promise<FakeBotApi> {
  const updates: Record<string, unknown>[] = [];
  let waiting: Poll | null = null;
  let failure: { status: number; body: unknown } | null = null;

  const due = (offset: number) =>
    updates.filter((u) => (typeof u.update_id === "number" ? u.update_id : 0) >= offset);
  const answer = (poll: Poll, result: unknown[]) => {
    poll.res.writeHead(200, { "content-type": "application/json" });
    poll.res.end(JSON.stringify({ ok: true, result }));
  };

  const api: FakeBotApi = {
    url: "",
    polls: [],
    sent: [],
    wrongToken: [],
    breakChat: null,
    push: (...more) => {
      updates.push(...(more as Record<string, unknown>[]));
      if (waiting && due(waiting.offset).length > 0) {
        const poll = waiting;
        waiting = null;
        answer(poll, due(poll.offset));
      }
    },
    failNextPoll: (status, body) => {
      failure = { status, body };
    },
    close: async () => {
      server.closeAllConnections();
      await new Promise<void>((resolve) => server.close(() => resolve()));
    },
  };

  const server = http.createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => {
      const url = new URL(req.url ?? "/", "http://127.0.0.1");
      const prefix = `/bot${token}/`;
      if (!url.pathname.startsWith(prefix)) {
        api.wrongToken.push(req.url ?? "");
        res.writeHead(401).end();
        return;
      }
      const method = url.pathname.slice(prefix.length);
      if (req.method === "GET" && method === "getUpdates") {
        const offset = url.searchParams.get("offset");
        api.polls.push({ offset, timeout: url.searchParams.get("timeout") });
        if (failure) {
          res.writeHead(failure.status, { "content-type": "application/json" });
          res.end(JSON.stringify(failure.body));
          failure = null;
          return;
        }
        const poll = { offset: Number(offset), res };
        if (due(poll.offset).length > 0) answer(poll, due(poll.offset));
        else waiting = poll;
        return;
      }
      if (req.method === "POST" && method === "sendMessage") {
        const raw = Buffer.concat(chunks).toString("utf8");
        const body = JSON.parse(raw) as { chat_id: number; text: string };
        if (body.chat_id === api.breakChat) {
          req.socket.destroy();
          return;
        }
        api.sent.push({ raw, ...body });
        res.writeHead(200, { "content-type": "application/json" });
        res.end(JSON.stringify({ ok: true, result: {} }));
        return;
      }
      res.writeHead(404).end();
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  api.url = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return api;
}

/** A text message update. */
export function textUpdate(updateId: number, chatId: number, text: string) {
  return { update_id: updateId, message: { message_id: updateId, chat: { id: chatId, type: "private" }, text } };
}
