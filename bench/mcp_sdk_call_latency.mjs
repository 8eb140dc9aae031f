// The official TypeScript SDK client's side of bench/mcp_call_latency: runs
// `warmup` then `count` tools/call round trips against the same server and
// prints each round trip in microseconds as a JSON array.
// Usage: node mcp_sdk_call_latency.mjs <web dir> <server script> <folder> <tool args JSON> <count> <warmup>
import { createRequire } from 'node:module';

const [webDir, serverScript, folder, toolArgs, count, warmup] = process.argv.slice(2);
const require = createRequire(`${webDir}/package.json`);
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');

const transport = new StdioClientTransport({
  command: process.execPath,
  args: [serverScript, folder],
  stderr: 'ignore',
});
const client = new Client({ name: 'bench', version: '0.0.0' });
await client.connect(transport);
const call = { name: 'read_text_file', arguments: JSON.parse(toolArgs) };

for (let i = 0; i < Number(warmup); i++) await client.callTool(call);
const samples = [];
for (let i = 0; i < Number(count); i++) {
  const start = process.hrtime.bigint();
  await client.callTool(call);
  samples.push(Number(process.hrtime.bigint() - start) / 1000);
}
console.log(JSON.stringify(samples));
await client.close();
