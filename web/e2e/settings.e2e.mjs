// The settings screen in Chromium over the fake host: connectors from a preset with
// test, save and read-back; Telegram pairing within one poll; organisation join and
// leave against the fake control plane; accounts; the narrow window's section list.
// Also writes a screenshot of every section to build/screenshots.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { startHarness } from "./harness/harness.mjs";

const shots = resolve(dirname(fileURLToPath(import.meta.url)), "../../build/screenshots");
const GiB = 1024 ** 3;

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

async function open(section, host = {}, { width = 1280, height = 800, routes = () => {} } = {}) {
  const session = await harness.newSession({ path: null, host, viewport: { width, height }, reducedMotion: "reduce" });
  routes(session.server);
  await session.page.goto(`/e2e/pages/settings.html${section ? `?section=${section}` : ""}`);
  await session.page.locator(".vk-frame").first().waitFor();
  return session;
}

/** Resolves once no transition or animation is running, so a screenshot shows the settled look. */
const settled = (page) => page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running"));

const json = (body) => (_req, res) => res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(body));

const frame = (page, title) => page.getByRole("region", { name: title });
const cmds = (host) => host.calls.map((c) => c.cmd).filter((c) => !c.startsWith("plugin:"));

test("a connector from the Filesystem preset: test, save, read back; a second one is refused by its id", async () => {
  const { page, host, pageErrors, close } = await open("tools");
  host.on("mcp_test_server", ({ server }) => {
    assert.deepEqual(server, {
      id: "filesystem",
      command: "npx",
      args: ["-y", "@modelcontextprotocol/server-filesystem", "/srv/docs"],
      env: {},
      enabled: true,
    });
    return { ok: true, tools: ["read_file", "write_file"] };
  });
  const connectors = frame(page, "Connectors");
  await connectors.getByRole("button", { name: "Add connector" }).click();
  await connectors.getByRole("button", { name: "Filesystem" }).click();
  assert.equal(await connectors.getByLabel("Name").inputValue(), "filesystem");
  const args = connectors.getByLabel("Arguments - one per line");
  await args.fill((await args.inputValue()) + "\n  /srv/docs  \n");
  await connectors.getByRole("button", { name: "Test" }).click();
  await connectors.getByText("Works - 2 tools: read_file, write_file").waitFor();

  host.state.mcpTools = [
    { server: "filesystem", name: "read_file", description: "Read", inputSchema: {} },
    { server: "filesystem", name: "write_file", description: "Write", inputSchema: {} },
  ];
  const before = host.calls.length;
  await connectors.getByRole("button", { name: "Save" }).click();
  await connectors.getByText("2 tools loaded: read_file, write_file").waitFor();
  assert.deepEqual(
    host.calls.slice(before).map((c) => c.cmd).filter((c) => c.startsWith("mcp_")),
    ["mcp_set_servers", "mcp_get_servers", "mcp_list_tools"],
  );
  assert.deepEqual(host.state.mcpServers, [
    { id: "filesystem", command: "npx", args: ["-y", "@modelcontextprotocol/server-filesystem", "/srv/docs"], env: {}, enabled: true },
  ]);

  // Opened again, the screen reads the stored connector back.
  await page.reload();
  const card = frame(page, "Connectors").locator(".vk-card", { hasText: "filesystem" });
  await card.getByText("npx -y @modelcontextprotocol/server-filesystem /srv/docs").waitFor();

  await frame(page, "Connectors").getByRole("button", { name: "Add connector" }).click();
  await frame(page, "Connectors").getByRole("button", { name: "Filesystem" }).click();
  await frame(page, "Connectors").getByText("A connector called filesystem already exists.").waitFor();
  const editor = frame(page, "Connectors").locator(".vk-set-editor");
  assert.equal(await editor.getByRole("button", { name: "Save" }).isDisabled(), true);
  assert.equal(await editor.getByRole("button", { name: "Test" }).isDisabled(), true);
  assert.equal(host.callsOf("mcp_set_servers").length, 1);
  assert.deepEqual(pageErrors, []);
  await close();
});

