// The whole page against damaged and hostile input: control-plane replies that do
// not fit, a stored conversation the chat cannot draw, links in answers, and stored
// records sealed with a key the host does not have.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startHarness } from "./harness/harness.mjs";
import { ask, chatWithEngine, openChat } from "./harness/chat.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const json = (body) => (_req, res) => res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(body));

const chatSession = (host) => openChat(harness, host);

test("control-plane replies that do not fit are dropped, and the settings still open", async () => {
  const device = "dev-42";
  const { page, server, pageErrors, close } = await chatSession({
    deviceInfo: { deviceId: device, registered: true },
    org: { orgId: "acme", joinCode: "ACME-1" },
  });
  server.route("GET", "/__fake/control/v1/templates", json({
    templates: [
      null,
      { id: "bad-name", name: 5, description: "x", persona: "p" },
      "not a template",
      { id: "t1", name: "Coach", description: "Keeps you going", persona: "Motivates.", installs: "many", tools: "all", schedules: "daily" },
      { id: "t2", name: "Planner", description: { text: "?" }, persona: "Plans.", installs: 3, tools: ["calculate", 7] },
    ],
  }));
  server.route("GET", `/__fake/control/v1/devices/${device}/policy`, json({
    policy: { allowPublicMesh: "yes", allowProviderAccounts: true, modelAllowlist: ["qwen3-4b-q4", { id: 1 }], regionPin: { eu: true }, maxQualityTier: [3] },
  }));
  server.route("GET", "/__fake/control/v1/me/eligibility", json({ eligible: true, reason: { note: "object" }, devices: "several" }));
  await page.goto("/");
  await page.getByRole("button", { name: "Settings" }).click();

  const templates = page.getByRole("region", { name: "Templates" });
  await templates.getByText("Coach").waitFor();
  assert.equal(await templates.locator(".vk-set-row").count(), 2);
  await templates.getByText("Keeps you going · 0 installs").waitFor();
  await templates.getByText("3 installs").waitFor();

  await page.getByRole("button", { name: "Organisation" }).click();
  await page.getByText("Region: any").waitFor();
  await page.getByText("Models: qwen3-4b-q4", { exact: true }).waitFor();
  await page.getByText("Max quality tier: any").waitFor();
  await page.getByText("Public mesh: off").waitFor();

  await page.getByRole("button", { name: "Sharing" }).click();
  await page.getByRole("region", { name: "Help power Veska" }).waitFor();
  assert.equal(await page.getByText("[object Object]").count(), 0);
  assert.deepEqual(pageErrors, []);
  await close();
});

test("records sealed with another store key are reported in their sections and never offered for writing over", async () => {
  const { page, host, pageErrors, close } = await chatSession({
    providerAccounts: [{ provider: "openai", authType: "api-key", apiKey: "sk-1", connectedAt: 1 }],
    telegram: { botToken: "123456:ABCDEF", enabled: true },
    org: { orgId: "acme", joinCode: "ACME-1" },
  });
  const refusal = (file) =>
    `${file}: a protected value cannot be opened with the store key from the key file /home/me/.config/app.veska.desktop/store.key (the file is left unchanged)`;
  const files = [
    ["Accounts", "Connected accounts", "providers.json", ["get_provider_accounts", "set_provider_accounts"]],
    ["Channels", "Telegram", "telegram.json", ["telegram_get_config", "telegram_get_token", "telegram_set_config"]],
    ["Organisation", "Organisation", "org.json", ["org_get", "org_set"]],
  ];
  for (const [, , file, cmds] of files) for (const cmd of cmds) host.reject(cmd, refusal(file));
  await page.goto("/");
  await page.getByRole("button", { name: "Settings" }).click();

  for (const [label, title, file] of files) {
    await page.locator(".vk-shell").getByRole("button", { name: label }).click();
    const section = page.getByRole("region", { name: title });
    await section.getByText(refusal(file)).waitFor();
    assert.equal(await section.getByRole("textbox").count(), 0, title);
    assert.equal(await section.getByRole("button").count(), 0, title);
  }
  const writes = host.calls.map((c) => c.cmd).filter((c) => /^set_provider|^telegram_(set|clear)|^org_(set|clear)/.test(c));
  assert.deepEqual(writes, []);
  assert.deepEqual(pageErrors, []);
  await close();
});

