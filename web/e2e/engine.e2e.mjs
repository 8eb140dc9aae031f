// The chat follows the local engine through the whole page: a scheduled prompt
// that comes due before the engine is ready, an answer the engine stops in the
// middle, and an engine that failed and is started again.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startHarness } from "./harness/harness.mjs";
import { ask, chatWithEngine, openChat, storedConversations as stored, untilListening } from "./harness/chat.mjs";
import { standInEngine } from "./harness/standInEngine.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});


/** The stored conversations once the newest holds at least `count` messages (the autosave waits a little). */
async function storedWith(page, count) {
  await page.waitForFunction(
    (n) => (JSON.parse(localStorage.getItem("veska.conversations.v1") ?? "[]")[0]?.messages.length ?? 0) >= n,
    count,
  );
  return stored(page);
}

const starting = { state: "starting", modelId: "qwen3-4b-q4" };
const due = { id: "s1", prompt: "Stretch", atMs: 1, lastRunMs: 2 };

test("a prompt that comes due while the engine starts is sent once the engine is ready", async () => {
  const { page, host, pageErrors, close } = await openChat(harness, { engineStatus: starting });
  const engine = standInEngine(harness);
  await page.goto("/");
  await page.locator(".vk-status-main", { hasText: "Starting local engine…" }).waitFor();
  await untilListening(host, "schedule-due");
  await host.emit("schedule-due", due);

  await host.setEngineStatus(engine.status());
  await page.getByText("⏰ Scheduled: Stretch", { exact: true }).first().waitFor({ timeout: 5000 });
  const res = await engine.next();
  assert.deepEqual(engine.requests[0].messages.at(-1), { role: "user", content: "⏰ Scheduled: Stretch" });
  engine.end(res, "Time to stretch.");
  await page.locator(".vk-route", { hasText: "Local · your computer" }).waitFor();

  // Once: a typed prompt after it is the engine's next request.
  await ask(page, "Thanks");
  await engine.next();
  assert.deepEqual(
    engine.requests.map((r) => r.messages.at(-1).content),
    ["⏰ Scheduled: Stretch", "Thanks"],
  );
  const [conversation] = await storedWith(page, 4);
  assert.equal(conversation.messages[0].content, "⏰ Scheduled: Stretch");
  assert.equal(conversation.messages[1].content, "Time to stretch.");
  assert.deepEqual(pageErrors, []);
  await close();
});

test("a prompt that comes due while the engine starts is kept with the failure when the engine fails", async () => {
  const { page, host, pageErrors, close } = await openChat(harness, { engineStatus: starting });
  const engine = standInEngine(harness);
  await page.goto("/");
  await page.locator(".vk-status-main", { hasText: "Starting local engine…" }).waitFor();
  await untilListening(host, "schedule-due");
  await host.emit("schedule-due", due);

  await host.setEngineStatus({ state: "error", detail: "model file is damaged" });
  await page.getByText("⏰ Scheduled: Stretch", { exact: true }).first().waitFor({ timeout: 5000 });
  await page.getByText("Something went wrong: the local engine could not start: model file is damaged").waitFor();

  // It ran: the engine being ready later does not send it again.
  await host.setEngineStatus(engine.status());
  await ask(page, "Are you there?");
  await engine.next();
  assert.deepEqual(engine.requests.map((r) => r.messages.at(-1).content), ["Are you there?"]);
  const [conversation] = await storedWith(page, 4);
  assert.deepEqual(
    conversation.messages.slice(0, 2).map((m) => [m.role, m.content]),
    [
      ["user", "⏰ Scheduled: Stretch"],
      ["assistant", "Something went wrong: the local engine could not start: model file is damaged"],
    ],
  );
  assert.deepEqual(pageErrors, []);
  await close();
});
test("a due prompt survives a reload before the engine is ready and leaves the host's schedules only once sent", async () => {
  const schedule = { id: "s1", prompt: "Stretch", atMs: 1 };
  const { page, host, pageErrors, close } = await openChat(harness, { engineStatus: starting, schedules: [schedule] });
  const engine = standInEngine(harness);
  await page.goto("/");
  await page.locator(".vk-status-main", { hasText: "Starting local engine…" }).waitFor();
  await untilListening(host, "schedule-due");
  // The host announces a one-shot at every tick until the page has taken it.
  await host.emit("schedule-due", due);
  await host.emit("schedule-due", { ...due, lastRunMs: 3 });
  await page.reload();
  await page.locator(".vk-status-main", { hasText: "Starting local engine…" }).waitFor();
  assert.deepEqual(host.state.schedules, [schedule]);
  await untilListening(host, "schedule-due");
  await host.emit("schedule-due", { ...due, lastRunMs: 4 });

  await host.setEngineStatus(engine.status());
  const res = await engine.next();
  assert.deepEqual(host.state.schedules, [schedule]);
  engine.end(res, "Time to stretch.");
  await host.waitForCall("schedules_remove", { predicate: (args) => args.id === "s1" });
  assert.deepEqual(host.state.schedules, []);
  const [conversation] = await storedWith(page, 2);
  assert.deepEqual(conversation.messages.map((m) => m.content), ["⏰ Scheduled: Stretch", "Time to stretch."]);

  // A tick that announced it before the removal landed sends nothing more.
  await host.emit("schedule-due", { ...due, lastRunMs: 5 });
  await ask(page, "Thanks");
  await engine.next();
  assert.deepEqual(
    engine.requests.map((r) => r.messages.at(-1).content),
    ["⏰ Scheduled: Stretch", "Thanks"],
  );
  assert.deepEqual(pageErrors, []);
  await close();
});

