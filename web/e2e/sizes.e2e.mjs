// The whole page at the window's smallest, opening and a large size: the terms, the chat
// with its menus and every settings section lie inside the window sideways, nothing is cut
// off, every control can be clicked. Also the delete button of a long conversation title
// and its keyboard focus, and a connector test result brought into view.
// Writes reference screenshots to build/screenshots/sizes/<width>x<height>/.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { startHarness } from "./harness/harness.mjs";

const shots = resolve(dirname(fileURLToPath(import.meta.url)), "../../build/screenshots/sizes");
const GiB = 1024 ** 3;
const SIZES = [
  [720, 520],
  [1100, 760],
  [1600, 1000],
];
const SECTIONS = [
  ["assistant", "Assistant"],
  ["accounts", "Accounts"],
  ["tools", "Tools"],
  ["channels", "Channels"],
  ["memory", "Memory & Schedules"],
  ["sharing", "Sharing"],
  ["org", "Organisation"],
];
const LONG_TITLE = "Planning the long walk from Oslo to Bergen next summer…";

let harness;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});

const now = Date.UTC(2026, 11, 17, 9, 0);
const json = (body) => (_req, res) => res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(body));

/** A conversation with the kinds of content that get wide: long words, a wide table, a long code line, steps. */
const conversation = {
  id: "c1",
  title: LONG_TITLE,
  createdAt: now,
  updatedAt: now,
  agentId: null,
  messages: [
    {
      id: "u1",
      role: "user",
      content:
        "Plan a walk from Oslo to Bergen over the mountains, with distances, and keep https://example.org/a/very/long/address/that/does/not/break/anywhere/at/all in mind.",
    },
    {
      id: "a1",
      role: "assistant",
      content: [
        "Here is a plan in **five stages**, see https://example.org/a/very/long/address/that/does/not/break/anywhere/at/all for the map.",
        "",
        "| Stage | From | To | Distance | Ascent | Hut | Notes |",
        "|---|---|---|---|---|---|---|",
        "| 1 | Oslo | Hønefoss | 55 km | 600 m | Sørbråten | Start early to beat the heat on the road |",
        "| 2 | Hønefoss | Gol | 120 km | 1400 m | Tuva | Long day |",
        "",
        "```bash",
        "curl -s 'https://example.org/api/v1/routes?from=oslo&to=bergen&via=finse&mode=walk&format=geojson' | jq '.features[] | .properties'",
        "```",
        "",
        "```",
        "ok",
        "```",
        "",
        "1. Pack light.",
        "2. Book the huts.",
      ].join("\n"),
      reasoning: "The user wants a route.",
      reasoningMs: 1200,
      steps: [
        {
          id: "s1",
          name: "files__read_file",
          label: "",
          args: { path: "/notes/routes/oslo-bergen/a-very-long-file-name-that-keeps-going-and-going.md" },
          status: "failed",
          error: "ENOENT: no such file or directory, open '/notes/routes/oslo-bergen/a-very-long-file-name-that-keeps-going-and-going.md'",
          durationMs: 12,
        },
      ],
      route: { tier: "local", locationLabel: "your computer" },
    },
    { id: "u2", role: "user", content: "Thanks!" },
  ],
};

