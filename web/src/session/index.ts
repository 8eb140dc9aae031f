export { useChatSession, type ChatSession, type ChatSessionInputs } from "./useChatSession";
export { useConnectorTools } from "./useConnectorTools";
