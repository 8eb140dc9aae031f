export { ChatSidebar, type ChatSidebarProps } from "./ChatSidebar";
export { collapsedKey } from "./useCollapsedFlag";
