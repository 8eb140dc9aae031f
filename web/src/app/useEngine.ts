// The engine status as the host reports it, and, once the terms are accepted,
// the engine's start and the two background loops that read that status (the
// Telegram bridge also the device policy).
import { useCallback, useEffect, useRef, type RefObject } from "react";
import type { EngineStatus, ProviderPolicy } from "../domain";
import { useHostEvent } from "../host";
import { useCurrent } from "../ui/useCurrent";
import type { AppServices } from "../services";
import { ignoreFailure } from "../base";

const stoppedEngine: EngineStatus = { state: "stopped" };
const startReported = ignoreFailure("the host reports how a start went through the engine-status event");

export function useEngine(
  services: AppServices,
  termsAccepted: boolean | null,
  policyNow: RefObject<ProviderPolicy | null>,
) {
  const [engine, engineNow, setEngine] = useCurrent<EngineStatus>(stoppedEngine);

  useHostEvent(services.host.onEngineStatus, setEngine);

  // The engine when it is stopped, and the two loops, each once in the life of
  // the page (effects may run twice in development).
  const started = useRef(false);
  useEffect(() => {
    if (termsAccepted !== true || started.current) return;
    started.current = true;
    services.host.engineStatus().then((status) => {
      setEngine(status);
      if (status.state === "stopped") services.host.startEngine().catch(startReported);
    }, ignoreFailure("the engine-status event brings the status instead"));
    const engineStatus = () => engineNow.current;
    services.startComputeNode(engineStatus);
    services.startTelegramBridge(engineStatus, () => policyNow.current);
  }, [termsAccepted, services, setEngine, engineNow, policyNow]);

  // After a failure (also of an engine that was ready and then ended), or a
  // start past its wait, the user starts it again; the host reports the run
  // through "engine-status".
  const restartEngine = useCallback(() => {
    services.host.startEngine().catch(startReported);
  }, [services]);

  return { engine, engineNow, restartEngine };
}
