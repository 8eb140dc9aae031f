// The page's one top-level component: the terms gate, the state the screens
// share, the engine start and the background loops, and the main layout.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { activeAgent, switchAgent } from "../agents";
import { ApprovalRegistry, conversationAccess, useScheduledPrompts, useSendPipeline } from "../assistant";
import { machine } from "../config";
import { useDeps } from "../env";
import { createConversationStore, useAgentConversations } from "../conversations";
import type { ApprovalDecision, ChatActivity, EngineStatus, McpToolInfo } from "../domain";
import { useHostEvent } from "../host";
import { AgentPicker, CommandPalette } from "../palette";
import { SettingsScreen, settingsSections, type SettingsSectionId } from "../settings";
import { ChatSidebar } from "../sidebar";
import { TermsScreen } from "../terms";
import { useAppEnv } from "./appEnv";
import { ConversationChat } from "./ConversationChat";
import { EmptyState } from "./EmptyState";
import { paletteCommands } from "./paletteCommands";
import { settleStoredConversations, settleUnfinished } from "./settleOnLeave";
import { CollapsedEngineFooter, CollapsedPaletteButton, EngineFooter, PaletteButton } from "./SidebarParts";
import { StatusLine } from "./StatusLine";
import { answeringText, engineSummary, engineTooltip } from "./texts";
import { useCurrent } from "../ui/useCurrent";
import { useElapsedSeconds } from "./useElapsedSeconds";
import { usePaletteShortcut } from "./usePaletteShortcut";
import { useRootData } from "./useRootData";
import { ScreenBoundary } from "../ui";
import "./app.css";

const stoppedEngine: EngineStatus = { state: "stopped" };
const ignore = () => {};

