// The page's services in the window: the shell's transport, the real world, and
// the node and the Telegram bridge, each started once.
import { endpoints, realDeps } from "./config";
import { windowTransport } from "./host";
import { createComputeNode, TelegramBridge } from "./network";
import { pageServicesFor, type PageServices } from "./services";

export function realPageServices(): PageServices {
  const deps = realDeps();
  return pageServicesFor(windowTransport, deps, (host) => {
    let bridge: TelegramBridge | null = null;
    // Made on first use, so the pairing code is drawn once per page load.
    const telegram = () => (bridge ??= new TelegramBridge({ host, deps, telegramBaseUrl: endpoints.telegram }));
    const node = createComputeNode({ host, deps });
    return {
      startComputeNode: node.start,
      sharingChanged: node.sharingChanged,
      startTelegramBridge: (engineStatus, devicePolicy) => telegram().start(engineStatus, devicePolicy),
      pairingCode: () => telegram().pairingCode,
    };
  });
}