const hourly = { id: "r1", prompt: "Stand up", everyMinutes: 60, lastRunMs: 1_000 };

test("a repeating schedule due while the engine starts survives a reload and is recorded as run only once sent", async () => {
  const { page, host, pageErrors, close } = await openChat(harness, { engineStatus: starting, schedules: [hourly] });
  const engine = standInEngine(harness);
  await page.goto("/");
  await page.locator(".vk-status-main", { hasText: "Starting local engine…" }).waitFor();
  await untilListening(host, "schedule-due");
  await host.emit("schedule-due", { ...hourly, lastRunMs: 3_601_000 });
  await page.reload();
  await page.locator(".vk-status-main", { hasText: "Starting local engine…" }).waitFor();
  assert.deepEqual(host.state.schedules, [hourly]);
  // Not recorded, so the host announces it again at the next tick.
  await untilListening(host, "schedule-due");
  await host.emit("schedule-due", { ...hourly, lastRunMs: 3_631_000 });

  await host.setEngineStatus(engine.status());
  const res = await engine.next();
  engine.end(res, "Up you get.");
  const recorded = await host.waitForCall("schedules_record_run");
  assert.deepEqual(recorded.args, { id: "r1", lastRunMs: 3_631_000 });
  assert.deepEqual(host.state.schedules, [{ ...hourly, lastRunMs: 3_631_000 }]);
  const [conversation] = await storedWith(page, 2);
  assert.deepEqual(conversation.messages.map((m) => m.content), ["⏰ Scheduled: Stand up", "Up you get."]);
  assert.deepEqual(pageErrors, []);
  await close();
});

test("runs of a repeating schedule that pile up before the engine is ready are sent once", async () => {
  const { page, host, pageErrors, close } = await openChat(harness, { engineStatus: starting, schedules: [hourly] });
  const engine = standInEngine(harness);
  await page.goto("/");
  await page.locator(".vk-status-main", { hasText: "Starting local engine…" }).waitFor();
  await untilListening(host, "schedule-due");
  // A long download: the schedule came due again and again.
  for (const lastRunMs of [3_601_000, 7_201_000, 10_801_000]) await host.emit("schedule-due", { ...hourly, lastRunMs });

  await host.setEngineStatus(engine.status());
  const res = await engine.next();
  // Announced again while its answer runs: nothing more is sent.
  await host.emit("schedule-due", { ...hourly, lastRunMs: 10_831_000 });
  engine.end(res, "Up you get.");
  const recorded = await host.waitForCall("schedules_record_run");
  assert.deepEqual(recorded.args, { id: "r1", lastRunMs: 10_801_000 });

  await ask(page, "Thanks");
  engine.end(await engine.next(), "You are welcome.");
  assert.deepEqual(
    engine.requests.map((r) => r.messages.at(-1).content),
    ["⏰ Scheduled: Stand up", "Thanks"],
  );
  assert.equal(host.callsOf("schedules_record_run").length, 1);

  // Its next period comes due and is sent like the first.
  await host.emit("schedule-due", { ...hourly, lastRunMs: 14_401_000 });
  engine.end(await engine.next(), "Up again.");
  await host.waitForCall("schedules_record_run", { predicate: (args) => args.lastRunMs === 14_401_000 });
  assert.equal(engine.requests.filter((r) => r.messages.at(-1).content === "⏰ Scheduled: Stand up").length, 2);
  assert.deepEqual(pageErrors, []);
  await close();
});

