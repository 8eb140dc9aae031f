/// <reference types="node" />
// A fake control plane on loopback: HTTP for the page's requests and the node's
// WebSocket. It checks every signed request against the device's public key
// (refusing bad ones with 401) and records requests, connections and frames.
import http from "node:http";
import type { AddressInfo } from "node:net";
import { WebSocketServer, type WebSocket } from "ws";
import type { KeyObject } from "node:crypto";
import { signatureValid } from "./deviceKey";
import { ignoreFailure } from "../base";

export interface CpRequest {
  method: string;
  /** As sent, query included. */
  rawUrl: string;
  /** Still percent-encoded. */
  path: string;
  query: [string, string][];
  headers: http.IncomingHttpHeaders;
  body: string;
  /** Set on signed requests: whether the signature matched. */
  signatureValid?: boolean;
}

export interface CpReply {
  status?: number;
  body?: unknown;
}

export interface NodeConnection {
  url: string;
  query: [string, string][];
  signatureValid: boolean;
  /** Frames the page sent, parsed. */
  frames: Record<string, unknown>[];
  socket: WebSocket;
  closed: boolean;
}

type Responder = (req: CpRequest) => CpReply | Promise<CpReply>;

function queryValue(query: [string, string][], name: string): string | undefined {
  return query.find(([k]) => k === name)?.[1];
}

/** The text a signed request must have signed, or null for unsigned requests. */
function signedText(req: CpRequest): { text: string; signature: unknown } | null {
  if (req.method === "GET" && req.path === "/v1/me/eligibility") {
    const q = (n: string) => queryValue(req.query, n) ?? "";
    return { text: `veska-eligibility|${q("deviceId")}|${q("timestamp")}`, signature: q("signature") };
  }
  if (req.method === "POST" && (req.path === "/v1/orgs/join" || req.path === "/v1/templates")) {
    let body: Record<string, unknown> = {};
    try {
      body = JSON.parse(req.body) as Record<string, unknown>;
    } catch (failure) {
      ignoreFailure("checked as unsigned below: the signature cannot match")(failure);
    }
    const head = `${req.path === "/v1/orgs/join" ? "veska-org-join" : "veska-template"}|${String(body.deviceId)}|${String(body.timestamp)}`;
    const text = req.path === "/v1/orgs/join" ? `${head}|${String(body.joinCode)}` : head;
    return { text, signature: body.signature };
  }
  return null;
}

export interface FakeControlPlane {
  url: string;
  requests: CpRequest[];
  connections: NodeConnection[];
  /** Answers `"<METHOD> <path>"`; unanswered requests get 404. */
  on(route: string, responder: Responder): void;
  close(): Promise<void>;
}

export async function startFakeControlPlane(publicKey: KeyObject): Promise<FakeControlPlane> {
  const requests: CpRequest[] = [];
  const connections: NodeConnection[] = [];
  const routes = new Map<string, Responder>();

  const server = http.createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on("data", (c: Buffer) => chunks.push(c));
    req.on("end", () => {
      const url = new URL(req.url ?? "/", "http://127.0.0.1");
      const recorded: CpRequest = {
        method: req.method ?? "",
        rawUrl: req.url ?? "",
        path: url.pathname,
        query: [...url.searchParams.entries()],
        headers: req.headers,
        body: Buffer.concat(chunks).toString("utf8"),
      };
      const signed = signedText(recorded);
      if (signed) recorded.signatureValid = signatureValid(publicKey, signed.text, signed.signature);
      requests.push(recorded);
      void (async () => {
        let reply: CpReply;
        if (recorded.signatureValid === false) reply = { status: 401, body: { error: "bad signature" } };
        else {
          const responder = routes.get(`${recorded.method} ${recorded.path}`);
          reply = responder ? await responder(recorded) : { status: 404, body: { error: "not found" } };
        }
        res.writeHead(reply.status ?? 200, { "content-type": "application/json" });
        res.end(reply.body === undefined ? "" : typeof reply.body === "string" ? reply.body : JSON.stringify(reply.body));
      })();
    });
  });

  const wss = new WebSocketServer({ noServer: true });
  server.on("upgrade", (req, socket, head) => {
    const url = new URL(req.url ?? "/", "http://127.0.0.1");
    if (url.pathname !== "/v1/node/ws") {
      socket.destroy();
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      const query = [...url.searchParams.entries()] as [string, string][];
      const text = `veska-node-ws|${queryValue(query, "deviceId") ?? ""}|${queryValue(query, "ts") ?? ""}`;
      const connection: NodeConnection = {
        url: req.url ?? "",
        query,
        signatureValid: signatureValid(publicKey, text, queryValue(query, "sig")),
        frames: [],
        socket: ws,
        closed: false,
      };
      connections.push(connection);
      ws.on("message", (data) => connection.frames.push(JSON.parse(String(data)) as Record<string, unknown>));
      ws.on("close", () => (connection.closed = true));
      if (!connection.signatureValid) ws.close(1008, "bad signature");
    });
  });

  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    connections,
    on: (route, responder) => routes.set(route, responder),
    close: async () => {
      for (const c of wss.clients) c.terminate();
      wss.close();
      server.closeAllConnections();
      await new Promise<void>((resolve) => server.close(() => resolve()));
    },
  };
}
