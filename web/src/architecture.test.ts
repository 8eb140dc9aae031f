// @vitest-environment node
/// <reference types="node" />
// The page's import rules, read from its source files: one way from the page to
// the host, and test doubles kept out of what ships and out of the check pages;
// and no failure let go without a word.
import { readdirSync, readFileSync } from "node:fs";
import { posix } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

interface SourceFile {
  /** Relative to web/, with "/" separators. */
  path: string;
  text: string;
}

interface Rule {
  name: string;
  /** The files the rule speaks of. */
  covers(path: string): boolean;
  /** Why `file` breaks the rule, or null. */
  breach(file: SourceFile): string | null;
}

const SELF = "src/architecture.test.ts";
const TRANSPORT = "src/host/transport.ts";
/** The entry's services: the window's transport and the real network parts. */
const REAL_SERVICES = "src/realPageServices.ts";
/** The doubles that Node loads as they are, shared by the unit tests and the browser harness. */
const SHARED_DOUBLES = ["src/testing/memoryHost.mjs"];
/** The helper that lets a failure go with a reason. */
const FAILURES = "src/base/failures.mjs";

const isTest = (path: string) => /\.test\.tsx?$/.test(path);
const inFolder = (path: string, folder: string) => path.startsWith(`${folder}/`);
const isShipped = (path: string) => inFolder(path, "src") && !isTest(path) && !inFolder(path, "src/testing");
const isCheckPage = (path: string) => inFolder(path, "e2e/pages");
const isHostSide = (path: string) => inFolder(path, "src/host") || inFolder(path, "src/services") || path === REAL_SERVICES;
/** The page's code and the check pages, apart from this file, which names what it forbids. */
const isPageSource = (path: string) => (inFolder(path, "src") || isCheckPage(path)) && path !== SELF;

/** The files each module specifier of `file` names, resolved from web/ (bare packages left out). */
function imports(file: SourceFile): string[] {
  const specifiers = [...file.text.matchAll(/(?:\bfrom|\bimport)\s*\(?\s*["']([^"']+)["']/g)].map((m) => m[1]);
  return specifiers
    .filter((s) => s.startsWith("."))
    .map((s) => posix.normalize(posix.join(posix.dirname(file.path), s)));
}

function found(file: SourceFile, pattern: RegExp, what: string): string | null {
  const match = file.text.match(pattern);
  return match ? `${what}: ${match[0]}` : null;
}

const resolvesTo = (target: string, base: string) => target === base || target.startsWith(`${base}.`);

/**
 * The page's folders from the bottom up. Shipped code imports only its own folder
 * or a lower one, so a part never reaches into what is built on it.
 */
const FOLDER_RANKS: Record<string, number> = {
  base: 0,
  config: 1,
  domain: 2,
  ui: 3,
  host: 3,
  agents: 4,
  connectors: 4,
  chat: 4,
  terms: 4,
  palette: 5,
  prompt: 5,
  services: 5,
  conversations: 6,
  sidebar: 6,
  assistant: 7,
  network: 8,
  session: 8,
  settings: 9,
  app: 10,
};

/** The folder directly under src/ that `path` lies in, or null for a file at the top. */
const pageFolder = (path: string) => /^src\/([^/.]+)(?:\/|$)/.exec(path)?.[1] ?? null;


/** `text` with its comments blanked out and its strings and templates emptied, same length. */
function codeOnly(text: string): string {
  return text.replace(/\/\/[^\n]*|\/\*[\s\S]*?\*\/|"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*'|`(?:\\.|[^`\\])*`/g, (m) =>
    m.startsWith("/") ? " ".repeat(m.length) : m[0] + " ".repeat(m.length - 2) + m[m.length - 1],
  );
}

/** The text between the bracket at `open` and its partner, or null when it is not closed. */
function enclosed(code: string, open: number): string | null {
  const pairs: Record<string, string> = { "(": ")", "[": "]", "{": "}" };
  const stack: string[] = [];
  for (let i = open; i < code.length; i += 1) {
    const c = code[i];
    if (c in pairs) stack.push(pairs[c]);
    else if (c === ")" || c === "]" || c === "}") {
      if (stack.pop() !== c) return null;
      if (stack.length === 0) return code.slice(open + 1, i);
    }
  }
  return null;
}

/** The arguments of a call, split at its own commas. */
function callArguments(inside: string): string[] {
  const parts: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < inside.length; i += 1) {
    const c = inside[i];
    if ("([{".includes(c)) depth += 1;
    else if (")]}".includes(c)) depth -= 1;
    else if (c === "," && depth === 0) {
      parts.push(inside.slice(start, i).trim());
      start = i + 1;
    }
  }
  parts.push(inside.slice(start).trim());
  return parts.filter((part) => part !== "");
}

