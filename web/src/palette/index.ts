export { AgentPicker, agentSubtitle, type AgentPickerProps } from "./AgentPicker";
export { CommandPalette, type CommandPaletteProps } from "./CommandPalette";
export { filterCommands, fuzzyScore, type PaletteCommand } from "./scorer";
