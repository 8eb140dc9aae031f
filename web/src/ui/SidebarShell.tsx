import type { ReactNode } from "react";
import { ToggleChevron } from "./icons";

export interface SidebarShellProps {
  brand?: ReactNode;
  context?: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
  collapsed?: boolean;
  onToggleCollapse?: () => void;
}

export function SidebarShell({ brand, context, children, footer, collapsed = false, onToggleCollapse }: SidebarShellProps) {
  return (
    <aside className={collapsed ? "vk-shell is-collapsed" : "vk-shell"}>
      {brand != null && (
        <div className="vk-shell-brand">
          {brand}
          {onToggleCollapse && (
            <button
              type="button"
              className="vk-shell-toggle vk-transition"
              onClick={onToggleCollapse}
              aria-label={collapsed ? "Expand sidebar" : "Collapse sidebar"}
              title={collapsed ? "Expand" : "Collapse"}
            >
              <ToggleChevron direction={collapsed ? "right" : "left"} />
            </button>
          )}
        </div>
      )}
      {context != null && !collapsed && <div className="vk-shell-context vk-truncate">{context}</div>}
      <div className="vk-shell-body">{children}</div>
      {footer != null && <div className="vk-shell-footer">{footer}</div>}
    </aside>
  );
}
