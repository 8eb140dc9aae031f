// The chat sidebar of the layout: the active agent's conversations from the chat
// session, the palette button at the top and the engine summary at the bottom,
// each in a full and a collapsed form.
import { machine } from "../config";
import { useChat } from "../session";
import { ChatSidebar } from "../sidebar";
import { Icon } from "../ui";
import { useRoot } from "./RootProvider";
import { engineSummary, engineTooltip, sidebarContext } from "./texts";

export function AppSidebar() {
  const { conversations } = useChat();
  const { engine, agent } = useRoot();
  return (
    <ChatSidebar
      conversations={conversations.conversations}
      activeId={conversations.activeId}
      onSelect={conversations.select}
      onNew={conversations.startNew}
      onDelete={conversations.remove}
      context={sidebarContext(engine, agent?.name ?? null)}
      emptyText={agent ? `No conversations with ${agent.name} yet.` : "No conversations yet."}
      header={<PaletteButton />}
      collapsedHeader={<CollapsedPaletteButton />}
      footer={<EngineFooter />}
      collapsedFooter={<CollapsedEngineFooter />}
    />
  );
}

function PaletteButton() {
  const { screens } = useRoot();
  return (
    <button type="button" className="vk-app-search vk-transition" onClick={screens.showPalette}>
      <span className="vk-truncate">Search &amp; commands</span>
      <kbd className="vk-app-keycap">{machine.paletteKey}</kbd>
    </button>
  );
}

function CollapsedPaletteButton() {
  const { screens } = useRoot();
  return (
    <button
      type="button"
      className="vk-app-search-square vk-transition"
      title={`Search & commands (${machine.paletteKey})`}
      aria-label="Search and commands"
      onClick={screens.showPalette}
    >
      <Icon name="search" />
    </button>
  );
}

/** The engine's summary and tooltip, and the way to the sharing settings they speak of. */
function useEngineSummary() {
  const { engine, records, screens } = useRoot();
  return {
    ready: engine.state === "ready",
    summary: engineSummary(engine, records.settings, records.eligibility),
    tooltip: engineTooltip(engine, records.settings, records.eligibility),
    openSharing: () => screens.openSettings("sharing"),
  };
}

function EngineFooter() {
  const { ready, summary, tooltip, openSharing } = useEngineSummary();
  return (
    <button type="button" className="vk-app-engine vk-transition" title={tooltip} onClick={openSharing}>
      <span className={ready ? "vk-app-engine-dot is-ready" : "vk-app-engine-dot"} aria-hidden="true" />
      <span className="vk-truncate">{summary}</span>
    </button>
  );
}

function CollapsedEngineFooter() {
  const { ready, tooltip, openSharing } = useEngineSummary();
  return (
    <button type="button" className="vk-app-engine-square vk-transition" title={tooltip} aria-label="Sharing settings" onClick={openSharing}>
      <span className={ready ? "vk-app-engine-dot is-large is-ready" : "vk-app-engine-dot is-large"} aria-hidden="true" />
    </button>
  );
}
