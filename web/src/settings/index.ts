export { SettingsScreen } from "./SettingsScreen";
export type { SettingsScreenProps } from "./SettingsScreen";
export { isSettingsSectionId, settingsSections } from "./sections";
export type { SettingsSection, SettingsSectionId } from "./sections";
export type { SettingsServices } from "../services";
export type { SharedSettingsRecords } from "./useSettingsData";
