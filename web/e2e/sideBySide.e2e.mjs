// Answers in several conversations at once, through the whole page: each
// conversation is busy, stopped and answered on its own. An approval waiting,
// or an answer streaming, in one leaves every other free; Stop ends only the
// answer on screen; and a scheduled prompt waits for the answer of the
// conversation it goes into, so no request carries a half-written turn.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { startHarness } from "./harness/harness.mjs";
import {
  CUT_OFF_NOTE as CUT_OFF,
  RESEARCHER_AGENTS,
  WRITE_FILE_TOOL,
  ask,
  askToWriteFile,
  chatWithEngine,
  requestDropped as dropped,
  storedConversations as stored,
  untilListening,
} from "./harness/chat.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

/** Lets the page take and draw what it was handed so far. */
const settled = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// What conversation A ("Save a note") is doing when the user leaves it, and
// how A is finished afterwards.
const inA = {
  "waits for approval": {
    async reach({ page, engine }) {
      const res = await engine.next();
      askToWriteFile(res);
      await page.getByRole("button", { name: "Allow", exact: true }).waitFor();
      await page.locator(".vk-status-main", { hasText: "Waiting for your approval" }).waitFor();
      return res;
    },
    async finish({ page, host, engine }) {
      // The status line says where the approval waits; one click goes there.
      await page.getByRole("button", { name: "Approval waiting in “Save a note”" }).click({ timeout: 5000 });
      await page.locator(".vk-status-main", { hasText: "Waiting for your approval" }).waitFor();
      assert.equal(await page.locator(".vk-step", { hasText: "not run" }).count(), 0);
      await page.getByRole("button", { name: "Allow", exact: true }).click();
      await host.waitForCall("mcp_call_tool");
      const afterTool = await engine.next();
      assert.deepEqual(engine.requests.at(-1).messages.at(-1), { role: "tool", tool_call_id: "c1", content: "written" });
      engine.end(afterTool, " Saved.");
      await page.getByText("Let me save it. Saved.", { exact: true }).waitFor();
    },
  },
  streams: {
    async reach({ page, engine }) {
      const res = await engine.next();
      engine.write(res, "Saving the note");
      await page.getByText("Saving the note", { exact: true }).waitFor();
      await page.locator(".vk-status-main", { hasText: "Writing…" }).waitFor();
      return res;
    },
    async finish({ page, engine }, res) {
      assert.equal(res.destroyed, false, "the answer in A was given up");
      await page.locator(".vk-shell .vk-nav", { hasText: "Save a note" }).click();
      await page.locator(".vk-status-main", { hasText: "Writing…" }).waitFor();
      await page.getByRole("button", { name: "Stop", exact: true }).waitFor();
      engine.end(res, ", done.");
      await page.getByText("Saving the note, done.", { exact: true }).waitFor();
    },
  },
};

const leaving = {
  "a new chat": (page) => page.getByRole("button", { name: "New chat" }).click(),
  "another agent's chat": async (page) => {
    await page.getByRole("button", { name: "Veska", expanded: false }).click();
    await page.getByRole("menuitem", { name: /Researcher/ }).click();
  },
};

/** A chat whose model may write files once allowed, with conversation A asked and left in `state`. */
async function leaveA(state, how) {
  const session = await chatWithEngine(harness, {
    mcpTools: [WRITE_FILE_TOOL],
    agents: RESEARCHER_AGENTS,
  });
  const { page, host } = session;
  host.on("mcp_call_tool", () => "written");
  await page.goto("/");
  await ask(page, "Save a note");
  const resA = await inA[state].reach(session);
  await leaving[how](page);
  await page.getByRole("heading", { name: "Ask Veska anything" }).waitFor();
  return { ...session, resA };
}

