// The page reaches the host through the shell's transport: a command call, an
// event, a rejection carrying the host's text, and unsubscribing.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startHarness } from "./harness/harness.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

test("the page calls the host, follows its events, stops on unsubscribe and reaches the fake services", async () => {
  const { page, host, server, pageErrors } = await harness.newSession({
    path: null,
    host: { engineStatus: { state: "downloading", detail: "starting download" } },
  });
  host.reject("memory_read", "Permission denied (os error 13)");
  server.route("GET", "/__fake/telegram/botTOKEN/getMe", (_req, res) => {
    res.writeHead(200, { "content-type": "application/json" }).end('{"ok":true}');
  });
  await page.goto("/e2e/pages/bridge.html");

  const engine = page.locator("#engine");
  const events = page.locator("#events");
  await assertText(engine, "downloading");
  await assertText(page.locator("#memory"), "rejected: Permission denied (os error 13) (string)");

  await assertText(page.locator("#telegram"), `${harness.origin}/__fake/telegram said 200 {"ok":true}`);

  const listen = host.callsOf("plugin:event|listen");
  assert.equal(listen.length, 1);
  assert.deepEqual(listen[0].args, { event: "engine-status", target: { kind: "Any" }, handler: listen[0].args.handler });
  assert.deepEqual(host.callsOf("engine_status")[0].args, {});

  assert.equal(await host.setEngineStatus({ state: "ready", modelId: "qwen3-4b-q4", baseUrl: "http://127.0.0.1:8317" }), 1);
  await assertText(engine, "ready");
  await assertText(events, "1");

  await page.locator("#unsubscribe").click();
  await assertText(events, "1 (stopped)");
  const tail = host.calls.slice(-2).map((c) => [c.cmd, c.args]);
  assert.deepEqual(tail, [
    ["unregisterListener", { event: "engine-status", eventId: 1 }],
    ["plugin:event|unlisten", { event: "engine-status", eventId: 1 }],
  ]);
  assert.equal(host.listenerCount("engine-status"), 0);
  assert.equal(await host.emit("engine-status", { state: "error", detail: "late" }), 0);
  await assertText(engine, "ready");
  assert.deepEqual(pageErrors, []);
});

test("the real page is served and loads with the fake shell in place", async () => {
  const { page, pageErrors } = await harness.newSession({ path: "/" });
  assert.equal(await page.title(), "Veska");
  assert.equal(await page.evaluate(() => typeof window.__VESKA_SHELL__?.invoke), "function");
  assert.deepEqual(pageErrors, []);
});

/** Waits (without sleeping) until the element shows exactly `text`. */
async function assertText(locator, text) {
  await locator.filter({ hasText: text }).first().waitFor({ timeout: 10_000 }).catch(async () => {
    assert.fail(`expected ${JSON.stringify(text)}, page shows ${JSON.stringify(await locator.textContent())}`);
  });
  assert.equal(await locator.textContent(), text);
}
