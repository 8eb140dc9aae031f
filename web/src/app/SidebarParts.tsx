// The root's pieces inside the chat sidebar: the palette button at the top and
// the engine summary at the bottom, each in a full and a collapsed form.
import { machine } from "../config";
import { Icon } from "../ui";

export function PaletteButton({ onOpen }: { onOpen: () => void }) {
  return (
    <button type="button" className="vk-app-search vk-transition" onClick={onOpen}>
      <span className="vk-truncate">Search &amp; commands</span>
      <kbd className="vk-app-keycap">{machine.paletteKey}</kbd>
    </button>
  );
}

export function CollapsedPaletteButton({ onOpen }: { onOpen: () => void }) {
  return (
    <button
      type="button"
      className="vk-app-search-square vk-transition"
      title={`Search & commands (${machine.paletteKey})`}
      aria-label="Search and commands"
      onClick={onOpen}
    >
      <Icon name="search" />
    </button>
  );
}

export interface EngineFooterProps {
  ready: boolean;
  summary: string;
  tooltip: string;
  onOpen: () => void;
}

export function EngineFooter({ ready, summary, tooltip, onOpen }: EngineFooterProps) {
  return (
    <button type="button" className="vk-app-engine vk-transition" title={tooltip} onClick={onOpen}>
      <span className={ready ? "vk-app-engine-dot is-ready" : "vk-app-engine-dot"} aria-hidden="true" />
      <span className="vk-truncate">{summary}</span>
    </button>
  );
}

export function CollapsedEngineFooter({ ready, tooltip, onOpen }: Omit<EngineFooterProps, "summary">) {
  return (
    <button type="button" className="vk-app-engine-square vk-transition" title={tooltip} aria-label="Sharing settings" onClick={onOpen}>
      <span className={ready ? "vk-app-engine-dot is-large is-ready" : "vk-app-engine-dot is-large"} aria-hidden="true" />
    </button>
  );
}
