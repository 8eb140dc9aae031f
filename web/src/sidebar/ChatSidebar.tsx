import type { ReactNode } from "react";
import type { Conversation } from "../domain";
import { Icon, NavItem, SidebarShell, Wordmark } from "../ui";
import { useCollapsedFlag } from "./useCollapsedFlag";
import "./sidebar.css";

export interface ChatSidebarProps {
  conversations: Pick<Conversation, "id" | "title">[];
  activeId: string | null;
  onSelect: (id: string) => void;
  onNew: () => void;
  onDelete: (id: string) => void;
  header?: ReactNode;
  footer?: ReactNode;
  context?: string;
  emptyText?: string;
  collapsedHeader?: ReactNode;
  collapsedFooter?: ReactNode;
}

export function ChatSidebar({
  conversations,
  activeId,
  onSelect,
  onNew,
  onDelete,
  header,
  footer,
  context,
  emptyText = "No conversations yet.",
  collapsedHeader,
  collapsedFooter,
}: ChatSidebarProps) {
  const [collapsed, toggle] = useCollapsedFlag();
  const shownFooter = collapsed ? (collapsedFooter ?? footer) : footer;

  return (
    <SidebarShell
      brand={<Wordmark height={collapsed ? 18 : 26} />}
      context={context}
      footer={shownFooter}
      collapsed={collapsed}
      onToggleCollapse={toggle}
    >
      {collapsed ? collapsedHeader : header}
      <NavItem icon={<Icon name="plus" />} label="New chat" onClick={onNew} collapsed={collapsed} />
      {!collapsed && conversations.length > 0 && <div className="vk-sidebar-caption">Recent</div>}
      {conversations.map((conversation) => (
        <NavItem
          key={conversation.id}
          icon={<Icon name="chat" />}
          label={conversation.title || "Untitled"}
          title={conversation.title}
          active={conversation.id === activeId}
          onClick={() => onSelect(conversation.id)}
          collapsed={collapsed}
          trailing={
            collapsed ? undefined : (
              <button
                type="button"
                className="vk-sidebar-delete vk-transition"
                aria-label="Delete conversation"
                onClick={() => onDelete(conversation.id)}
              >
                ×
              </button>
            )
          }
        />
      ))}
      {!collapsed && conversations.length === 0 && <div className="vk-sidebar-empty">{emptyText}</div>}
    </SidebarShell>
  );
}
