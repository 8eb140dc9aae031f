// Benchmark (not a test): streams 10,000 chunks from a loopback fake engine
// through the page's chat-completions client and prints chunks per second and
// the page's time per chunk. Run: node bench/stream-bench.mjs [chunks] [runs]
import { fork } from "node:child_process";
import { fileURLToPath } from "node:url";
import { runnerImport } from "vite";

const chunks = Number(process.argv[2] ?? 10000);
const runs = Number(process.argv[3] ?? 5);
const here = fileURLToPath(new URL(".", import.meta.url));

const { module: client } = await runnerImport(`${here}../src/assistant/chatCompletions.ts`);
const { module: thinking } = await runnerImport(`${here}../src/assistant/thinking.ts`);

const engine = fork(`${here}fake-engine.mjs`, [String(chunks)], { stdio: "inherit" });
const port = await new Promise((resolve) => engine.once("message", (m) => resolve(m.port)));
const baseUrl = `http://127.0.0.1:${port}`;
const messages = [{ role: "user", content: "hi" }];

async function once() {
  const cpu = process.cpuUsage();
  const start = performance.now();
  let received = "";
  let events = 0;
  for await (const event of client.streamChatCompletion(baseUrl, messages, [], async () => "")) {
    if (event.type !== "text") continue;
    events += 1;
    received += event.delta;
    thinking.splitThinking(received); // what the send pipeline does for each piece
  }
  const wallMs = performance.now() - start;
  const used = process.cpuUsage(cpu);
  if (events !== chunks) throw new Error(`expected ${chunks} chunks, got ${events}`);
  return { wallMs, cpuMs: (used.user + used.system) / 1000 };
}

await once(); // warm-up
const results = [];
for (let i = 0; i < runs; i++) results.push(await once());
engine.disconnect();

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const wall = median(results.map((r) => r.wallMs));
const cpu = median(results.map((r) => r.cpuMs));
console.log(`chunks per run:          ${chunks} (median of ${runs} runs, after one warm-up)`);
console.log(`wall time per run:       ${wall.toFixed(1)} ms`);
console.log(`chunks per second:       ${Math.round(chunks / (wall / 1000))}`);
console.log(`page time per chunk:     ${((cpu / chunks) * 1000).toFixed(2)} µs (client CPU)`);
console.log(`wall time per chunk:     ${((wall / chunks) * 1000).toFixed(2)} µs`);
