import type { ChatActivity, EngineStatus } from "../domain";
import { activityText, approvalElsewhereText, engineStatusText, scheduleCountText } from "./texts";

export interface StatusLineProps {
  activity: ChatActivity | null;
  elapsedSeconds: number;
  engine: EngineStatus;
  agentName: string;
  answering: string;
  scheduleCount: number;
  onChangeAgent: () => void;
  onOpenSchedules: () => void;
  /** Starts the engine again; offered while it is in error, or starting past its wait. */
  onRestartEngine: () => void;
  /** A tool call waiting for approval in another conversation, and the way there. */
  approvalElsewhere?: { title: string; onShow: () => void } | null;
}

function Activity({ activity, elapsedSeconds }: { activity: ChatActivity; elapsedSeconds: number }) {
  const { text, seconds, pulsing } = activityText(activity, elapsedSeconds);
  return (
    <span className="vk-status-activity">
      <span className={pulsing ? "vk-status-dot vk-pulse" : "vk-status-dot"} aria-hidden="true" />
      <span className="vk-status-main">{text}</span>
      {seconds !== null && <span>{seconds}</span>}
    </span>
  );
}

export const RESTART_ENGINE_TEXT = "Start the engine again";

/** The engine's text, a line for each of its lines (an error may quote several of the server's). */
function EngineText({ text }: { text: string }) {
  return (
    <span className="vk-status-main vk-status-lines">
      {text.split("\n").map((line, index) => (
        <span key={index} className="vk-status-text-line">
          {line}
        </span>
      ))}
    </span>
  );
}

/** The line above the composer: what the send or the engine is doing, the agent, and where answers go. */
export function StatusLine(props: StatusLineProps) {
  const engineText = engineStatusText(props.engine);
  return (
    <div className="vk-status-line">
      {props.activity ? (
        <Activity activity={props.activity} elapsedSeconds={props.elapsedSeconds} />
      ) : (
        engineText !== null && <EngineText text={engineText} />
      )}
      {props.approvalElsewhere && (
        <button type="button" className="vk-status-button is-action vk-transition" onClick={props.approvalElsewhere.onShow}>
          {approvalElsewhereText(props.approvalElsewhere.title)}
        </button>
      )}
      {(props.engine.state === "error" || (props.engine.state === "starting" && props.engine.overdue === true)) && (
        <button type="button" className="vk-status-button is-action vk-transition" onClick={props.onRestartEngine}>
          {RESTART_ENGINE_TEXT}
        </button>
      )}
      <button type="button" className="vk-status-button vk-transition" title="Change agent" onClick={props.onChangeAgent}>
        {props.agentName}
      </button>
      <span aria-hidden="true">·</span>
      <span>{props.answering}</span>
      {props.scheduleCount > 0 && (
        <>
          <span aria-hidden="true">·</span>
          <button type="button" className="vk-status-button vk-transition" onClick={props.onOpenSchedules}>
            {scheduleCountText(props.scheduleCount)}
          </button>
        </>
      )}
    </div>
  );
}
