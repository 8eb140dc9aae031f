import type { ReactNode } from "react";

export interface NavItemProps {
  icon: ReactNode;
  label: ReactNode;
  active?: boolean;
  onClick?: () => void;
  title?: string;
  trailing?: ReactNode;
  collapsed?: boolean;
}

export function NavItem({ icon, label, active = false, onClick, title, trailing, collapsed = false }: NavItemProps) {
  const textLabel = typeof label === "string" ? label : undefined;
  const classes = ["vk-nav-button", "vk-transition"];
  if (active) classes.push("is-active");
  if (collapsed) {
    classes.push("is-collapsed");
    return (
      <div className="vk-nav is-collapsed">
        <button type="button" className={classes.join(" ")} onClick={onClick} title={title ?? textLabel} aria-label={textLabel}>
          {icon}
        </button>
      </div>
    );
  }
  return (
    <div className="vk-nav">
      <button type="button" className={classes.join(" ")} onClick={onClick} title={title}>
        {icon}
        <span className="vk-nav-label vk-truncate">{label}</span>
      </button>
      {trailing != null && <div className="vk-nav-trailing">{trailing}</div>}
    </div>
  );
}
