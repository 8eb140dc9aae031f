import { useCallback, useState } from "react";
import { scheduleSent, useScheduledPrompts, type SendPipeline } from "../assistant";
import { ignoreFailure } from "../base";
import type { Deps } from "../config";
import type { AgentConversationsApi } from "../conversations";
import type { EngineStatus, Schedule } from "../domain";
import type { HostCommands } from "../host";

/**
 * Sends the prompts of due schedules: into the conversation on screen once
 * its answer has ended, then stored at once before the host may let the
 * schedule go.
 */
export function useSessionSchedules(
  host: HostCommands,
  pipeline: SendPipeline,
  engine: EngineStatus,
  conversations: AgentConversationsApi,
  setSchedules: (schedules: Schedule[]) => void,
  deps: Pick<Deps, "now">,
): void {
  const { getSnapshot, flush } = conversations;
  const [scheduleTarget] = useState(() => ({
    busy: () => pipeline.answerIn(getSnapshot().activeId) !== null,
    subscribe: pipeline.subscribe,
  }));
  const scheduleTaken = useCallback(
    (schedule: Schedule) => {
      flush();
      return scheduleSent(host, schedule, deps.now()).then(
        () => host.schedulesList().then(setSchedules, ignoreFailure("the schedules shown are read again later")),
        ignoreFailure("the host keeps the schedule and announces it again"),
      );
    },
    [flush, host, setSchedules, deps],
  );
  useScheduledPrompts(host.onScheduleDue, pipeline, engine, scheduleTaken, scheduleTarget);
}
