// What the user did is kept, through the whole page, and only where it belongs: an
// answer still streaming when its conversation is selected again or left, sharing
// paused from the palette while the Sharing settings are open, and a tool allowed
// for one conversation.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startHarness } from "./harness/harness.mjs";
import { ask, chatWithEngine, openChat, storedConversations as stored } from "./harness/chat.mjs";
import { endWithToolCall } from "./harness/standInEngine.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const chatSession = (host) => openChat(harness, host);


test("selecting the open conversation while its answer streams loses nothing", async () => {
  const { page, pageErrors, close, engine } = await chatWithEngine(harness);
  await page.clock.install();
  await page.goto("/");

  await ask(page, "First question");
  engine.end(await engine.next(), "First answer");
  await page.locator(".vk-route").waitFor();
  const item = page.getByRole("button", { name: "First question" });
  await item.waitFor();

  // From here on the autosave waits until the test lets time pass, so the stored
  // copy is older than the screen while the second answer streams.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  await ask(page, "Second question");
  const res = await engine.next();
  engine.write(res, "Second answer, part one");
  // Pieces are drawn at the next frame: let frames pass (well short of the
  // autosave's delay) until the piece has arrived and is drawn.
  const partOne = page.getByText("Second answer, part one");
  for (let frame = 0; frame < 10 && !(await partOne.isVisible()); frame++) {
    await page.clock.runFor(16);
    await page.waitForTimeout(50);
  }
  await partOne.waitFor();
  await item.click();
  assert.equal(await page.getByText("Second question", { exact: true }).count(), 1);

  engine.end(res, " and part two");
  await page.getByText("Second answer, part one and part two").waitFor({ timeout: 5000 });
  await page.locator(".vk-route").nth(1).waitFor({ timeout: 5000 });
  await page.clock.runFor(1000);
  const [conversation] = await stored(page);
  assert.deepEqual(
    conversation.messages.map((m) => m.content),
    ["First question", "First answer", "Second question", "Second answer, part one and part two"],
  );

  await page.reload();
  await page.getByRole("button", { name: "First question" }).click();
  await page.getByText("Second answer, part one and part two").waitFor();
  assert.deepEqual(pageErrors, []);
  await close();
});

test("an answer that ends after its conversation was left is stored in full", async () => {
  const { page, host, pageErrors, close, engine } = await chatWithEngine(harness);
  await page.goto("/");

  await ask(page, "Count to twelve");
  const res = await engine.next();
  const pieces = Array.from({ length: 12 }, (_, i) => (i === 0 ? "1" : ` ${i + 1}`));
  for (const piece of pieces.slice(0, 6)) engine.write(res, piece);
  await page.getByText("1 2 3 4 5 6").waitFor();
  await page.getByRole("button", { name: "New chat" }).click();
  await page.getByRole("heading", { name: "Ask Veska anything" }).waitFor();

  for (const piece of pieces.slice(6)) engine.write(res, piece);
  engine.end(res);
  // The send reads the schedules again once the answer has ended.
  await host.waitForCall("schedules_list", { predicate: () => host.callsOf("schedules_list").length >= 2 });

  const [conversation] = await stored(page);
  assert.equal(conversation.title, "Count to twelve");
  const answer = conversation.messages.at(-1);
  assert.equal(answer.content, "1 2 3 4 5 6 7 8 9 10 11 12");
  assert.equal(answer.pending, false);
  assert.deepEqual(answer.route, { tier: "local", locationLabel: "your computer" });

  await page.getByRole("button", { name: "Count to twelve" }).click();
  await page.getByText("1 2 3 4 5 6 7 8 9 10 11 12").waitFor();
  await page.locator(".vk-route", { hasText: "Local · your computer" }).waitFor();
  assert.deepEqual(pageErrors, []);
  await close();
});

test("sharing paused from the palette while the Sharing settings are open stays paused", async () => {
  const { page, host, pageErrors, close } = await chatSession();
  await page.goto("/");
  await page.getByRole("button", { name: "Settings" }).click();
  await page.getByRole("button", { name: "Sharing" }).click();
  const sharing = page.getByRole("region", { name: "Help power Veska" });
  await sharing.getByRole("button", { name: "Pause sharing" }).waitFor();

  // A change in the section first: the palette's pause must build on it.
  await sharing.getByRole("switch", { name: "Only while computer is idle" }).click();
  await host.waitForCall("set_settings");
  assert.equal(host.state.settings.onlyWhileIdle, false);

  await page.keyboard.press("Control+k");
  await page.getByPlaceholder("Search commands…").fill("pause sharing");
  await page.keyboard.press("Enter");
  await host.waitForCall("set_settings", { predicate: () => host.callsOf("set_settings").length >= 2 });
  assert.equal(host.state.settings.paused, true);
  assert.equal(host.state.settings.onlyWhileIdle, false);
  await sharing.getByRole("button", { name: "Resume sharing" }).waitFor({ timeout: 5000 });

  // The section's next change keeps the pause.
  await sharing.getByRole("switch", { name: "Only while plugged in" }).click();
  await host.waitForCall("set_settings", { predicate: () => host.callsOf("set_settings").length >= 3 });
  assert.deepEqual(
    { paused: host.state.settings.paused, onlyWhilePluggedIn: host.state.settings.onlyWhilePluggedIn, onlyWhileIdle: host.state.settings.onlyWhileIdle },
    { paused: true, onlyWhilePluggedIn: false, onlyWhileIdle: false },
  );
  assert.deepEqual(pageErrors, []);
  await close();
});

