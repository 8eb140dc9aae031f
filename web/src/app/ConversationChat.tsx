// The chat view over the open conversation. It alone follows the messages, and
// a streamed answer draws only its own message again each frame, leaving the
// rest of the window as it is.
import { ChatView } from "../chat";
import { useConversationMessages } from "../conversations";
import { useChat } from "../session";
import { EmptyState } from "./EmptyState";
import { useRoot } from "./RootProvider";
import { StatusLine } from "./StatusLine";
import { StorageNoticeLine } from "./StorageNoticeLine";
import { answeringText } from "./texts";

export function ConversationChat() {
  const chat = useChat();
  const { engine } = useRoot();
  const messages = useConversationMessages(chat.conversations);
  const ready = engine.state === "ready";
  return (
    <ChatView
      messages={messages}
      subscribeMessage={chat.conversations.subscribeMessage}
      subscribeMessages={chat.conversations.subscribeMessages}
      onSend={chat.send}
      onStop={chat.stop}
      busy={chat.busy}
      disabled={!ready}
      onApprove={chat.approve}
      onDeny={chat.deny}
      status={<ChatStatus />}
      emptyState={<EmptyState disabled={!ready || chat.busy} engineFailed={engine.state === "error"} onPick={chat.send} />}
      draft={chat.draft}
    />
  );
}

/** Above the composer: what storage could not keep, then the status line. */
function ChatStatus() {
  const chat = useChat();
  const { engine, restartEngine, agent, records, screens } = useRoot();
  const { conversations, approvalElsewhere: waiting } = chat;
  return (
    <>
      <StorageNoticeLine
        notice={conversations.notice}
        diskFull={chat.dataSpaceLow}
        onDismiss={conversations.dismissNotice}
      />
      <StatusLine
        activity={chat.activity}
        elapsedSeconds={chat.elapsed}
        engine={engine}
        agentName={agent?.name ?? "Veska"}
        answering={answeringText(records.accounts, records.policy, chat.accountFailure)}
        scheduleCount={records.schedules.length}
        onChangeAgent={() => screens.openSettings("assistant")}
        onOpenSchedules={() => screens.openSettings("memory")}
        onRestartEngine={restartEngine}
        approvalElsewhere={
          waiting && {
            title: waiting.title,
            onShow: () => {
              // Its conversation may belong to another agent: that agent's chat is where it waits.
              if (waiting.agentId !== (agent?.id ?? null)) records.setActiveAgent(waiting.agentId);
              conversations.select(waiting.conversationId);
            },
          }
        }
      />
    </>
  );
}
