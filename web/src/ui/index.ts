import "./veska.css";
import "./controls.css";

export { Icon, ToggleChevron, DisclosureChevron, iconNames, type IconName } from "./icons";
export { SidebarShell, type SidebarShellProps } from "./SidebarShell";
export { NavItem, type NavItemProps } from "./NavItem";
export { DeviceCard, type DeviceCardProps } from "./DeviceCard";
export { Wordmark } from "./Wordmark";
export { wordmarkPath } from "./tokens";
export { ScreenBoundary, type ScreenBoundaryProps } from "./ScreenBoundary";
export { SectionFrame, Card } from "./SectionFrame";
export { PrimaryButton, SecondaryButton, type ButtonProps } from "./buttons";
export { TextInput, TextArea, Hint, FieldLabel } from "./fields";
export { SwitchRow } from "./SwitchRow";
export { SliderRow } from "./SliderRow";
export { SegmentedChoice } from "./SegmentedChoice";
export { useReveal } from "./useReveal";
