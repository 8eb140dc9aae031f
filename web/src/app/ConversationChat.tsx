// The chat view over the open conversation. It alone follows the messages, and
// a streamed answer draws only its own message again each frame, leaving the
// rest of the window as it is.
import { ChatView, type ChatViewProps } from "../chat";
import { useConversationMessages, type AgentConversationsApi } from "../conversations";

export interface ConversationChatProps extends Omit<ChatViewProps, "messages"> {
  source: Pick<AgentConversationsApi, "subscribe" | "getSnapshot" | "subscribeMessage">;
}

export function ConversationChat({ source, ...props }: ConversationChatProps) {
  const messages = useConversationMessages(source);
  return <ChatView messages={messages} subscribeMessage={source.subscribeMessage} {...props} />;
}
