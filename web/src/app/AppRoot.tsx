// The page's one top-level component: which screen is shown. The state behind it
// lives in the hooks below; the parts of the layout take what they need of it
// from the two providers (the root's state and the chat session).
import { useRef } from "react";
import { activeAgent } from "../agents";
import { CommandPalette } from "../palette";
import { SettingsScreen } from "../settings";
import { ChatSessionProvider, useChatSession, useConnectorTools } from "../session";
import { TermsScreen } from "../terms";
import { useAppServices } from "../services";
import { AppHeader } from "./AppHeader";
import { ConversationChat } from "./ConversationChat";
import { RootProvider, type RootState } from "./RootProvider";
import { AppSidebar } from "./AppSidebar";
import { useEngine } from "./useEngine";
import { useComposerFocusAfterPalette } from "./useComposerFocusAfterPalette";
import { usePalette } from "./usePalette";
import { useRootData } from "./useRootData";
import { useSettingsScreen } from "./useSettingsScreen";
import { useTermsGate } from "./useTermsGate";
import { ScreenBoundary } from "../ui";
import "./app.css";

const ignore = () => {};

export function AppRoot() {
  const services = useAppServices();
  // Their effects run in the order they are called here, which is the order of
  // the start-up: the terms, the connector tools, the shared records, the
  // engine's events, then the chat's scheduled prompts.
  const terms = useTermsGate(services.host);
  const connectorToolsNow = useConnectorTools(services.host);
  const settingsScreen = useSettingsScreen();
  const data = useRootData(services, settingsScreen.open, terms.accepted === true);
  const { engine, engineNow, restartEngine } = useEngine(services, terms.accepted, data.policyNow);
  const agent = activeAgent(data.agents);
  const chat = useChatSession({ host: services.host, agentId: agent?.id ?? null, engine, engineNow, connectorToolsNow, records: data });
  const { conversations } = chat;
  const { openSettings, closeSettings, section } = settingsScreen;
  const palette = usePalette({
    host: services.host,
    agents: data.agents,
    settings: data.settings,
    closeSettings,
    startNew: conversations.startNew,
    setActiveAgent: data.setActiveAgent,
    openSettings,
    toggleSharingPaused: data.toggleSharingPaused,
  });
  const chatArea = useRef<HTMLDivElement>(null);
  useComposerFocusAfterPalette(palette.open, chatArea);

  if (terms.accepted === null) return null;
  if (!terms.accepted) {
    return (
      <ScreenBoundary title="The terms can’t be shown." actionLabel="Try again" onAction={ignore}>
        <TermsScreen onAccept={terms.accept} />
      </ScreenBoundary>
    );
  }

  const root: RootState = {
    engine,
    restartEngine,
    agent,
    records: data,
    screens: { settingsOpen: settingsScreen.open, section, openSettings, closeSettings, showPalette: palette.show },
  };

  return (
    <RootProvider state={root}>
      <ChatSessionProvider session={chat}>
        <div className="vk-app">
          <AppSidebar />
          <div className="vk-app-main">
            <AppHeader />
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
              <div className="vk-app-chat" ref={chatArea}>
                <ScreenBoundary
                  title="This conversation can’t be shown."
                  actionLabel="New chat"
                  onAction={conversations.startNew}
                  resetKey={conversations.activeId}
                >
                  <ConversationChat />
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
      </ChatSessionProvider>
    </RootProvider>
  );
}