/** Hands events to the page's listeners in one go, as the shell may: no render runs between them. */
async function deliverTogether(page, host, events) {
  const messages = events.flatMap(([event, payload]) =>
    host.listeners.filter((l) => l.event === event).map((l) => [l.callbackId, { event, id: l.eventId, payload }]),
  );
  await page.evaluate((list) => {
    for (const [callbackId, message] of list) window.__veskaFakeShell.deliver(callbackId, message);
  }, messages);
}

test("a due prompt that meets an engine no longer ready is kept, and sent and let go once it is ready again", async () => {
  const cases = [
    { schedule: { id: "s1", prompt: "Stretch", atMs: 1 }, announced: { lastRunMs: 2 }, sent: "schedules_remove" },
    { schedule: hourly, announced: { lastRunMs: 3_601_000 }, sent: "schedules_record_run" },
  ];
  for (const { schedule, announced, sent } of cases) {
    const { page, host, pageErrors, close, engine } = await chatWithEngine(harness, { schedules: [schedule] });
    await page.goto("/");
    await page.locator(".vk-composer-field:not([disabled])").waitFor();
    await untilListening(host, "schedule-due");
    // The engine stops just before the schedule comes in, before the page has drawn it.
    host.state.engineStatus = starting;
    await deliverTogether(page, host, [
      ["engine-status", starting],
      ["schedule-due", { ...schedule, ...announced }],
    ]);
    await page.locator(".vk-status-main", { hasText: "Starting local engine…" }).waitFor();

    await host.setEngineStatus(engine.status());
    const told = host.waitForCall(sent).then((call) => {
      throw new Error(`${sent} before the prompt was sent: ${JSON.stringify(call.args)}`);
    });
    const res = await Promise.race([engine.next(), told]);
    assert.deepEqual(host.state.schedules, [schedule], sent);
    engine.end(res, "Done.");
    await host.waitForCall(sent);
    assert.deepEqual(
      engine.requests.map((r) => r.messages.at(-1).content),
      [`⏰ Scheduled: ${schedule.prompt}`],
    );
    assert.deepEqual(pageErrors, []);
    await close();
  }
});

test("an answer the engine stops in the middle is marked cut off, also after a reload", async () => {
  const { page, host, context, pageErrors, close, engine } = await chatWithEngine(harness);
  // A conversation stored before answers could be marked still loads as it was.
  const earlier = {
    id: "c-old",
    title: "Earlier question",
    createdAt: 1,
    updatedAt: 1,
    messages: [
      { id: "u1", role: "user", content: "Earlier question" },
      { id: "a1", role: "assistant", content: "Earlier answer", pending: false, route: { tier: "local", locationLabel: "your computer" } },
    ],
    agentId: null,
  };
  await context.addInitScript((text) => {
    if (!localStorage.getItem("veska.conversations.v1")) localStorage.setItem("veska.conversations.v1", text);
  }, JSON.stringify([earlier]));
  await page.goto("/");

  await ask(page, "Tell me a long story");
  const res = await engine.next();
  engine.write(res, "Once upon a time");
  await page.getByText("Once upon a time").waitFor();
  // The engine ends the reply with neither a finish reason nor "[DONE]".
  res.end();
  const note = page.locator(".vk-answer-note", { hasText: "This answer was cut off before it finished." });
  await note.waitFor({ timeout: 5000 });
  await page.locator(".vk-route", { hasText: "Local · your computer" }).waitFor();

  await host.waitForCall("schedules_list", { predicate: () => host.callsOf("schedules_list").length >= 2 });
  await page.reload();
  await page.getByRole("button", { name: "Tell me a long story" }).click();
  await page.getByText("Once upon a time").waitFor();
  await note.waitFor();
  const conversations = await stored(page);
  const answer = conversations.find((c) => c.title === "Tell me a long story").messages.at(-1);
  assert.equal(answer.content, "Once upon a time");
  assert.equal(answer.cutOff, true);

  await page.getByRole("button", { name: "Earlier question" }).click();
  await page.getByText("Earlier answer").waitFor();
  assert.equal(await page.locator(".vk-answer-note").count(), 0);
  assert.deepEqual(pageErrors, []);
  await close();
});