const hostState = () => ({
  termsAccepted: true,
  engineStatus: { state: "ready", modelId: "qwen3-4b-q4", baseUrl: `${harness.origin}/__fake/engine` },
  deviceInfo: { deviceId: "7f3a9c21d4e8", registered: true },
  agents: {
    agents: [
      { id: "a1", name: "Researcher with a rather long name", persona: "Digs into sources and cites every one of them carefully.", enabledTools: null, createdAt: now },
      { id: "a2", name: "Planner", persona: "", enabledTools: ["schedule_task", "calculate"], createdAt: now },
    ],
    activeId: null,
  },
  providerAccounts: [{ provider: "openai", authType: "api-key", apiKey: "sk-x", connectedAt: now }],
  mcpServers: [
    {
      id: "filesystem",
      command: "npx",
      args: ["-y", "@modelcontextprotocol/server-filesystem", "/srv/docs/a/rather/long/folder/name"],
      env: { TOKEN: "x" },
      enabled: true,
    },
  ],
  mcpTools: [
    { server: "filesystem", name: "read_file", description: "", inputSchema: {} },
    { server: "filesystem", name: "write_file", description: "", inputSchema: {} },
  ],
  memory: "- Prefers metric units\n- Lives in Oslo\n- Works on a desktop app with a name that is not short at all",
  schedules: [
    { id: "s1", prompt: "Stretch and drink a glass of water, then look out of the window for a minute", everyMinutes: 45 },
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
});

/** The page at "/" in a window of the given size; resolves once the chat (or the `ready` button) shows. */
async function openApp([width, height], host = hostState(), { ready = null } = {}) {
  const session = await harness.newSession({ path: null, host, viewport: { width, height }, reducedMotion: "reduce" });
  const device = host.deviceInfo.deviceId;
  session.server.route("GET", "/__fake/control/v1/templates", json({
    templates: [
      { id: "t1", name: "Daily planner", description: "Plans your day each morning and keeps an eye on the calendar", installs: 128 },
      { id: "t2", name: "Code reviewer", description: "Reviews diffs for bugs" },
    ],
  }));
  session.server.route("GET", `/__fake/control/v1/devices/${device}/policy`, json({
    policy: { allowPublicMesh: true, allowProviderAccounts: false, modelAllowlist: ["qwen3-4b-q4"], regionPin: "eu-west", maxQualityTier: 2 },
  }));
  session.server.route("GET", "/__fake/control/v1/me/eligibility", json({ eligible: true, devices: 2 }));
  await session.context.addInitScript((stored) => {
    if (!localStorage.getItem("veska.conversations.v1")) localStorage.setItem("veska.conversations.v1", stored);
  }, JSON.stringify([conversation]));
  await session.page.goto("/");
  await (ready ? session.page.getByRole("button", { name: ready }) : session.page.locator(".vk-composer")).waitFor();
  return session;
}

/** Regions that are meant to scroll sideways: code and tables of an answer. */
const SIDEWAYS = ".vk-code pre, .veska-md table, .veska-md > pre";

/**
 * Every shown element that lies outside the window sideways, is cut off by an ancestor that
 * clips, sticks out of a drawn box (one with a border or a background), or scrolls or clips
 * sideways where nothing should; every text that runs out of its block; text fields squeezed
 * too narrow to type in.
 */
function layoutFaults(page) {
  return page.evaluate((sideways) => {
    const vw = document.documentElement.clientWidth;
    const faults = [];
    const name = (el) => {
      const cls = typeof el.className === "string" && el.className.trim() ? "." + el.className.trim().split(/\s+/).join(".") : "";
      const text = (el.textContent ?? "").trim().replace(/\s+/g, " ").slice(0, 40);
      return `${el.tagName.toLowerCase()}${cls}${text ? ` "${text}"` : ""}`;
    };
    const shown = (el) => el.checkVisibility({ opacityProperty: true, visibilityProperty: true });
    const paddingBox = (el) => {
      const r = el.getBoundingClientRect();
      const left = r.left + el.clientLeft;
      return { left, right: left + el.clientWidth };
    };
    const drawn = (el) => {
      const s = getComputedStyle(el);
      return parseFloat(s.borderLeftWidth) > 0 || parseFloat(s.borderRightWidth) > 0 || !/rgba\(.*, 0\)|transparent/.test(s.backgroundColor) || s.backgroundImage !== "none";
    };
    const outside = (r, box) => r.left < box.left - 0.5 || r.right > box.right + 0.5;

    if (document.scrollingElement.scrollWidth > vw) faults.push(`the page scrolls sideways (${document.scrollingElement.scrollWidth} > ${vw})`);
    for (const el of document.querySelectorAll("body *")) {
      if (!shown(el) || el.parentElement?.closest(sideways)) continue;
      const r = el.getBoundingClientRect();
      if (r.width === 0 && r.height === 0) continue;
      if (r.left < -0.5 || r.right > vw + 0.5) faults.push(`outside the window: ${name(el)} [${r.left.toFixed(1)}, ${r.right.toFixed(1)}]`);
      let boxChecked = false;
      for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
        const clips = getComputedStyle(a).overflowX !== "visible";
        if (clips || (!boxChecked && drawn(a))) {
          if (outside(r, clips ? paddingBox(a) : a.getBoundingClientRect())) faults.push(`${clips ? "cut off by" : "sticks out of"} ${name(a).slice(0, 50)}: ${name(el)}`);
          boxChecked = true;
        }
        if (clips) break;
      }
      const style = getComputedStyle(el);
      if (style.overflowX !== "visible" && el.scrollWidth > el.clientWidth + 1 && !el.matches(`${sideways}, .vk-truncate, input, textarea, select`)) {
        faults.push(`clips or scrolls sideways: ${name(el)} (${el.scrollWidth} > ${el.clientWidth})`);
      }
    }
    // Text that runs out of the block it is laid out in.
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.textContent.trim()) continue;
      let block = node.parentElement;
      while (block && ["inline", "contents"].includes(getComputedStyle(block).display)) block = block.parentElement;
      if (!block || !shown(block) || block.closest(`${sideways}, .vk-truncate`)) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const box = paddingBox(block);
      if ([...range.getClientRects()].some((t) => t.width > 0 && outside(t, box))) faults.push(`text runs out of ${name(block)}`);
    }
    for (const el of document.querySelectorAll("input:not([type=range]):not([type=checkbox]), textarea, select")) {
      if (!shown(el)) continue;
      const w = el.getBoundingClientRect().width;
      if (w < 120) faults.push(`too narrow to type in: ${name(el)} ${el.getAttribute("placeholder") ?? ""} (${w.toFixed(0)} px)`);
    }
    return [...new Set(faults)];
  }, SIDEWAYS);
}