test("a tool allowed for one conversation asks again in the next", async () => {
  const { page, host, pageErrors, close, engine } = await chatWithEngine(harness, {
    mcpTools: [{ server: "fs", name: "write_file", description: "Write a file", inputSchema: { type: "object" } }],
  });
  host.on("mcp_call_tool", () => "written");
  const callTool = (res, id) => endWithToolCall(res, "fs__write_file", { path: "/tmp/note" }, id);
  await page.goto("/");
  const allowHere = page.getByRole("button", { name: "Allow for this conversation" });

  await ask(page, "Save a note");
  callTool(await engine.next(), "c1");
  await allowHere.click();
  engine.end(await engine.next(), "Saved.");
  await page.locator(".vk-route").waitFor();
  // Within the conversation the tool now runs without asking.
  await ask(page, "Save it again");
  callTool(await engine.next(), "c2");
  engine.end(await engine.next(), "Saved again.");
  await page.locator(".vk-route").nth(1).waitFor();
  assert.equal(host.callsOf("mcp_call_tool").length, 2);

  await page.getByRole("button", { name: "New chat" }).click();
  await ask(page, "Save another note");
  callTool(await engine.next(), "c3");
  await allowHere.waitFor({ timeout: 5000 });
  assert.equal(host.callsOf("mcp_call_tool").length, 2);
  await page.getByRole("button", { name: "Deny" }).click();
  engine.end(await engine.next(), "Not saved.");
  await page.locator(".vk-route").waitFor();
  assert.equal(host.callsOf("mcp_call_tool").length, 2);
  assert.deepEqual(pageErrors, []);
  await close();
});

const twoAgents = {
  agents: [
    { id: "a-coder", name: "Coder", persona: "Writes code.", enabledTools: null, createdAt: 1 },
    { id: "a-writer", name: "Writer", persona: "Writes prose.", enabledTools: null, createdAt: 2 },
  ],
  activeId: null,
};

/** Lets the page take and draw every answer the host has sent so far, then reads the header's agent. */
async function headerAgent(page) {
  await new Promise((r) => setImmediate(r));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  return page.locator(".vk-picker-name").textContent();
}

async function runCommand(page, query) {
  await page.keyboard.press("Control+k");
  await page.getByPlaceholder("Search commands…").fill(query);
  await page.keyboard.press("Enter");
}

test("an agent switched from the palette while the settings are open is the one shown and stored", async () => {
  const { page, host, pageErrors, close } = await chatSession({ agents: twoAgents });
  await page.goto("/");
  await page.getByRole("button", { name: "Veska", expanded: false }).waitFor();
  await runCommand(page, "open sharing settings");
  await page.getByRole("region", { name: "Help power Veska" }).waitFor();

  const readsBefore = host.callsOf("agents_get").length;
  await runCommand(page, "switch to coder");
  await host.waitForCall("agents_save");
  // Closing the settings reads the records again; that read must not undo the switch.
  await host.waitForCall("agents_get", { predicate: () => host.callsOf("agents_get").length > readsBefore });
  assert.equal(host.state.agents.activeId, "a-coder");
  await page.getByRole("heading", { name: "Ask Veska anything" }).waitFor();
  assert.equal(await headerAgent(page), "Coder");
  assert.equal(host.state.agents.activeId, "a-coder");
  assert.deepEqual(pageErrors, []);
  await close();
});

