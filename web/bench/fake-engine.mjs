// A loopback stand-in for the local inference server, run as its own process
// by stream-bench.mjs so the page's timing holds only the client's work.
// Streams CHUNKS chat-completion chunks per request, in irregular pieces.
import http from "node:http";

const chunks = Number(process.argv[2] ?? 10000);
const sizes = [7, 130, 41, 3, 260, 19, 88];

function body() {
  const parts = [];
  for (let i = 0; i < chunks; i++) {
    const content = `tok${i % 97} `;
    parts.push(`data: {"choices":[{"index":0,"delta":{"content":"${content}"}}]}\n\n`);
  }
  parts.push('data: {"choices":[{"index":0,"delta":{},"finish_reason":"stop"}]}\n\ndata: [DONE]\n\n');
  return Buffer.from(parts.join(""));
}
const payload = body();

const server = http.createServer((req, res) => {
  req.resume();
  req.on("end", async () => {
    res.socket.setNoDelay(true);
    res.writeHead(200, { "content-type": "text/event-stream" });
    let offset = 0;
    for (let i = 0; offset < payload.length; i++) {
      const size = sizes[i % sizes.length];
      const ok = res.write(payload.subarray(offset, offset + size));
      offset += size;
      if (!ok) await new Promise((r) => res.once("drain", r));
    }
    res.end();
  });
});
server.listen(0, "127.0.0.1", () => {
  process.send?.({ port: server.address().port });
});
process.on("disconnect", () => server.close(() => process.exit(0)));