/**
 * A constant a handler may give back in place of what failed: `""`, `"any text"`,
 * `[]`, `null`, `0`, `({})`… (strings are blanked by `codeOnly`, so any string counts).
 */
const CONSTANT = String.raw`(?:undefined|void 0|null|true|false|-?\d+(?:\.\d+)?|"[ ]*"|'[ ]*'|\[\s*\]|\(\s*\{\s*\}\s*\))`;

/**
 * Statements that only give back a constant: nothing, `return;`, `return null;`,
 * `failed = true;`, or a few of those together.
 */
const SILENT_BODY = String.raw`(?:\s*(?:return(?:\s+${CONSTANT})?|\w+\s*=\s*${CONSTANT})\s*;?)*\s*`;

/**
 * A function that does nothing or only gives back a constant: `() => {}`,
 * `(_e) => undefined`, `() => ""`, `() => []`, `() => { failed = true; }`,
 * `function () {}`, `function () { return null; }`.
 */
const SILENT_FUNCTION = new RegExp(
  String.raw`^(?:async\s*)?(?:\(\s*(?:\w+\s*(?::\s*\w+\s*)?)?\)|\w+)\s*=>\s*(?:\{${SILENT_BODY}\}|${CONSTANT})$` +
    String.raw`|^(?:async\s*)?function\s*\w*\s*\(\s*(?:\w+\s*(?::\s*\w+\s*)?)?\)\s*\{${SILENT_BODY}\}$`,
);

/** A catch block's body that does nothing or only gives back a constant. */
const SILENT_CATCH_BODY = new RegExp(`^${SILENT_BODY}$`);

const oneLine = (text: string) => text.replace(/\s+/g, " ");

/**
 * Why `file` lets a failure go silently, in either form: a rejection handler or a
 * `catch` block that does nothing or only gives back a constant.
 */