/** Resolves once no transition or animation runs, so boxes are measured where they settle. */
const settled = (page) => page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running"));

/**
 * Every shown, enabled control within `scope` receives a click at its centre (Playwright's
 * trial click checks the hit target).
 */
async function unclickable(page, scope = "body") {
  const faults = [];
  const controls = await page.locator(scope).locator("button, input, select, textarea, a[href], [role=switch]").all();
  for (const control of controls) {
    const shown = await control.evaluate(
      (el) => el.checkVisibility({ opacityProperty: true, visibilityProperty: true }) && !el.disabled && el.getBoundingClientRect().width > 0,
    );
    if (!shown) continue;
    try {
      await control.click({ trial: true, timeout: 2000 });
    } catch {
      faults.push(await control.evaluate((el) => `${el.tagName.toLowerCase()} "${(el.textContent || el.getAttribute("aria-label") || el.getAttribute("placeholder") || "").trim().slice(0, 40)}"`));
    }
  }
  return faults;
}

async function goToSection(page, id, label) {
  const select = page.getByRole("combobox", { name: "Settings section" });
  if (await select.isVisible()) await select.selectOption(id);
  else await page.locator(".vk-settings .vk-shell").getByRole("button", { name: label }).click();
  await page.locator(".vk-frame").first().waitFor();
  if (id === "assistant") await page.getByText("128 installs", { exact: false }).waitFor();
  if (id === "org") await page.getByText("Region: eu-west").waitFor();
  if (id === "sharing") await page.getByText("2 devices sharing on your account").waitFor();
  if (id === "channels") await page.getByText("Pairing code:").waitFor();
}

async function shoot(page, dir, file) {
  await page.mouse.move(0, 0);
  await settled(page);
  await page.screenshot({ path: resolve(dir, file) });
}