test("Telegram turns to Paired ✓ within one poll of the bridge recording the chat", async () => {
  const { page, host, pageErrors, close } = await open("channels", { telegram: { botToken: "123456:ABCDEF", enabled: true } });
  const telegram = frame(page, "Telegram");
  await telegram.getByText("Bot token ••••CDEF").waitFor();
  const code = await telegram.locator(".vk-set-code").textContent();
  assert.match(code, /^\d{6}$/);
  await telegram.getByText("- message your bot this code to pair.", { exact: false }).waitFor();
  const polls = host.callsOf("telegram_get_config").length;
  host.state.telegram.boundChatId = 4242;
  await telegram.getByText("Paired ✓").waitFor();
  // The next poll shows it (or one already on its way when the chat was recorded).
  assert.ok(host.callsOf("telegram_get_config").length <= polls + 1);
  await telegram.getByRole("button", { name: "Unpair & disable" }).click();
  await telegram.getByPlaceholder("Bot token").waitFor();
  assert.deepEqual(host.state.telegram, { botToken: "", enabled: false });
  assert.deepEqual(pageErrors, []);
  await close();
});

test("organisation: a refused join shows its words, a good one the policy, and leaving forgets it", async () => {
  const { page, host, server, pageErrors, close } = await open("org");
  const org = frame(page, "Organisation");
  await org.getByPlaceholder("Join code").fill("ACME-7");
  await org.getByRole("button", { name: "Join" }).click();
  await org.getByText("this device isn't registered yet").waitFor();

  host.state.deviceInfo = { deviceId: "dev-77", registered: true };
  let joinCode = null;
  server.route("POST", "/__fake/control/v1/orgs/join", (req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      joinCode = JSON.parse(body).joinCode;
      if (joinCode !== "ACME-7") return res.writeHead(403).end();
      res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify({ orgId: "org-acme" }));
    });
  });
  server.route("GET", "/__fake/control/v1/devices/dev-77/policy", (_req, res) => {
    res.writeHead(200, { "content-type": "application/json" }).end(
      JSON.stringify({ policy: { allowPublicMesh: false, allowProviderAccounts: true, modelAllowlist: [], regionPin: "eu-west" } }),
    );
  });
  await org.getByPlaceholder("Join code").fill("WRONG");
  await org.getByRole("button", { name: "Join" }).click();
  await org.getByText("join failed: 403").waitFor();
  assert.equal(await org.getByPlaceholder("Join code").inputValue(), "WRONG");

  await org.getByPlaceholder("Join code").fill(" ACME-7 ");
  await org.getByRole("button", { name: "Join" }).click();
  await org.getByText("Joined org-acme").waitFor();
  // The policy is read after the join has been shown.
  await org.getByRole("listitem").first().waitFor();
  assert.deepEqual(await org.getByRole("listitem").allTextContents(), [
    "Public mesh: off",
    "Provider accounts: allowed",
    "Models: any",
    "Region: eu-west",
    "Max quality tier: any",
  ]);
  assert.deepEqual(host.state.org, { orgId: "org-acme", joinCode: "ACME-7" });
  assert.equal(await org.getByText("join failed: 403").count(), 0);

  await org.getByRole("button", { name: "Leave" }).click();
  await org.getByPlaceholder("Join code").waitFor();
  await host.waitForCall("org_clear");
  assert.equal(host.state.org, null);
  assert.deepEqual(pageErrors, []);
  await close();
});

test("accounts connect and disconnect through the whole list", async () => {
  const { page, host, pageErrors, close } = await open("accounts", {
    providerAccounts: [{ provider: "openai", authType: "api-key", apiKey: "sk-old", connectedAt: 1 }],
  });
  const anthropic = page.locator(".vk-card", { hasText: "Anthropic" });
  await anthropic.getByRole("button", { name: "Subscription" }).click();
  await anthropic.getByText("Run `claude setup-token` and paste the result.", { exact: false }).waitFor();
  await anthropic.getByPlaceholder("Subscription token").fill("  sk-ant-oat-1 ");
  await anthropic.getByRole("button", { name: "Connect" }).click();
  await anthropic.getByText("Connected · Subscription").waitFor();
  const [connect] = host.callsOf("set_provider_accounts");
  assert.equal(connect.args.accounts.length, 2);
  assert.deepEqual(connect.args.accounts[0], { provider: "openai", authType: "api-key", apiKey: "sk-old", connectedAt: 1 });
  assert.deepEqual(
    { ...connect.args.accounts[1], connectedAt: typeof connect.args.accounts[1].connectedAt },
    { provider: "anthropic", authType: "subscription-token", token: "sk-ant-oat-1", connectedAt: "number" },
  );
  await page.locator(".vk-card", { hasText: "OpenAI" }).getByRole("button", { name: "Disconnect" }).click();
  await host.waitForCall("set_provider_accounts", { predicate: (a) => a.accounts.length === 1 });
  assert.deepEqual(host.state.providerAccounts.map((a) => a.provider), ["anthropic"]);
  await page.locator(".vk-card", { hasText: "OpenAI" }).getByPlaceholder("API key").waitFor();
  assert.deepEqual(pageErrors, []);
  await close();
});

