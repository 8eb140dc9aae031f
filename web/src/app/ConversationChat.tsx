// The chat view over the open conversation. It alone follows the messages, so a
// streamed answer draws the chat again each frame and leaves the rest of the
// window as it is.
import { ChatView, type ChatViewProps } from "../chat";
import { useConversationMessages, type AgentConversationsApi } from "../conversations";

export interface ConversationChatProps extends Omit<ChatViewProps, "messages"> {
  source: Pick<AgentConversationsApi, "subscribe" | "getSnapshot">;
}

export function ConversationChat({ source, ...props }: ConversationChatProps) {
  const messages = useConversationMessages(source);
  return <ChatView messages={messages} {...props} />;
}