export function AppRoot() {
  const env = useAppEnv();
  const deps = useDeps();

  const [termsAccepted, setTermsAccepted] = useState<boolean | null>(null);
  const [engine, engineNow, setEngine] = useCurrent<EngineStatus>(stoppedEngine);
  // Read only by the send pipeline, never shown.
  const connectorToolsNow = useRef<McpToolInfo[]>([]);
  const [busy, setBusy] = useState(false);
  const [activity, activityNow, setActivity] = useCurrent<ChatActivity | null>(null);
  const elapsed = useElapsedSeconds(busy);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [section, setSection] = useState<SettingsSectionId>("assistant");
  const [sectionRequest, setSectionRequest] = useState(0);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [approvals] = useState(() => new ApprovalRegistry());
  const [allowedForConversation] = useState(() => new Set<string>());

  const [conversationStore] = useState(() => {
    const store = createConversationStore(deps.storage);
    // Before the chat reads them: answers an earlier page never finished.
    settleStoredConversations(store);
    return store;
  });

  const data = useRootData(env);
  const agent = activeAgent(data.agents);
  const conversations = useAgentConversations(agent?.id ?? null);
  const conversationsNow = useRef(conversations);
  conversationsNow.current = conversations;

  // Start-up: the terms, the connector tools, the shared records, then the events.
  useEffect(() => {
    let live = true;
    env.host.termsAccepted().then((accepted) => {
      if (live) setTermsAccepted(accepted);
    }, ignore);
    return () => {
      live = false;
    };
  }, [env]);

  const readConnectorTools = useCallback(() => {
    env.host.mcpListTools().then((tools) => {
      connectorToolsNow.current = tools;
    }, ignore);
  }, [env]);
  useEffect(() => {
    readConnectorTools();
  }, [readConnectorTools]);
  useHostEvent(env.host.onMcpChanged, readConnectorTools);

  const { reload } = data;
  useEffect(() => {
    reload();
  }, [reload]);

  useHostEvent(env.host.onEngineStatus, setEngine);

  const sendPrompt = useSendPipeline({
    state: () => ({
      engine: engineNow.current,
      accounts: data.accountsNow.current,
      policy: data.policyNow.current,
      agents: data.agentsNow.current,
      connectorTools: connectorToolsNow.current,
    }),
    conversation: conversationAccess(conversations, conversationStore, deps.now),
    host: env.host,
    deps,
    setBusy,
    activity: () => activityNow.current,
    setActivity,
    setSchedules: data.setSchedules,
    approvals,
    allowedForConversation,
  });
  useScheduledPrompts(env.host.onScheduleDue, sendPrompt);

  usePaletteShortcut(() => setPaletteOpen((open) => !open));

  useEffect(() => {
    allowedForConversation.clear();
  }, [allowedForConversation, conversations.activeId]);

  // Once the terms are accepted: the engine when it is stopped, and the two loops,
  // each once in the life of the page (effects may run twice in development).
  const started = useRef(false);
  useEffect(() => {
    if (termsAccepted !== true || started.current) return;
    started.current = true;
    env.host.engineStatus().then((status) => {
      setEngine(status);
      if (status.state === "stopped") env.host.startEngine().catch(ignore);
    }, ignore);
    const engineStatus = () => engineNow.current;
    env.startComputeNode(engineStatus);
    env.startTelegramBridge(engineStatus);
  }, [termsAccepted, env, setEngine, engineNow]);

  // Going away: nobody is left to answer an approval or finish an answer.
  useEffect(() => {
    const onLeave = () => {
      approvals.denyAll();
      const { getSnapshot, setMessages, flush } = conversationsNow.current;
      const settled = settleUnfinished(getSnapshot().messages);
      if (settled) setMessages(settled);
      flush();
    };
    window.addEventListener("pagehide", onLeave);
    return () => {
      window.removeEventListener("pagehide", onLeave);
      approvals.denyAll();
    };
  }, [approvals]);

  // What the user changed in the settings reaches the chat once they close.
  const wasOpen = useRef(false);
  useEffect(() => {
    if (wasOpen.current && !settingsOpen) reload();
    wasOpen.current = settingsOpen;
  }, [settingsOpen, reload]);

  const openSettings = useCallback((id: SettingsSectionId) => {
    setSection(id);
    setSectionRequest((n) => n + 1);
    setSettingsOpen(true);
  }, []);

  const { agentsNow, setAgents, settings, settingsNow, setSettings, refreshEligibility } = data;
  const setActiveAgent = useCallback(
    (id: string | null) => void switchAgent(env.agentStore, agentsNow.current, id, setAgents),
    [env, agentsNow, setAgents],
  );

  const toggleSharingPaused = useCallback(() => {
    const current = settingsNow.current;
    if (!current) return;
    const next = { ...current, paused: !current.paused };
    setSettings(next);
    env.host.setSettings(next).then(refreshEligibility, ignore);
  }, [env, settingsNow, setSettings, refreshEligibility]);

  const clearMemory = useCallback(() => {
    env.host.memoryWrite("").catch(ignore);
  }, [env]);

  const resolveApproval = useCallback(
    (stepId: string, decision: ApprovalDecision) => approvals.resolve(stepId, decision),
    [approvals],
  );

  const { startNew } = conversations;
  const commands = useMemo(
    () =>
      paletteCommands(data.agents, settings, settingsSections, {
        closeSettings: () => setSettingsOpen(false),
        startNew,
        setActiveAgent,
        openSettings,
        toggleSharingPaused,
        clearMemory,
      }),
    [data.agents, settings, startNew, setActiveAgent, openSettings, toggleSharingPaused, clearMemory],
  );

  if (termsAccepted === null) return null;
  if (!termsAccepted) {
    return (
      <ScreenBoundary title="The terms can’t be shown." actionLabel="Try again" onAction={ignore}>
        <TermsScreen
          onAccept={async () => {
            await env.host.acceptTerms();
            setTermsAccepted(true);
          }}
        />
      </ScreenBoundary>
    );
  }

  const ready = engine.state === "ready";
  const agentName = agent?.name ?? "Veska";
  const summary = engineSummary(engine, settings, data.eligibility);
  const tooltip = engineTooltip(engine, settings, data.eligibility);
  const openPalette = () => setPaletteOpen(true);
  const openSharing = () => openSettings("sharing");
  const send = (text: string) => void sendPrompt(text);

  return (
    <div className="vk-app">
      <ChatSidebar
        conversations={conversations.conversations}
        activeId={conversations.activeId}
        onSelect={conversations.select}
        onNew={conversations.startNew}
        onDelete={conversations.remove}
        context={ready ? (agent ? `${agent.name} · on your ${machine.noun}` : `Running on your ${machine.noun}`) : "Starting up"}
        emptyText={agent ? `No conversations with ${agent.name} yet.` : "No conversations yet."}
        header={<PaletteButton onOpen={openPalette} />}
        collapsedHeader={<CollapsedPaletteButton onOpen={openPalette} />}
        footer={<EngineFooter ready={ready} summary={summary} tooltip={tooltip} onOpen={openSharing} />}
        collapsedFooter={<CollapsedEngineFooter ready={ready} tooltip={tooltip} onOpen={openSharing} />}
      />
      <div className="vk-app-main">
        <header className="vk-app-header" data-veska-drag-region="">
          <div className="vk-app-header-space" data-veska-drag-region="" />
          <AgentPicker agents={data.agents} onSelect={setActiveAgent} onManage={() => openSettings("assistant")} />
          <button
            type="button"
            className="vk-app-settings-button vk-transition"
            onClick={() => (settingsOpen ? setSettingsOpen(false) : openSettings(section))}
          >
            {settingsOpen ? "Back to chat" : "Settings"}
          </button>
        </header>
        {settingsOpen ? (
          <ScreenBoundary
            title="These settings can’t be shown."
            actionLabel="Back to chat"
            onAction={() => setSettingsOpen(false)}
          >
            <SettingsScreen initialSection={section} sectionRequest={sectionRequest} shared={data.shared} />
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
                onSend={send}
                busy={busy}
                disabled={!ready}
                onApprove={resolveApproval}
                onDeny={(stepId) => resolveApproval(stepId, "deny")}
                status={
                  <StatusLine
                    activity={activity}
                    elapsedSeconds={elapsed}
                    engine={engine}
                    agentName={agentName}
                    answering={answeringText(data.accounts, data.policy)}
                    scheduleCount={data.schedules.length}
                    onChangeAgent={() => openSettings("assistant")}
                    onOpenSchedules={() => openSettings("memory")}
                  />
                }
                emptyState={<EmptyState disabled={!ready || busy} onPick={send} />}
              />
            </ScreenBoundary>
          </div>
        )}
      </div>
      {paletteOpen && (
        <ScreenBoundary title="The commands can’t be shown." actionLabel="Close" onAction={() => setPaletteOpen(false)}>
          <CommandPalette commands={commands} onClose={() => setPaletteOpen(false)} />
        </ScreenBoundary>
      )}
    </div>
  );
}
