export { useChatSession, type ChatSession, type ChatSessionInputs } from "./useChatSession";
export { ChatSessionProvider, useChat } from "./ChatSessionProvider";
export { useConnectorTools } from "./useConnectorTools";
