// A page for the browser tests of the network features: it starts the node and the
// Telegram bridge as the application root will, against a ready engine served by
// the page's own server, and shows the pairing code.
import { realPageServices } from "../../src/realPageServices";
import type { EngineStatus } from "../../src/domain";

const status: EngineStatus = {
  state: "ready",
  modelId: "qwen3-4b-q4",
  baseUrl: `${location.origin}/__fake/engine`,
  apiKey: "network-page-engine-key",
};
const services = realPageServices();
services.app.startComputeNode(() => status);
services.app.startTelegramBridge(() => status, () => null);
document.getElementById("code")!.textContent = services.settings.pairingCode();