test("an answer that ends with [DONE] or a finish reason is not marked", async () => {
  const { page, pageErrors, close, engine } = await chatWithEngine(harness);
  await page.goto("/");
  await ask(page, "One");
  engine.end(await engine.next(), "First.");
  await page.locator(".vk-route").first().waitFor();
  await ask(page, "Two");
  const res = await engine.next();
  res.end(`data: ${JSON.stringify({ choices: [{ delta: { content: "Second." }, finish_reason: "stop" }] })}\n\n`);
  await page.locator(".vk-route").nth(1).waitFor();
  assert.equal(await page.locator(".vk-answer-note").count(), 0);
  assert.deepEqual(pageErrors, []);
  await close();
});

test("after an engine error the page offers to start the engine again and no longer says it is starting", async () => {
  const { page, host, pageErrors, close, engine } = await chatWithEngine(harness);
  await page.goto("/");
  await page.locator(".vk-composer-field:not([disabled])").waitFor();
  const context = page.locator(".vk-shell-context");
  assert.equal(await context.textContent(), "Running on your computer");

  // The host's word that its engine process ended.
  await host.setEngineStatus({ state: "error", detail: "the local engine stopped (exit code 9)" });
  await page.locator(".vk-status-main", { hasText: "Engine error: the local engine stopped (exit code 9)" }).waitFor();
  await page.locator(".vk-composer-field[disabled]").waitFor();
  assert.equal(await context.textContent(), "Engine error");
  assert.equal(host.callsOf("start_engine").length, 0);

  await page.getByRole("button", { name: "Start the engine again" }).click();
  await host.waitForCall("start_engine");
  await host.setEngineStatus(starting);
  await page.locator(".vk-status-main", { hasText: "Starting local engine…" }).waitFor();
  assert.equal(await page.getByRole("button", { name: "Start the engine again" }).count(), 0);
  assert.equal(await context.textContent(), "Starting up");

  await host.setEngineStatus(engine.status());
  await ask(page, "Back again?");
  engine.end(await engine.next(), "Yes.");
  await page.locator(".vk-route").waitFor();
  assert.equal(host.callsOf("start_engine").length, 1);
  assert.deepEqual(pageErrors, []);
  await close();
});

test("a starting engine's own words show under the starting line, and an overdue start is offered again", async () => {
  const { page, host, pageErrors, close } = await openChat(harness, { engineStatus: starting });
  await page.goto("/");
  await page.locator(".vk-status-main", { hasText: "Starting local engine…" }).waitFor();
  const restart = page.getByRole("button", { name: "Start the engine again" });
  const cases = [
    {
      detail: "port 8317 is in use by the engine of another Veska window (one with another data folder); this engine starts by itself once that window is closed",
      overdue: false,
    },
    {
      detail: "llama-server is still loading the model after 120 s (a large model on a slow disk takes a while); the engine is ready as soon as it answers",
      overdue: true,
    },
  ];
  for (const { detail, overdue } of cases) {
    await host.setEngineStatus({ ...starting, detail, ...(overdue ? { overdue } : {}) });
    const lines = page.locator(".vk-status-main .vk-status-text-line");
    await lines.nth(1).waitFor();
    assert.deepEqual(await lines.allTextContents(), ["Starting local engine…", detail]);
    assert.equal(await restart.count(), overdue ? 1 : 0, detail);
  }

  // Starting it again asks the host, which ends the hung server and starts afresh.
  await restart.click();
  await host.waitForCall("start_engine");
  await host.setEngineStatus(starting);
  await page.locator(".vk-status-main .vk-status-text-line").nth(1).waitFor({ state: "detached" });
  assert.equal(await restart.count(), 0);
  assert.deepEqual(pageErrors, []);
  await close();
});
