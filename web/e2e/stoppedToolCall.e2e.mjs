// A connector call still running when the user stops the answer is stopped on
// the host too, so that the connector is free for the next call at once.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startHarness } from "./harness/harness.mjs";
import { ask, chatWithEngine } from "./harness/chat.mjs";
import { endWithToolCall } from "./harness/standInEngine.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const lookupTool = { mcpTools: [{ server: "docs", name: "lookup", description: "Look a word up", inputSchema: { type: "object" } }] };

/** The model asks for the connector's tool. */
function askToLookUp(res) {
  endWithToolCall(res, "docs__lookup", { word: "veska" });
}

test("stopping an answer while a connector call runs cancels that call on the host, and only that one", { timeout: 60_000 }, async () => {
  const { page, host, engine, pageErrors, close } = await chatWithEngine(harness, lookupTool);
  // The first call never answers; later ones do at once.
  let calls = 0;
  host.on("mcp_call_tool", () => (++calls === 1 ? new Promise(() => {}) : "found"));
  await page.goto("/");
  await ask(page, "Look it up");
  askToLookUp(await engine.next());
  await page.getByRole("button", { name: "Allow", exact: true }).click();
  await host.waitForCall("mcp_call_tool");
  assert.equal(host.callsOf("mcp_cancel_call").length, 0);

  await page.getByRole("button", { name: "Stop", exact: true }).click({ timeout: 5000 });
  await host.waitForCall("mcp_cancel_call");
  const [stopped] = host.callsOf("mcp_call_tool");
  assert.equal(typeof stopped.args.callId, "string");
  assert.notEqual(stopped.args.callId, "");
  assert.deepEqual(host.callsOf("mcp_cancel_call").map((c) => c.args), [{ callId: stopped.args.callId }]);

  // A call that has ended is not cancelled when a later answer ends.
  await ask(page, "Again");
  askToLookUp(await engine.next());
  await page.getByRole("button", { name: "Allow", exact: true }).click();
  const res = await engine.next();
  engine.end(res, "Done.");
  await page.getByText("Done.", { exact: true }).waitFor();
  const ids = host.callsOf("mcp_call_tool").map((c) => c.args.callId);
  assert.equal(ids.length, 2);
  assert.notEqual(ids[1], ids[0]);
  assert.equal(host.callsOf("mcp_cancel_call").length, 1);
  assert.deepEqual(pageErrors, []);
  await close();
});
