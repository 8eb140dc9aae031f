import { useState } from "react";
import { DisclosureChevron } from "../ui";
import { formatDuration } from "./format";

export interface ReasoningDisclosureProps {
  reasoning: string;
  reasoningMs?: number;
  /** The reasoning is still streaming. */
  live: boolean;
}

export function reasoningLabel(live: boolean, reasoningMs?: number): string {
  if (live) return "Thinking…";
  return reasoningMs !== undefined ? `Thought for ${formatDuration(reasoningMs)}` : "Thought about this";
}

export function ReasoningDisclosure({ reasoning, reasoningMs, live }: ReasoningDisclosureProps) {
  const [open, setOpen] = useState(false);
  return (
    <div className="vk-reasoning">
      <button type="button" className="vk-reasoning-toggle vk-transition" onClick={() => setOpen((value) => !value)} aria-expanded={open}>
        <span className={open ? "vk-chevron is-open" : "vk-chevron"}>
          <DisclosureChevron />
        </span>
        <span className={live ? "vk-pulse" : undefined}>{reasoningLabel(live, reasoningMs)}</span>
      </button>
      {open && <div className="vk-reasoning-text">{reasoning}</div>}
    </div>
  );
}
