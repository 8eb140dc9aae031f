// The page's services over a fake shell, built by the page's own function, for
// tests that render parts of the page.
import type { Deps } from "../config";
import { pageServicesFor, type PageServices, type BackgroundLoops } from "../services";
import type { ShellTransport } from "../host";
import { fakeDeps } from "./fakeDeps";
import { FakeShell } from "./fakeShell";

// A loop the test did not hand in is a wiring fault: starting it throws.
const unexpected = (name: string) => () => {
  throw new Error(`${name} was not expected in this test`);
};

export function testPageServices(deps: Deps, shell: ShellTransport = new FakeShell(), loops: Partial<BackgroundLoops> = {}): PageServices {
  return pageServicesFor(shell, deps, () => ({
    startComputeNode: unexpected("startComputeNode"),
    startTelegramBridge: unexpected("startTelegramBridge"),
    pairingCode: () => "424242",
    sharingChanged: () => {},
    ...loops,
  }));
}

/** The host commands and stores of the page's services over `shell`, for tests of code that takes them. */
export function commandsOver(shell: ShellTransport) {
  const { host, agentStore, orgStore, connectorStore } = testPageServices(fakeDeps(), shell).settings;
  return { host, agentStore, orgStore, connectorStore };
}