for (const [state, how] of [
  ["waits for approval", "a new chat"],
  ["streams", "a new chat"],
  ["waits for approval", "another agent's chat"],
]) {
  test(`while conversation A ${state}, ${how} is free: it sends and shows its own activity, and A is found where it was`, { timeout: 60_000 }, async () => {
    const session = await leaveA(state, how);
    const { page, engine, resA, pageErrors, close } = session;

    // Nothing of A's answer shows here as this conversation's.
    assert.equal(await page.getByRole("button", { name: "Stop", exact: true }).count(), 0);
    assert.equal(await page.locator(".vk-status-activity").count(), 0);
    await ask(page, "Hello from B");
    const resB = await engine.next();
    assert.deepEqual(engine.requests.at(-1).messages.slice(1), [{ role: "user", content: "Hello from B" }]);
    engine.write(resB, "Hi from B");
    await page.getByText("Hi from B", { exact: true }).waitFor();
    await page.locator(".vk-status-main", { hasText: "Writing…" }).waitFor();
    engine.end(resB, ", finished.");
    await page.getByText("Hi from B, finished.", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Send", exact: true }).waitFor();
    assert.equal(await page.locator(".vk-status-activity").count(), 0);

    await inA[state].finish(session, resA);
    assert.deepEqual(pageErrors, []);
    await close();
  });
}

for (const state of Object.keys(inA)) {
  test(`Stop in another conversation leaves the answer in A that ${state} as it is`, { timeout: 60_000 }, async () => {
    const session = await leaveA(state, "a new chat");
    const { page, host, engine, resA, pageErrors, close } = session;
    // B's answer is a due schedule's, which goes into the chat on screen.
    await host.emit("schedule-due", { id: "r1", prompt: "stretch", everyMinutes: 60 });
    const resB = await engine.next();
    assert.deepEqual(engine.requests.at(-1).messages.slice(1), [{ role: "user", content: "⏰ Scheduled: stretch" }]);
    const bEnded = dropped(resB);
    engine.write(resB, "Hi from B");
    await page.getByText("Hi from B", { exact: true }).waitFor();
    await page.getByRole("button", { name: "Stop", exact: true }).click();
    await page.getByText(CUT_OFF).waitFor({ timeout: 5000 });
    await bEnded;

    await inA[state].finish(session, resA);
    // Nothing of A was settled by the stop in B.
    await page.waitForFunction(() =>
      JSON.parse(localStorage.getItem("veska.conversations.v1")).some((c) => c.title === "Save a note" && c.messages[1]?.pending === false),
    );
    const a = (await stored(page)).find((c) => c.title === "Save a note").messages[1];
    assert.deepEqual([a.cutOff, a.steps?.map((s) => s.status) ?? []], [undefined, state === "streams" ? [] : ["done"]]);
    assert.deepEqual(pageErrors, []);
    await close();
  });
}

test("a step stopped while it waits for approval shows as stopped, never as denied", { timeout: 60_000 }, async () => {
  const session = await leaveA("waits for approval", "a new chat");
  const { page, engine, pageErrors, close } = session;
  await page.getByRole("button", { name: "Approval waiting in “Save a note”" }).click();
  await page.getByRole("button", { name: "Stop", exact: true }).click();
  await page.locator(".vk-step", { hasText: "Stopped - not run" }).waitFor({ timeout: 5000 });
  assert.equal(await page.getByText("Denied - not run").count(), 0);
  await page.waitForFunction(() => JSON.parse(localStorage.getItem("veska.conversations.v1")).some((c) => c.messages[1]?.cutOff === true));
  const steps = (await stored(page)).find((c) => c.title === "Save a note").messages[1].steps;
  assert.deepEqual(steps.map((s) => s.status), ["stopped"]);
  // The model was not asked again after the stop.
  assert.equal(engine.requests.length, 1);
  assert.deepEqual(pageErrors, []);
  await close();
});

test("scheduled prompts due while the answer on screen streams wait for it, and each request holds only finished turns", { timeout: 60_000 }, async () => {
  const { page, host, engine, pageErrors, close } = await chatWithEngine(harness);
  await page.goto("/");
  await page.locator(".vk-composer-field:not([disabled])").waitFor();
  await untilListening(host, "schedule-due");
  await ask(page, "Tell me a story");
  const story = await engine.next();
  engine.write(story, "Once upon");
  await page.getByText("Once upon", { exact: true }).waitFor();

  // Two one-shots due at the same tick.
  const dueAt = Date.now();
  for (const [id, prompt] of [["o1", "stretch"], ["o2", "drink water"]]) {
    host.state.schedules.push({ id, prompt, atMs: dueAt });
    await host.emit("schedule-due", { id, prompt, atMs: dueAt });
  }
  await settled(page);
  assert.equal(await page.getByText("⏰ Scheduled: stretch", { exact: true }).count(), 0);
  engine.end(story, " a time.");

  const first = await engine.next();
  const second = engine.next();
  const turns = (request) => request.messages.slice(1).map((m) => [m.role, m.content]);
  assert.deepEqual(turns(engine.requests[1]), [
    ["user", "Tell me a story"],
    ["assistant", "Once upon a time."],
    ["user", "⏰ Scheduled: stretch"],
  ]);
  engine.end(first, "Stretched.");
  engine.end(await second, "Drunk.");
  assert.deepEqual(turns(engine.requests[2]), [
    ["user", "Tell me a story"],
    ["assistant", "Once upon a time."],
    ["user", "⏰ Scheduled: stretch"],
    ["assistant", "Stretched."],
    ["user", "⏰ Scheduled: drink water"],
  ]);
  await page.getByText("Drunk.", { exact: true }).waitFor();
  assert.deepEqual(
    await page.locator(".vk-message").evaluateAll((rows) => rows.map((r) => r.innerText.split("\n")[0])),
    ["Tell me a story", "Once upon a time.", "⏰ Scheduled: stretch", "Stretched.", "⏰ Scheduled: drink water", "Drunk."],
  );
  assert.deepEqual(pageErrors, []);
  await close();
});