test("a conversation the chat cannot draw shows a short error with a way back", async () => {
  const { page, context, pageErrors, close } = await chatSession();
  const now = Date.now();
  await context.addInitScript((stored) => {
    if (!localStorage.getItem("veska.conversations.v1")) localStorage.setItem("veska.conversations.v1", stored);
  }, JSON.stringify([
    { id: "c1", title: "Damaged", createdAt: now, updatedAt: now, agentId: null, messages: [{ id: "m1", role: "user", content: { not: "text" } }] },
    { id: "c2", title: "Broken steps", createdAt: now, updatedAt: now - 1, agentId: null, messages: [null, { id: "m2", role: "assistant", content: "", pending: true, steps: "none" }] },
  ]));
  await page.goto("/");
  await page.getByRole("button", { name: "Damaged" }).click();
  const fault = page.getByRole("alert");
  await fault.getByText("This conversation can’t be shown.").waitFor();
  // The rest of the window stays usable.
  await page.getByRole("button", { name: "Settings" }).waitFor();
  await fault.getByRole("button", { name: "New chat" }).click();
  await page.getByRole("heading", { name: "Ask Veska anything" }).waitFor();
  assert.equal(await page.getByRole("alert").count(), 0);
  await page.getByRole("button", { name: "Broken steps" }).click();
  await fault.getByRole("button", { name: "New chat" }).click();
  await page.getByRole("heading", { name: "Ask Veska anything" }).waitFor();
  assert.deepEqual(pageErrors, []);
  await close();
});

test("links in answers: only web and mail addresses are left to open outside; others do nothing", async () => {
  const { page, pageErrors, close, engine } = await chatWithEngine(harness);
  await page.goto("/");
  await ask(page, "Where are my notes?");
  const res = await engine.next();
  engine.write(
    res,
    "See [notes](notes.md), [top](#top), [blank](), [script](javascript:alert(1)), [file](file:///etc/passwd), " +
      "[site](https://example.com/a), [plain](http://example.com/b) and [mail](mailto:me@example.com).",
  );
  const answer = page.locator(".vk-answer").last();
  await answer.getByRole("link", { name: "mail" }).waitFor();
  const start = page.url();

  // A real click on each address that must do nothing, while the answer still streams.
  for (const name of ["notes", "top", "blank", "script", "file"]) {
    await answer.getByText(name, { exact: true }).click();
    assert.equal(page.url(), start, name);
  }
  engine.end(res, " Done.");
  await page.locator(".vk-route", { hasText: "Local · your computer" }).waitFor();

  // Which clicks the page leaves to the window (which opens web and mail links in the
  // desktop's browser): recorded after the page's own handling, then stopped here.
  const leftToWindow = await page.evaluate(() => {
    const seen = {};
    const record = (event) => {
      const link = event.target.closest("a");
      if (link) seen[link.textContent] = !event.defaultPrevented;
      event.preventDefault();
    };
    window.addEventListener("click", record);
    for (const link of document.querySelectorAll(".vk-answer a")) link.click();
    window.removeEventListener("click", record);
    return seen;
  });
  assert.deepEqual(leftToWindow, { notes: false, top: false, blank: false, script: false, file: false, site: true, plain: true, mail: true });
  assert.equal(page.url(), start);
  assert.deepEqual(pageErrors, []);
  await close();
});

test("installing a template refuses schedules the host cannot keep, with a clear error", async () => {
  const { page, host, server, pageErrors, close } = await chatSession();
  server.route("GET", "/__fake/control/v1/templates", json({
    templates: [{
      id: "t1",
      name: "Coach",
      description: "Keeps you going",
      persona: "Motivates.",
      schedules: [
        { prompt: "Stretch", everyMinutes: 1.5 },
        { prompt: "Forever", everyMinutes: 1e300 },
        { prompt: "Before time", atMs: -1 },
        { prompt: "Plan my day", everyMinutes: 1440 },
      ],
    }],
  }));
  // The host keeps only whole numbers in its range, and says so in its own words.
  host.on("schedules_add", ({ schedule }) => {
    const fits = (v) => v === undefined || (Number.isSafeInteger(v) && v >= 0);
    if (![schedule.everyMinutes, schedule.atMs, schedule.lastRunMs].every(fits)) throw "invalid type: floating point, expected u64";
    host.state.schedules.push(schedule);
    return null;
  });
  await page.goto("/");
  await page.getByRole("button", { name: "Settings" }).click();
  const templates = page.getByRole("region", { name: "Templates" });
  await templates.getByRole("button", { name: "Install" }).click();
  const error = templates.locator(".vk-set-error");
  await error.waitFor();
  assert.equal(
    await error.textContent(),
    "Skipped scheduled tasks of Coach: “Stretch” (everyMinutes must be a whole number from 1 to 150119987579); " +
      "“Forever” (everyMinutes must be a whole number from 1 to 150119987579); " +
      "“Before time” (atMs must be a whole number from 0 to 9007199254740991).",
  );
  assert.deepEqual(host.callsOf("schedules_add").map((c) => c.args.schedule.prompt), ["Plan my day"]);
  assert.deepEqual(host.state.schedules.map((s) => [s.prompt, s.everyMinutes]), [["Plan my day", 1440]]);
  assert.deepEqual(pageErrors, []);
  await close();
});
