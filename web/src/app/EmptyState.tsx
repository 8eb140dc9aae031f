import { machine } from "../config";

export const examplePrompts = [
  "Remember that I prefer metric units",
  "Every morning at 9, summarise what's on for the day",
  "What's 17% of 4,320?",
  "What time is it in Tokyo right now?",
  "Draft a short, friendly reply declining a meeting",
] as const;

export interface EmptyStateProps {
  disabled: boolean;
  /** The engine has failed: the chat does not run here until it is started again. */
  engineFailed?: boolean;
  onPick: (prompt: string) => void;
}

/** What a conversation without messages shows: a greeting and prompts to start with. */
export function EmptyState({ disabled, engineFailed = false, onPick }: EmptyStateProps) {
  return (
    <div className="vk-empty">
      <h1 className="vk-empty-heading">Ask Veska anything</h1>
      <p className="vk-empty-text">
        {engineFailed
          ? `The engine on your ${machine.noun} is not running: the line below says why and starts it again.`
          : `Running on your ${machine.noun}. Every answer shows where it ran.`}
      </p>
      <div className="vk-empty-examples">
        {examplePrompts.map((prompt) => (
          <button key={prompt} type="button" className="vk-empty-example vk-transition" disabled={disabled} onClick={() => onPick(prompt)}>
            {prompt}
          </button>
        ))}
      </div>
      <p className="vk-empty-note">
        Veska remembers, schedules, uses tools and can answer you on Telegram. Press {machine.paletteKey} for everything else.
      </p>
    </div>
  );
}
