// The page's one top-level component: which screen is shown, and what each part
// of the layout is given. The state behind it lives in the hooks below.
import { activeAgent } from "../agents";
import { AgentPicker, CommandPalette } from "../palette";
import { SettingsScreen } from "../settings";
import { useChatSession, useConnectorTools } from "../session";
import { ChatSidebar } from "../sidebar";
import { TermsScreen } from "../terms";
import { useAppEnv } from "../env";
import { ConversationChat } from "./ConversationChat";
import { EmptyState } from "./EmptyState";
import { CollapsedEngineFooter, CollapsedPaletteButton, EngineFooter, PaletteButton } from "./SidebarParts";
import { StatusLine } from "./StatusLine";
import { StorageNoticeLine } from "./StorageNoticeLine";
import { answeringText, engineSummary, engineTooltip, sidebarContext } from "./texts";
import { useEngine } from "./useEngine";
import { usePalette } from "./usePalette";
import { useRootData } from "./useRootData";
import { useSettingsScreen } from "./useSettingsScreen";
import { useTermsGate } from "./useTermsGate";
import { ScreenBoundary } from "../ui";
import "./app.css";

const ignore = () => {};

export function AppRoot() {
  const env = useAppEnv();
  // Their effects run in the order they are called here, which is the order of
  // the start-up: the terms, the connector tools, the shared records, the
  // engine's events, then the chat's scheduled prompts.
  const terms = useTermsGate(env.host);
  const connectorToolsNow = useConnectorTools(env.host);
  const settingsScreen = useSettingsScreen();
  const data = useRootData(env, settingsScreen.open);
  const { engine, engineNow, restartEngine } = useEngine(env, terms.accepted, data.policyNow);
  const agent = activeAgent(data.agents);
  const chat = useChatSession({ host: env.host, agentId: agent?.id ?? null, engine, engineNow, connectorToolsNow, records: data });
  const { conversations } = chat;
  const { openSettings, closeSettings, section } = settingsScreen;
  const palette = usePalette({
    host: env.host,
    agents: data.agents,
    settings: data.settings,
    closeSettings,
    startNew: conversations.startNew,
    setActiveAgent: data.setActiveAgent,
    openSettings,
    toggleSharingPaused: data.toggleSharingPaused,
  });

  if (terms.accepted === null) return null;
  if (!terms.accepted) {
    return (
      <ScreenBoundary title="The terms can’t be shown." actionLabel="Try again" onAction={ignore}>
        <TermsScreen onAccept={terms.accept} />
      </ScreenBoundary>
    );
  }

  const ready = engine.state === "ready";
  const agentName = agent?.name ?? "Veska";
  const summary = engineSummary(engine, data.settings, data.eligibility);
  const tooltip = engineTooltip(engine, data.settings, data.eligibility);
  const openSharing = () => openSettings("sharing");

  return (
    <div className="vk-app">
      <ChatSidebar
        conversations={conversations.conversations}
        activeId={conversations.activeId}
        onSelect={conversations.select}
        onNew={conversations.startNew}
        onDelete={conversations.remove}
        context={sidebarContext(engine, agent?.name ?? null)}
        emptyText={agent ? `No conversations with ${agent.name} yet.` : "No conversations yet."}
        header={<PaletteButton onOpen={palette.show} />}
        collapsedHeader={<CollapsedPaletteButton onOpen={palette.show} />}
        footer={<EngineFooter ready={ready} summary={summary} tooltip={tooltip} onOpen={openSharing} />}
        collapsedFooter={<CollapsedEngineFooter ready={ready} tooltip={tooltip} onOpen={openSharing} />}
      />
      <div className="vk-app-main">
        <header className="vk-app-header" data-veska-drag-region="">
          <div className="vk-app-header-space" data-veska-drag-region="" />
          <AgentPicker agents={data.agents} onSelect={data.setActiveAgent} onManage={() => openSettings("assistant")} />
          <button
            type="button"
            className="vk-app-settings-button vk-transition"
            onClick={() => (settingsScreen.open ? closeSettings() : openSettings(section))}
          >
            {settingsScreen.open ? "Back to chat" : "Settings"}
          </button>
        </header>
        {settingsScreen.open ? (
          <ScreenBoundary title="These settings can’t be shown." actionLabel="Back to chat" onAction={closeSettings}>
            <SettingsScreen
              initialSection={section}
              sectionRequest={settingsScreen.sectionRequest}
              shared={data.shared}
              onAgentDeleted={conversations.agentDeleted}
            />
          </ScreenBoundary>
        ) : (
          <div className="vk-app-chat">
            <ScreenBoundary
              title="This conversation can’t be shown."
              actionLabel="New chat"
              onAction={conversations.startNew}
              resetKey={conversations.activeId}
            >
              <ConversationChat
                source={conversations}
                onSend={chat.send}
                busy={chat.busy}
                disabled={!ready}
                onApprove={chat.approve}
                onDeny={chat.deny}
                status={
                  <>
                    <StorageNoticeLine notice={conversations.notice} onDismiss={conversations.dismissNotice} />
                    <StatusLine
                      activity={chat.activity}
                      elapsedSeconds={chat.elapsed}
                      engine={engine}
                      agentName={agentName}
                      answering={answeringText(data.accounts, data.policy, chat.accountFailure)}
                      scheduleCount={data.schedules.length}
                      onChangeAgent={() => openSettings("assistant")}
                      onOpenSchedules={() => openSettings("memory")}
                      onRestartEngine={restartEngine}
                    />
                  </>
                }
                emptyState={<EmptyState disabled={!ready || chat.busy} onPick={chat.send} />}
              />
            </ScreenBoundary>
          </div>
        )}
      </div>
      {palette.open && (
        <ScreenBoundary title="The commands can’t be shown." actionLabel="Close" onAction={palette.close}>
          <CommandPalette commands={palette.commands} onClose={palette.close} />
        </ScreenBoundary>
      )}
    </div>
  );
}