for (const size of SIZES) {
  const [width, height] = size;
  test(`at ${width}x${height} the terms, the chat, its menus and every settings section fit the window and every control can be clicked`, async () => {
    const dir = resolve(shots, `${width}x${height}`);
    mkdirSync(dir, { recursive: true });
    const { page, pageErrors, close } = await openApp(size);
    const faults = [];
    // The controls under an open palette are meant to be out of reach: `scope` narrows the clicks.
    const check = async (where, { on = page, scope } = {}) => {
      await on.mouse.move(0, 0);
      await settled(on);
      for (const f of await layoutFaults(on)) faults.push(`${where}: ${f}`);
      for (const f of await unclickable(on, scope)) faults.push(`${where}: cannot click ${f}`);
    };

    await page.getByRole("button", { name: LONG_TITLE }).click();
    await page.locator(".vk-user-bubble", { hasText: "Thanks!" }).waitFor();
    await page.locator(".vk-step-head").click();
    await shoot(page, dir, "chat.png");
    await check("chat");
    await page.getByRole("button", { name: "Veska", expanded: false }).click();
    await page.getByRole("menu").waitFor();
    await check("chat, agent menu");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Control+k");
    await page.getByPlaceholder("Search commands…").waitFor();
    await check("chat, palette", { scope: ".vk-palette-backdrop" });
    await page.keyboard.press("Escape");
    await page.locator(".vk-shell").getByRole("button", { name: "New chat" }).click();
    await page.getByRole("heading", { name: "Ask Veska anything" }).waitFor();
    await shoot(page, dir, "chat-empty.png");
    await check("chat, empty");

    await page.getByRole("button", { name: "Settings" }).click();
    for (const [id, label] of SECTIONS) {
      await goToSection(page, id, label);
      if (id === "accounts") await page.locator(".vk-card", { hasText: "Anthropic" }).getByRole("button", { name: "Subscription" }).click();
      await shoot(page, dir, `settings-${id}.png`);
      await check(id);
      if (id === "assistant") {
        await page.getByRole("button", { name: "New agent" }).click();
        await page.locator(".vk-card", { hasText: "Planner" }).getByRole("button", { name: "Edit" }).click();
        await check("assistant, editing an agent");
      }
      if (id === "tools") {
        await page.locator(".vk-set-connector").getByRole("button", { name: "Edit" }).click();
        await check("tools, editing a connector");
        await page.getByRole("button", { name: "Add connector" }).click();
        await page.locator(".vk-set-presets").getByRole("button", { name: "Filesystem", exact: true }).click();
        await check("tools, a new connector");
        await shoot(page, dir, "settings-tools-new-connector.png");
      }
    }
    await close();

    const terms = await openApp(size, { ...hostState(), termsAccepted: false }, { ready: "Agree and start using Veska" });
    await shoot(terms.page, dir, "terms.png");
    await check("terms", { on: terms.page });
    await terms.close();
    assert.deepEqual(faults, []);
    assert.deepEqual([...pageErrors, ...terms.pageErrors], []);
  });
}

test("the empty chat in the smallest window shows its top, at start and after a conversation", async () => {
  const { page, pageErrors, close } = await openApp([720, 520]);
  const heading = page.getByRole("heading", { name: "Ask Veska anything" });
  const headingShown = () =>
    heading.evaluate((el) => {
      const list = el.closest(".vk-messages");
      const view = list.getBoundingClientRect();
      const box = el.getBoundingClientRect();
      return { scrolls: list.scrollHeight > list.clientHeight, shown: box.top >= view.top - 0.5 && box.bottom <= view.bottom + 0.5 };
    });
  await heading.waitFor();
  const seen = [["at start", await headingShown()]];
  await page.getByRole("button", { name: LONG_TITLE }).click();
  await page.locator(".vk-user-bubble", { hasText: "Thanks!" }).waitFor();
  await page.locator(".vk-shell").getByRole("button", { name: "New chat" }).click();
  await heading.waitFor();
  seen.push(["after a conversation", await headingShown()]);
  // The empty chat is taller than the view here: its top is what must show.
  assert.deepEqual(seen, [["at start", { scrolls: true, shown: true }], ["after a conversation", { scrolls: true, shown: true }]]);
  assert.deepEqual(pageErrors, []);
  await close();
});

