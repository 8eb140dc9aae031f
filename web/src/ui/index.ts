import "./veska.css";

export { Icon, ToggleChevron, DisclosureChevron, iconNames, type IconName } from "./icons";
export { SidebarShell, type SidebarShellProps } from "./SidebarShell";
export { NavItem, type NavItemProps } from "./NavItem";
export { DeviceCard, type DeviceCardProps } from "./DeviceCard";
export { Wordmark } from "./Wordmark";
export { kitColors, sidebarWidth, wordmarkPath } from "./tokens";
export { ScreenBoundary, type ScreenBoundaryProps } from "./ScreenBoundary";
