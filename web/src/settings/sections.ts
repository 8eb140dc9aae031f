import type { IconName } from "../ui";

export type SettingsSectionId = "assistant" | "accounts" | "tools" | "channels" | "memory" | "sharing" | "org";

export interface SettingsSection {
  id: SettingsSectionId;
  label: string;
  icon: IconName;
}

/** The settings' sections in the order they are listed (also read by the palette and the root). */
export const settingsSections: readonly SettingsSection[] = Object.freeze([
  { id: "assistant", label: "Assistant", icon: "assistant" },
  { id: "accounts", label: "Accounts", icon: "accounts" },
  { id: "tools", label: "Tools", icon: "tools" },
  { id: "channels", label: "Channels", icon: "channels" },
  { id: "memory", label: "Memory & Schedules", icon: "memory" },
  { id: "sharing", label: "Sharing", icon: "sharing" },
  { id: "org", label: "Organisation", icon: "org" },
]);

export function isSettingsSectionId(value: unknown): value is SettingsSectionId {
  return settingsSections.some((s) => s.id === value);
}