test("a long conversation title is never covered by its delete button, and keyboard focus shows inside the sidebar", async () => {
  const { page, pageErrors, close } = await openApp([720, 520]);
  const item = page.locator(".vk-shell .vk-nav", { hasText: LONG_TITLE });
  const look = () =>
    item.evaluate((nav) => {
      const body = nav.closest(".vk-shell-body").getBoundingClientRect();
      const label = nav.querySelector(".vk-nav-label").getBoundingClientRect();
      const del = nav.querySelector(".vk-sidebar-delete");
      const focused = document.activeElement;
      const ring = getComputedStyle(focused);
      const reach = (parseFloat(ring.outlineWidth) || 0) + (parseFloat(ring.outlineOffset) || 0);
      const r = focused.getBoundingClientRect();
      return {
        deleteShown: getComputedStyle(del.parentElement).opacity !== "0",
        deleteCoversTitle: del.getBoundingClientRect().left < label.right - 0.5,
        focus: focused.getAttribute("aria-label") ?? focused.textContent,
        ringShown: ring.outlineStyle !== "none" && (parseFloat(ring.outlineWidth) || 0) > 0,
        ringInside: r.left - reach >= body.left - 0.5 && r.right + reach <= body.right + 0.5,
      };
    });

  // Keyboard: from "New chat" to the conversation, then to its delete button.
  await page.locator(".vk-shell").getByRole("button", { name: "New chat" }).focus();
  await page.keyboard.press("Tab");
  const { deleteCoversTitle: _, ...onItem } = await look();
  assert.deepEqual(onItem, { deleteShown: false, focus: LONG_TITLE, ringShown: true, ringInside: true });
  await page.keyboard.press("Tab");
  assert.deepEqual(await look(), { deleteShown: true, deleteCoversTitle: false, focus: "Delete conversation", ringShown: true, ringInside: true });

  // Pointer: the button shows while the pointer is over the item, beside the title.
  await page.locator(".vk-composer-field").focus();
  await item.hover();
  const hovered = await look();
  assert.deepEqual([hovered.deleteShown, hovered.deleteCoversTitle], [true, false]);
  assert.deepEqual(pageErrors, []);
  await close();
});

test("a connector test result that lands below the fold is scrolled into view", async () => {
  const failure = Array.from({ length: 6 }, (_, i) => `line ${i + 1} of what the program printed before it stopped`).join("\n");
  for (const [name, body, shows] of [
    ["works", () => ({ ok: true, tools: ["create_entities", "read_graph"] }), "Works - 2 tools: create_entities, read_graph"],
    ["fails", () => { throw failure; }, "line 6 of what the program printed"],
  ]) {
    const { page, host, pageErrors, close } = await openApp([720, 520]);
    host.on("mcp_test_server", body);
    await page.getByRole("button", { name: "Settings" }).click();
    await goToSection(page, "tools", "Tools");
    await page.getByRole("button", { name: "Add connector" }).click();
    await page.locator(".vk-set-presets").getByRole("button", { name: "Memory", exact: true }).click();
    const test = page.locator(".vk-set-new-connector").getByRole("button", { name: "Test" });
    // Scroll so that the button sits at the bottom edge: the result will appear below it.
    await test.evaluate((button) => {
      const scroller = button.closest(".vk-settings-scroll");
      scroller.scrollTop += button.getBoundingClientRect().bottom - scroller.getBoundingClientRect().bottom + 2;
    });
    await test.click();
    const result = page.locator(".vk-set-new-connector").getByText(shows, { exact: false });
    await result.waitFor();
    const box = await result.evaluate((el) => {
      const block = el.closest(".vk-set-test-ok, .vk-set-test-failed").getBoundingClientRect();
      const view = el.closest(".vk-settings-scroll").getBoundingClientRect();
      return { top: block.top, bottom: block.bottom, viewTop: view.top, viewBottom: view.bottom };
    });
    assert.ok(box.top >= box.viewTop && box.bottom <= box.viewBottom + 0.5, `${name}: ${JSON.stringify(box)}`);
    assert.deepEqual(pageErrors, []);
    await close();
  }
});