test("an agent switched in the header while the settings are open survives an agent saved there", async () => {
  const { page, host, pageErrors, close } = await chatSession({ agents: twoAgents });
  await page.goto("/");
  await page.getByRole("button", { name: "Settings" }).click();
  const writerCard = page.locator(".vk-set-stack", { hasText: "Writer" });
  await writerCard.getByRole("button", { name: "Edit" }).waitFor();

  await page.getByRole("button", { name: "Veska", expanded: false }).click();
  await page.getByRole("menuitem", { name: /Coder/ }).click();
  await host.waitForCall("agents_save", { predicate: (a) => a.payload.activeId === "a-coder" });

  await writerCard.getByRole("button", { name: "Edit" }).click();
  await writerCard.getByLabel("Persona").fill("Writes short prose.");
  await writerCard.getByRole("button", { name: "Save" }).click();
  await host.waitForCall("agents_save", { predicate: () => host.callsOf("agents_save").length >= 2 });
  assert.equal(host.state.agents.activeId, "a-coder");
  assert.equal(host.state.agents.agents[1].persona, "Writes short prose.");
  assert.equal(await headerAgent(page), "Coder");

  await page.getByRole("button", { name: "Back to chat" }).click();
  await page.getByRole("heading", { name: "Ask Veska anything" }).waitFor();
  await host.waitForCall("agents_get", { predicate: () => host.callsOf("agents_get").length >= 3 });
  assert.equal(await headerAgent(page), "Coder");
  assert.deepEqual(host.state.agents, {
    agents: [twoAgents.agents[0], { ...twoAgents.agents[1], persona: "Writes short prose." }],
    activeId: "a-coder",
  });
  assert.deepEqual(pageErrors, []);
  await close();
});

test("a draft stays with its conversation over the settings, however they are opened, and over switching conversations", async () => {
  const { page, host, pageErrors, close, engine } = await chatWithEngine(harness, { schedules: [{ id: "s1", prompt: "Stand up", everyMinutes: 60 }] });
  await page.context().addInitScript((stored) => {
    if (!localStorage.getItem("veska.conversations.v1")) localStorage.setItem("veska.conversations.v1", stored);
  }, JSON.stringify(["Trip", "Recipes"].map((title, i) => ({
    id: title.toLowerCase(),
    title,
    createdAt: i + 1,
    updatedAt: i + 1,
    agentId: null,
    messages: [{ id: `${title}-q`, role: "user", content: `${title} question` }],
  }))));
  await page.goto("/");
  const composer = page.getByPlaceholder("Ask Veska anything…");
  await page.locator(".vk-composer-field:not([disabled])").waitFor();
  const openers = [
    ["the header", () => page.getByRole("button", { name: "Settings", exact: true }).click()],
    ["the status line's agent", () => page.getByTitle("Change agent").click()],
    ["the status line's schedules", () => page.getByRole("button", { name: "1 scheduled task" }).click()],
    ["the palette", async () => {
      await page.keyboard.press("Control+k");
      await page.getByPlaceholder("Search commands…").fill("open tools settings");
      await page.keyboard.press("Enter");
    }],
  ];
  const draftAfterSettings = async () => {
    const seen = [];
    for (const [how, open] of openers) {
      await open();
      await page.getByRole("button", { name: "Back to chat" }).click();
      seen.push([how, await composer.inputValue()]);
    }
    return seen;
  };
  const select = async (title) => {
    await page.getByRole("button", { name: title, exact: true }).click();
    await page.getByText(`${title} question`).waitFor();
  };

  // A new chat, before it has a conversation of its own.
  await composer.fill("Plan the week\nwith two lines");
  assert.deepEqual(await draftAfterSettings(), openers.map(([how]) => [how, "Plan the week\nwith two lines"]));

  await select("Trip");
  assert.equal(await composer.inputValue(), "");
  await composer.fill("Pack a rain coat");
  assert.deepEqual(await draftAfterSettings(), openers.map(([how]) => [how, "Pack a rain coat"]));
  await select("Recipes");
  assert.equal(await composer.inputValue(), "");
  await composer.fill("Soup for four");
  await select("Trip");
  assert.equal(await composer.inputValue(), "Pack a rain coat");
  await select("Recipes");
  assert.equal(await composer.inputValue(), "Soup for four");
  await page.getByRole("button", { name: "New chat" }).click();
  assert.equal(await composer.inputValue(), "Plan the week\nwith two lines");

  // A kept draft is what gets sent, and sending empties it.
  await select("Trip");
  await composer.press("Enter");
  engine.end(await engine.next(), "Noted.");
  await page.locator(".vk-route").waitFor();
  assert.equal(await page.locator(".vk-user-bubble").last().textContent(), "Pack a rain coat");
  await page.getByRole("button", { name: "Settings", exact: true }).click();
  await page.getByRole("button", { name: "Back to chat" }).click();
  assert.equal(await composer.inputValue(), "");

  // A due schedule sent into the new chat makes it a conversation; the draft stays on screen with it.
  await page.getByRole("button", { name: "New chat" }).click();
  await host.emit("schedule-due", { id: "s1", prompt: "Stand up", everyMinutes: 60 });
  engine.end(await engine.next(), "Stretch.");
  await page.locator(".vk-route").waitFor();
  assert.equal(await composer.inputValue(), "Plan the week\nwith two lines");
  assert.deepEqual(pageErrors, []);
  await close();
});
