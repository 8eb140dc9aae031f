// A page for the browser tests of the network features: it starts the node and the
// Telegram bridge as the application root will, against a ready engine served by
// the page's own server, and shows the pairing code.
import type { EngineStatus } from "../../src/domain";
import { pairingCode, startComputeNode, startTelegramBridge } from "../../src/network";

const status: EngineStatus = {
  state: "ready",
  modelId: "qwen3-4b-q4",
  baseUrl: `${location.origin}/__fake/engine`,
};
startComputeNode(() => status);
startTelegramBridge(() => status);
document.getElementById("code")!.textContent = pairingCode();
