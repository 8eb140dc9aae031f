// @vitest-environment node
/// <reference types="node" />
// The page's import rules, read from its source files: one way from the page to
// the host, and test doubles kept out of what ships and out of the check pages.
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
/** The entry's environment: the window's transport and the real network parts. */
const REAL_ENV = "src/realPageEnv.ts";
/** The doubles that Node loads as they are, shared by the unit tests and the browser harness. */
const SHARED_DOUBLES = ["src/testing/memoryHost.mjs"];

const isTest = (path: string) => /\.test\.tsx?$/.test(path);
const inFolder = (path: string, folder: string) => path.startsWith(`${folder}/`);
const isShipped = (path: string) => inFolder(path, "src") && !isTest(path) && !inFolder(path, "src/testing");
const isCheckPage = (path: string) => inFolder(path, "e2e/pages");
const isHostSide = (path: string) => inFolder(path, "src/host") || inFolder(path, "src/env") || path === REAL_ENV;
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
  config: 0,
  domain: 1,
  ui: 2,
  host: 2,
  agents: 3,
  connectors: 3,
  chat: 3,
  terms: 3,
  env: 4,
  palette: 4,
  prompt: 4,
  conversations: 5,
  sidebar: 5,
  assistant: 6,
  network: 7,
  session: 7,
  settings: 8,
  app: 9,
};

/** The folder directly under src/ that `path` lies in, or null for a file at the top. */
const pageFolder = (path: string) => /^src\/([^/.]+)(?:\/|$)/.exec(path)?.[1] ?? null;

const rules: Rule[] = [
  {
    name: "only the transport touches the shell's window globals",
    covers: (path) => isPageSource(path) && path !== TRANSPORT,
    breach: (file) => found(file, /__VESKA_(SHELL|EVENTS)__/, "names the shell's global"),
  },
  {
    // So no module builds commands over it when loaded: the page environment is made once, by the entry.
    name: "only the page environment uses the window's transport",
    covers: (path) => isPageSource(path) && ![TRANSPORT, "src/host/index.ts", REAL_ENV].includes(path) && !inFolder(path, "src/env"),
    breach: (file) => found(file, /\bwindowTransport\b/, "uses the window's transport"),
  },
  {
    name: "outside the host modules, only the page environment builds host commands",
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
    [REAL_ENV, 'import { fakeDeps } from "./testing/fakeDeps";', "src/testing/fakeDeps"],
    ["e2e/pages/settings.tsx", 'import { MemoryHost } from "../../src/testing/memoryHost.mjs";', "src/testing/memoryHost.mjs"],
    ["e2e/harness/harness.mjs", 'import { FakeShell } from "../../src/testing/fakeShell";', "src/testing/fakeShell"],
    ["src/chat/Composer.tsx", 'import { useChatSession } from "../session";', "imports src/session"],
    ["src/domain/chat.ts", 'import type { Deps } from "../env";', "imports src/env"],
    ["src/agents/agents.ts", 'import { machine } from "../connectors";', "imports src/connectors"],
    ["src/widgets/Thing.tsx", 'import { Button } from "../ui";', "src/widgets has no place"],
  ])("%s with `%s` breaks a rule (%s)", (path, text, why) => {
    const [breach, ...more] = breaches([{ path, text }]);
    expect(more).toEqual([]);
    expect(breach).toContain(`${path} (`);
    expect(breach).toContain(why);
  });

  it.each<[string, string]>([
    [TRANSPORT, "const shell = window.__VESKA_SHELL__;"],
    [REAL_ENV, 'import { windowTransport } from "./host";'],
    ["src/env/pageEnv.tsx", 'import type { Deps } from "../config";'],
    ["src/env/pageEnv.tsx", 'import { createHostCommands } from "../host";'],
    ["src/host/commands.test.ts", 'import { createAgentStore } from "./commands";'],
    ["src/testing/fakeShell.ts", 'import type { VeskaShell } from "../host";'],
    ["src/settings/MemorySection.test.tsx", 'import { makeSettingsHost } from "../testing/settingsHost";'],
    ["e2e/harness/harness.mjs", 'import { MemoryHost } from "../../src/testing/memoryHost.mjs";'],
    ["src/app/AppRoot.tsx", 'import { useChatSession } from "../session";'],
    ["src/network/node/computeNode.ts", 'import { controlPlane } from "../controlPlane";'],
    ["src/settings/SettingsScreen.test.tsx", 'import { AppRoot } from "../app";'],
  ])("%s may hold `%s`", (path, text) => {
    expect(breaches([{ path, text }])).toEqual([]);
  });
});
