// Serves the built page on 127.0.0.1 (ephemeral port) and, under /__fake/<service>/,
// the fake outside services that tests register (HTTP handlers and WebSockets).
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize, sep } from "node:path";
import { WebSocketServer } from "ws";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".ico": "image/x-icon",
  ".json": "application/json",
  ".woff2": "font/woff2",
};

/**
 * @param {string} root folder of the built page
 * @returns {Promise<PageServer>}
 */
export async function startPageServer(root) {
  const routes = []; // {method, prefix, handler}
  const sockets = []; // {prefix, handler}
  /** Requests that reached /__fake/ without a handler. */
  const unhandled = [];
  const wss = new WebSocketServer({ noServer: true });

  const server = createServer(async (req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    if (url.pathname.startsWith("/__fake/")) {
      const route = routes.find(
        (r) => (r.method === "*" || r.method === req.method) && url.pathname.startsWith(r.prefix),
      );
      if (!route) {
        unhandled.push(`${req.method} ${url.pathname}`);
        res.writeHead(404, { "content-type": "text/plain" }).end(`no fake for ${req.method} ${url.pathname}`);
        return;
      }
      try {
        await route.handler(req, res, url);
      } catch (error) {
        if (!res.headersSent) res.writeHead(500, { "content-type": "text/plain" });
        res.end(String(error?.stack ?? error));
      }
      return;
    }
    // Static files; paths without an extension get the page (single-page app).
    let path = decodeURIComponent(url.pathname);
    if (path.endsWith("/")) path += "index.html";
    if (!extname(path)) path = "/index.html";
    const file = normalize(join(root, path));
    if (file !== root && !file.startsWith(root + sep)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, {
        "content-type": TYPES[extname(file)] ?? "application/octet-stream",
        "cache-control": "no-store",
      });
      res.end(body);
    } catch {
      res.writeHead(404, { "content-type": "text/plain" }).end("not found");
    }
  });

  server.on("upgrade", (req, socket, head) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const entry = sockets.find((s) => url.pathname.startsWith(s.prefix));
    if (!entry) {
      unhandled.push(`WS ${url.pathname}`);
      socket.destroy();
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => entry.handler(ws, req, url));
  });

  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;

  return {
    origin,
    unhandled,
    /** Answers requests whose path starts with `prefix` (e.g. "/__fake/openai/v1/chat"). */
    route(method, prefix, handler) {
      routes.unshift({ method, prefix, handler });
    },
    /** Accepts WebSocket connections whose path starts with `prefix`. */
    webSocket(prefix, handler) {
      sockets.unshift({ prefix, handler });
    },
    /** Drops every fake route and socket handler (between sessions). */
    reset() {
      routes.length = 0;
      sockets.length = 0;
      unhandled.length = 0;
      for (const ws of wss.clients) ws.terminate();
    },
    async close() {
      for (const ws of wss.clients) ws.terminate();
      wss.close();
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
