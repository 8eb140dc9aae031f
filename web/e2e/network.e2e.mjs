// The node and the Telegram bridge in the browser: the real WebSocket and fetch of
// Chromium against the fake control plane (signatures checked with the device's
// Ed25519 key), a fake engine and a fake Bot API on the page's server.
import assert from "node:assert/strict";
import { generateKeyPairSync, sign, verify } from "node:crypto";
import { after, before, test } from "node:test";
import { startHarness } from "./harness/harness.mjs";
import { chatWithEngine, requestDropped } from "./harness/chat.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const { privateKey, publicKey } = generateKeyPairSync("ed25519");
const signText = (text) => sign(null, Buffer.from(text, "utf8"), privateKey).toString("base64url");

/** Resolves when `check()` holds, polling the Node side (no fixed sleeps). */
async function until(check, what, timeoutMs = 10_000) {
  const end = Date.now() + timeoutMs;
  while (!check()) {
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

test("the node serves a job over a signed socket and adds the bytes to usage", async () => {
  // A session clears the fake routes, so they are registered before the page opens.
  const { page, host, pageErrors } = await harness.newSession({
    path: null,
    host: { deviceInfo: { deviceId: "dev-7", registered: true }, hostState: { onAcPower: true, idleSeconds: 900, freeDiskBytes: 1e12 } },
  });
  host.on("sign_message", (args) => signText(args.message));
  const connections = [];
  harness.server.webSocket("/__fake/control/v1/node/ws", (ws, _req, url) => {
    const q = url.searchParams;
    const valid = verify(
      null,
      Buffer.from(`veska-node-ws|${q.get("deviceId")}|${q.get("ts")}`, "utf8"),
      publicKey,
      Buffer.from(q.get("sig") ?? "", "base64url"),
    );
    const connection = { valid, frames: [], keys: [...q.keys()] };
    connections.push(connection);
    ws.on("message", (data) => connection.frames.push(String(data)));
    ws.send(JSON.stringify({ type: "job", jobId: "j1", modelId: "qwen3-4b-q4", payload: { messages: [{ role: "user", content: "héllo" }] } }));
  });
  const engineBodies = [];
  const engineKeys = [];
  harness.server.route("POST", "/__fake/engine/v1/chat/completions", (req, res) => {
    engineKeys.push(req.headers.authorization);
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      engineBodies.push(JSON.parse(body));
      res.writeHead(200, { "content-type": "text/event-stream" });
      res.write('data: {"choices":[{"delta":{"content":"Bon"}}]}\n\n');
      res.end('data: {"choices":[{"delta":{"content":"jour ✓"}}]}\n\ndata: [DONE]\n\n');
    });
  });

  await page.goto("/e2e/pages/network.html");

  await until(() => connections[0]?.frames.some((f) => f.includes('"done"')), "the done frame");
  const [c] = connections;
  assert.equal(c.valid, true);
  assert.deepEqual(c.keys, ["deviceId", "ts", "sig"]);
  assert.deepEqual(c.frames, [
    '{"type":"chunk","jobId":"j1","delta":"Bon"}',
    '{"type":"chunk","jobId":"j1","delta":"jour ✓"}',
    '{"type":"done","jobId":"j1","usage":{"inputTokens":2,"outputTokens":2}}',
  ]);
  assert.deepEqual(engineBodies, [{ messages: [{ role: "user", content: "héllo" }], stream: true }]);
  // The engine's key, from the status, goes with the job.
  assert.deepEqual(engineKeys, ["Bearer network-page-engine-key"]);
  // "héllo" 6 bytes, "Bon" 3, "jour ✓" 8.
  await host.waitForCall("usage_add_bytes");
  assert.deepEqual(host.callsOf("usage_add_bytes").map((c) => c.args), [{ bytes: 17 }]);
  assert.deepEqual(pageErrors, []);
});