function silentFailure(file: SourceFile): string | null {
  const code = codeOnly(file.text);
  // Names bound to a do-nothing function, such as `const ignore = () => {};`.
  const silentNames = new Set(
    [...code.matchAll(/\b(?:const|let|var)\s+(\w+)\s*=\s*([^;\n]+);?/g)]
      .filter((m) => SILENT_FUNCTION.test(m[2].trim()))
      .map((m) => m[1]),
  );
  const silent = (handler: string | undefined) =>
    handler !== undefined && (SILENT_FUNCTION.test(handler) || silentNames.has(handler));
  for (const call of code.matchAll(/\.(catch|then)\s*\(/g)) {
    const start = call.index + call[0].length;
    const inside = enclosed(code, start - 1);
    if (inside === null) continue;
    const handler = callArguments(inside)[call[1] === "catch" ? 0 : 1];
    if (silent(handler)) return `a silent rejection handler: ${oneLine(file.text.slice(call.index, start + inside.length + 1))}`;
  }
  for (const block of code.matchAll(/\bcatch\s*(?:\(\s*\w*\s*(?::\s*\w+\s*)?\))?\s*\{/g)) {
    const body = enclosed(code, block.index + block[0].length - 1);
    if (body === null || !SILENT_CATCH_BODY.test(body)) continue;
    const what = body.trim() === "" ? "an empty catch block" : "a catch block that only gives back a constant";
    return `${what}: ${oneLine(file.text.slice(block.index, block.index + block[0].length + body.length + 1))}`;
  }
  return null;
}

const rules: Rule[] = [
  {
    name: "only the transport touches the shell's window globals",
    covers: (path) => isPageSource(path) && path !== TRANSPORT,
    breach: (file) => found(file, /__VESKA_(SHELL|EVENTS)__/, "names the shell's global"),
  },
  {
    // So no module builds commands over it when loaded: the page's services are made once, by the entry.
    name: "only the page's services use the window's transport",
    covers: (path) => isPageSource(path) && ![TRANSPORT, "src/host/index.ts", REAL_SERVICES].includes(path) && !inFolder(path, "src/services"),
    breach: (file) => found(file, /\bwindowTransport\b/, "uses the window's transport"),
  },
  {
    name: "outside the host modules, only the page's services build host commands",
    covers: (path) => isPageSource(path) && !isHostSide(path),
    breach: (file) =>
      found(file, /\bcreate(HostCommands|AgentStore|OrgStore|ConnectorStore)\b/, "builds host commands") ??
      (imports(file).some((target) => resolvesTo(target, "src/host/transport")) ? "imports the transport" : null),
  },
  {
    name: "shipped code never imports the test doubles",
    covers: isShipped,
    breach: (file) => imports(file).find((target) => inFolder(target, "src/testing")) ?? null,
  },
  {
    name: "check pages import no test doubles; the browser tests only the shared ones",
    covers: (path) => inFolder(path, "e2e"),
    breach: (file) =>
      imports(file).find(
        (target) => inFolder(target, "src/testing") && (isCheckPage(file.path) || !SHARED_DOUBLES.includes(target)),
      ) ?? null,
  },
  {
    name: "shipped code imports only its own folder or a lower one",
    covers: (path) => isShipped(path) && pageFolder(path) !== null,
    breach: (file) => {
      const own = pageFolder(file.path)!;
      const rank = FOLDER_RANKS[own];
      if (rank === undefined) return `src/${own} has no place in the folder order`;
      for (const target of imports(file)) {
        const folder = pageFolder(target);
        // The doubles have a rule of their own.
        if (folder === null || folder === own || folder === "testing") continue;
        const targetRank = FOLDER_RANKS[folder];
        if (targetRank === undefined || targetRank >= rank) return `imports ${target}`;
      }
      return null;
    },
  },
  {
    // A failure that is let go on purpose goes through `ignoreFailure` or
    // `fallBackTo`, with its reason: in the page and in its browser tests alike.
    name: "no failure is let go without a reason",
    covers: (path) => (inFolder(path, "src") || inFolder(path, "e2e")) && path !== SELF && path !== FAILURES,
    breach: silentFailure,
  },
];

function breaches(files: SourceFile[]): string[] {
  return rules.flatMap((rule) =>
    files.flatMap((file) => {
      if (!rule.covers(file.path)) return [];
      const why = rule.breach(file);
      return why === null ? [] : [`${rule.name}: ${file.path} (${why})`];
    }),
  );
}

const web = posix.join(posix.dirname(fileURLToPath(import.meta.url)), "..");

function sourceFiles(folder: string): SourceFile[] {
  return readdirSync(posix.join(web, folder), { recursive: true })
    .map((entry) => posix.join(folder, String(entry).split("\\").join("/")))
    .filter((path) => /\.(ts|tsx|mts|js|mjs)$/.test(path) && !path.split("/").some((part) => part.startsWith(".")))
    .map((path) => ({ path, text: readFileSync(posix.join(web, path), "utf8") }));
}

describe("import rules", () => {
  it("hold for every source file and check page of the page", () => {
    const files = [...sourceFiles("src"), ...sourceFiles("e2e")];
    expect(files.some((f) => f.path === TRANSPORT)).toBe(true);
    expect(breaches(files)).toEqual([]);
  });

  it.each<[string, string, string]>([
    ["src/chat/Composer.tsx", "window.__VESKA_SHELL__.invoke('memory_read')", "the shell's global"],
    ["e2e/pages/bridge.ts", "const events = window.__VESKA_EVENTS__;", "the shell's global"],
    ["src/chat/Composer.test.tsx", 'import { windowTransport } from "../host";', "the window's transport"],
    ["src/host/commands.ts", "export const hostCommands = createHostCommands(windowTransport);", "the window's transport"],
    ["src/settings/MemorySection.tsx", 'import { createHostCommands } from "../host";', "builds host commands"],
    ["e2e/pages/settings.tsx", 'import { createAgentStore } from "../../src/host";', "builds host commands"],
    ["src/app/AppRoot.tsx", 'import type { VeskaShell } from "../host/transport";', "imports the transport"],
    ["src/agents/agents.test.ts", 'switchAgent(createAgentStore(fake), null);', "builds host commands"],
    ["src/settings/MemorySection.tsx", 'import { makeSettingsHost } from "../testing/settingsHost";', "src/testing/settingsHost"],
    [REAL_SERVICES, 'import { fakeDeps } from "./testing/fakeDeps";', "src/testing/fakeDeps"],
    ["e2e/pages/settings.tsx", 'import { MemoryHost } from "../../src/testing/memoryHost.mjs";', "src/testing/memoryHost.mjs"],
    ["e2e/harness/harness.mjs", 'import { FakeShell } from "../../src/testing/fakeShell";', "src/testing/fakeShell"],
    ["src/chat/Composer.tsx", 'import { useChatSession } from "../session";', "imports src/session"],
    ["src/domain/chat.ts", 'import type { Deps } from "../services";', "imports src/services"],
    ["src/base/errorText.ts", 'import type { Deps } from "../config";', "imports src/config"],
    ["src/agents/agents.ts", 'import { machine } from "../connectors";', "imports src/connectors"],
    ["src/widgets/Thing.tsx", 'import { Button } from "../ui";', "src/widgets has no place"],
    ["src/app/usePalette.ts", 'host.memoryWrite("").catch(() => {});', "a silent rejection handler"],
    ["src/assistant/eventStream.ts", "await reader.cancel().catch((_e: unknown) => undefined);", "a silent rejection handler"],
    ["src/host/useHostEvent.ts", "subscribe(h).then(\n  (off) => keep(off),\n  () => {\n    // refused\n  },\n);", "a silent rejection handler"],
    ["src/app/useRootData.ts", "const ignore = () => {};\nread().then(setAccounts, ignore);", "a silent rejection handler"],
    ["src/settings/Thing.test.tsx", "await save.catch(function () {});", "a silent rejection handler"],
    ["src/chat/clipboard.ts", "try {\n  await copy();\n} catch {\n  // fall through\n}", "an empty catch block"],
    ["e2e/pages/screens.tsx", "try { go(); } catch (error) {}", "an empty catch block"],
    ["src/assistant/chatCompletions.ts", 'const text = await response.text().catch(() => "");', "a silent rejection handler"],
    ["src/network/telegram/bridge.ts", "const accounts = await read().catch(() => []);", "a silent rejection handler"],
    ["src/network/eligibility/eligibility.ts", "const device = await read().catch((_e) => null);", "a silent rejection handler"],
    ["src/app/useRootData.ts", "read().then(set, function () { return 0; });", "a silent rejection handler"],
    ["e2e/harness/harness.mjs", "await s.context.close().catch(() => {});", "a silent rejection handler"],
    ["src/app/useRootData.ts", "read().catch(() => { return; });", "a silent rejection handler"],
    ["src/network/telegram/bridge.ts", "poll().catch((failure: unknown) => { failed = true; });", "a silent rejection handler"],
    ["src/network/node/computeNode.ts", 'read().then(use, () => "node cannot verify its limits");', "a silent rejection handler"],
    ["src/config/deps.ts", "try { return localStorage; } catch { return null; }", "a catch block that only gives back a constant"],
    ["src/network/node/computeNode.ts", "try {\n  job = JSON.parse(text);\n} catch (e: unknown) {\n  return;\n}", "a catch block that only gives back a constant"],
    ["src/network/node/computeNode.ts", 'try { c = await read(); } catch { return "node cannot verify its limits"; }', "a catch block that only gives back a constant"],
    ["src/network/telegram/bridge.ts", "try { wait = !(await poll()); } catch { wait = true; }", "a catch block that only gives back a constant"],
    ["src/conversations/conversationStore.ts", "try { put(); } catch { return false; } finally { writing = false; }", "a catch block that only gives back a constant"],
    ["e2e/conversations.e2e.mjs", "try { fill(); return true; } catch (error) { return []; }", "a catch block that only gives back a constant"],
  ])("%s with `%s` breaks a rule (%s)", (path, text, why) => {
    const [breach, ...more] = breaches([{ path, text }]);
    expect(more).toEqual([]);
    expect(breach).toContain(`${path} (`);
    expect(breach).toContain(why);
  });

  it.each<[string, string]>([
    [TRANSPORT, "const shell = window.__VESKA_SHELL__;"],
    [REAL_SERVICES, 'import { windowTransport } from "./host";'],
    ["src/services/pageServices.tsx", 'import type { Deps } from "../config";'],
    ["src/config/deps.ts", 'import { fallBackTo } from "../base";'],
    ["src/services/pageServices.tsx", 'import { createHostCommands } from "../host";'],
    ["src/host/commands.test.ts", 'import { createAgentStore } from "./commands";'],
    ["src/testing/fakeShell.ts", 'import type { VeskaShell } from "../host";'],
    ["src/settings/MemorySection.test.tsx", 'import { makeSettingsHost } from "../testing/settingsHost";'],
    ["e2e/harness/harness.mjs", 'import { MemoryHost } from "../../src/testing/memoryHost.mjs";'],
    ["src/app/AppRoot.tsx", 'import { useChatSession } from "../session";'],
    ["src/network/node/computeNode.ts", 'import { controlPlane } from "../controlPlane";'],
    ["src/settings/SettingsScreen.test.tsx", 'import { AppRoot } from "../app";'],
    ["src/app/usePalette.ts", 'host.memoryWrite("").catch(ignoreFailure("why nothing is lost"));'],
    ["src/chat/clipboard.ts", 'try { await copy(); } catch (failure) { ignoreFailure("why")(failure); }'],
    ["src/config/deps.ts", 'try { return localStorage; } catch (failure) { return fallBackTo(null, "storage is off")(failure); }'],
    ["src/assistant/tools.ts", "try { check(zone); } catch { throw new Error(`unknown timezone: ${zone}`); }"],
    ["e2e/conversations.e2e.mjs", 'try { fill(); return true; } catch (error) { if (error.name === "QuotaExceededError") return false; throw error; }'],
    ["src/settings/OrgSection.tsx", "store.clear().catch((failure: unknown) => setError(errorText(failure)));"],
    ["src/assistant/chatCompletions.ts", 'const text = await response.text().catch(fallBackTo("", "the status says enough"));'],
    ["src/network/telegram/bridge.ts", "const ids = await read().catch(() => ids(other));"],
    ["src/app/AppRoot.tsx", 'const none = () => {};\n<Boundary onAction={none} />; const s = "p.catch(() => {})"; // .catch(() => {})'],
    [FAILURES, "return () => undefined;"],
  ])("%s may hold `%s`", (path, text) => {
    expect(breaches([{ path, text }])).toEqual([]);
  });
});