test("an account is shown connected only once it is saved; a refused save keeps the key to try again", async () => {
  const { page, host, pageErrors, close } = await open("accounts");
  const refusal = "the key store could not be reached: no Secret Service answered";
  host.reject("set_provider_accounts", refusal);
  const anthropic = page.locator(".vk-card", { hasText: "Anthropic" });
  const section = frame(page, "Connected accounts");
  await anthropic.getByPlaceholder("API key").fill("sk-ant-1");
  await anthropic.getByRole("button", { name: "Connect" }).click();
  await section.getByText(refusal).waitFor();
  assert.equal(await anthropic.getByText("Connected", { exact: false }).count(), 0);
  assert.equal(await anthropic.getByPlaceholder("API key").inputValue(), "sk-ant-1");
  assert.deepEqual(host.state.providerAccounts, []);

  host.restore("set_provider_accounts");
  await anthropic.getByRole("button", { name: "Connect" }).click();
  await anthropic.getByText("Connected · API key").waitFor();
  assert.equal(await section.getByText(refusal).count(), 0);
  assert.deepEqual(host.state.providerAccounts.map((a) => a.apiKey), ["sk-ant-1"]);

  // Disconnecting is shown once it is saved too.
  host.reject("set_provider_accounts", refusal);
  await anthropic.getByRole("button", { name: "Disconnect" }).click();
  await section.getByText(refusal).waitFor();
  assert.equal(await anthropic.getByText("Connected · API key").count(), 1);
  assert.deepEqual(pageErrors, []);
  await close();
});

test("a 600 px window shows the section list instead of the sidebar", async () => {
  const { page, pageErrors, close } = await open(null, {}, { width: 600, height: 800 });
  const select = page.getByRole("combobox", { name: "Settings section" });
  await select.waitFor();
  assert.equal(await page.locator(".vk-shell").isVisible(), false);
  await select.selectOption({ label: "Memory & Schedules" });
  await page.getByRole("heading", { name: "Scheduled tasks" }).waitFor();
  mkdirSync(shots, { recursive: true });
  await page.screenshot({ path: resolve(shots, "settings-narrow.png") });
  await page.setViewportSize({ width: 1280, height: 800 });
  await select.waitFor({ state: "hidden" });
  assert.equal(await page.locator(".vk-shell").isVisible(), true);
  assert.deepEqual(pageErrors, []);
  await close();
});

test("a slider step from 20 GB stores 26843545600 and the host's refusal is shown", async () => {
  const { page, host, pageErrors, close } = await open("sharing");
  const storage = page.getByLabel("Maximum storage");
  await storage.focus();
  await page.keyboard.press("ArrowRight");
  await host.waitForCall("set_settings");
  assert.equal(host.state.settings.maxStorageBytes, 26843545600);
  await page.getByText("25 GB").waitFor();
  host.reject("set_settings", "settings.json: No space left on device (os error 28)");
  await page.keyboard.press("ArrowRight");
  await page.getByText("settings.json: No space left on device (os error 28)").waitFor();
  assert.deepEqual(pageErrors, []);
  await close();
});