test("the bridge pairs the chat that sends the code shown", async () => {
  const { page, host, pageErrors } = await harness.newSession({
    path: null,
    host: { telegram: { botToken: "42:secret", enabled: true } },
  });
  const token = "42:secret";
  const sent = [];
  const polls = [];
  let code = null;
  harness.server.route("GET", `/__fake/telegram/bot${token}/getUpdates`, (_req, res, url) => {
    polls.push(url.searchParams.get("offset"));
    // The first poll gets the code; later ones stay open like an idle long poll.
    if (polls.length > 1) return;
    res.writeHead(200, { "content-type": "application/json" });
    res.end(JSON.stringify({ ok: true, result: [{ update_id: 300, message: { chat: { id: 55 }, text: ` ${code} ` } }] }));
  });
  harness.server.route("POST", `/__fake/telegram/bot${token}/sendMessage`, (req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      sent.push(body);
      res.writeHead(200, { "content-type": "application/json" }).end('{"ok":true}');
    });
  });

  // The code is read from the page before the first poll can be answered.
  host.on("telegram_get_token", async (_args, h) => {
    code ??= await page.locator("#code").textContent();
    return h.state.telegram.botToken;
  });
  await page.goto("/e2e/pages/network.html");
  await until(() => sent.length === 1, "the pairing reply");
  assert.match(code, /^[1-9]\d{5}$/);
  assert.deepEqual(sent, ['{"chat_id":55,"text":"Paired with Veska ✓"}']);
  assert.deepEqual(host.callsOf("telegram_set_config").map((c) => c.args), [{ boundChatId: 55 }]);
  await until(() => polls.length === 2, "the next poll");
  assert.deepEqual(polls, ["0", "301"]);
  assert.deepEqual(pageErrors, []);
});

// Where the user stops sharing while the node serves a job.
const stopSharing = {
  "turning sharing off in the settings": async (page) => {
    await page.getByRole("button", { name: "Settings" }).click({ timeout: 10_000 });
    await page.getByRole("button", { name: "Sharing" }).click({ timeout: 10_000 });
    await page.getByRole("switch", { name: "Share spare compute" }).click({ timeout: 10_000 });
  },
  "pausing it in the settings": async (page) => {
    await page.getByRole("button", { name: "Settings" }).click({ timeout: 10_000 });
    await page.getByRole("button", { name: "Sharing" }).click({ timeout: 10_000 });
    await page.getByRole("button", { name: "Pause sharing" }).click();
  },
  "pausing it from the command palette": async (page) => {
    await page.keyboard.press("Control+k");
    const input = page.getByPlaceholder("Search commands…");
    await input.fill("pause sharing");
    await input.press("Enter");
  },
};

for (const [way, act] of Object.entries(stopSharing)) {
  test(`${way} ends the node's job in progress and closes its connection`, { timeout: 60_000 }, async () => {
    const { page, host, engine, pageErrors, close } = await chatWithEngine(harness, {
      deviceInfo: { deviceId: "dev-stops", registered: true },
      hostState: { onAcPower: true, idleSeconds: 900, freeDiskBytes: 1e12 },
    });
    host.on("sign_message", (args) => signText(args.message));
    const connections = [];
    harness.server.webSocket("/__fake/control/v1/node/ws", (ws, _req, url) => {
      // The pages of earlier tests connect here too, as other devices.
      if (url.searchParams.get("deviceId") !== "dev-stops") return;
      const connection = { frames: [], closed: false };
      connections.push(connection);
      ws.on("message", (data) => connection.frames.push(JSON.parse(String(data))));
      ws.on("close", () => (connection.closed = true));
      if (connections.length === 1) {
        ws.send(JSON.stringify({ type: "job", jobId: "j1", modelId: "qwen3-4b-q4", payload: { messages: [{ role: "user", content: "Count" }] } }));
      }
    });
    // A page left open by a failure would go on connecting to the next test's server.
    try {
      await page.goto("/");
      const res = await engine.next();
      engine.write(res, "One. ");
      await until(() => connections[0]?.frames.length === 1, "the first frame");
      const jobGivenUp = requestDropped(res);

      await act(page);
      await until(() => connections[0].closed, "the connection to close");
      await jobGivenUp;
      assert.equal(host.state.settings.shareCompute && !host.state.settings.paused, false);
      assert.deepEqual(connections[0].frames, [{ type: "chunk", jobId: "j1", delta: "One. " }]);
      assert.deepEqual(pageErrors, []);
    } finally {
      await close();
    }
  });
}