test("screenshots of every section", async () => {
  const now = Date.now();
  const device = "7f3a9c21d4e8";
  const { page, close } = await open(
    "assistant",
    {
      deviceInfo: { deviceId: device, registered: true },
      agents: {
        agents: [
          { id: "a1", name: "Researcher", persona: "Digs into sources and cites them.", enabledTools: null, createdAt: now },
          { id: "a2", name: "Planner", persona: "", enabledTools: ["schedule_task", "calculate"], createdAt: now },
        ],
        activeId: "a1",
      },
      providerAccounts: [{ provider: "openai", authType: "api-key", apiKey: "sk-x", connectedAt: now }],
      mcpServers: [
        { id: "filesystem", command: "npx", args: ["-y", "@modelcontextprotocol/server-filesystem", "/srv/docs"], env: { TOKEN: "x" }, enabled: true },
      ],
      mcpTools: [{ server: "filesystem", name: "read_file", description: "", inputSchema: {} }],
      memory: "- Prefers metric units\n- Lives in Oslo\n- Works on the Veska desktop app",
      schedules: [
        { id: "s1", prompt: "Stretch", everyMinutes: 45 },
        { id: "s2", prompt: "Send the weekly report", atMs: now + 86_400_000 },
      ],
      telegram: { botToken: "123456:ABCDEF", enabled: true },
      settings: {
        shareCompute: true,
        onlyWhilePluggedIn: true,
        onlyWhileIdle: false,
        maxGpuPercent: 60,
        maxStorageBytes: 40 * GiB,
        maxMonthlyBandwidthBytes: 120 * GiB,
        paused: false,
      },
      org: { orgId: "org-acme", joinCode: "ACME-7" },
    },
    {
      width: 1280,
      height: 1000,
      routes: (server) => {
        server.route("GET", "/__fake/control/v1/templates", json({
          templates: [
            { id: "t1", name: "Daily planner", description: "Plans your day each morning", installs: 128, persona: "Plans.", schedules: [{ prompt: "Plan my day", everyMinutes: 1440 }] },
            { id: "t2", name: "Code reviewer", description: "Reviews diffs for bugs", persona: "Reviews." },
          ],
        }));
        server.route("GET", `/__fake/control/v1/devices/${device}/policy`, json({
          policy: { allowPublicMesh: true, allowProviderAccounts: false, modelAllowlist: ["qwen3-4b-q4"], regionPin: "eu-west", maxQualityTier: 2 },
        }));
        server.route("GET", "/__fake/control/v1/me/eligibility", json({ eligible: true, devices: 2 }));
      },
    },
  );
  mkdirSync(shots, { recursive: true });
  const sections = [
    ["assistant", "Assistant"],
    ["accounts", "Accounts"],
    ["tools", "Tools"],
    ["channels", "Channels"],
    ["memory", "Memory & Schedules"],
    ["sharing", "Sharing"],
    ["org", "Organisation"],
  ];
  for (const [id, label] of sections) {
    await page.locator(".vk-shell").getByRole("button", { name: label }).click();
    await page.locator(".vk-frame").first().waitFor();
    if (id === "assistant") await page.getByText("Plans your day each morning · 128 installs").waitFor();
    if (id === "org") await page.getByText("Region: eu-west").waitFor();
    if (id === "sharing") await page.getByText("2 devices sharing on your account").waitFor();
    await page.mouse.move(0, 0);
    await settled(page);
    await page.screenshot({ path: resolve(shots, `settings-${id}.png`) });
  }
  // The connector editor and the new-connector form with a test result.
  await page.locator(".vk-shell").getByRole("button", { name: "Tools" }).click();
  const connectors = frame(page, "Connectors");
  await connectors.getByRole("button", { name: "Edit" }).click();
  await connectors.getByRole("button", { name: "Cancel" }).click();
  await connectors.getByRole("button", { name: "Add connector" }).click();
  await connectors.getByRole("button", { name: "Memory" }).click();
  const form = connectors.locator(".vk-set-new-connector");
  await form.getByRole("button", { name: "Test" }).click();
  await form.getByText("Works - 0 tools").waitFor();
  await form.getByRole("button", { name: "Add variable" }).click();
  await form.getByRole("button", { name: "Cancel" }).scrollIntoViewIfNeeded();
  await page.mouse.move(0, 0);
  await settled(page);
  await page.screenshot({ path: resolve(shots, "settings-tools-new-connector.png") });
  await close();
});
