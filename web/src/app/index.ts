export { AppRoot } from "./AppRoot";
export { activityText, answeringText, engineStatusText, engineSummary, engineTooltip, scheduleCountText } from "./texts";
export { paletteCommands, type PaletteOperations, type PaletteSection } from "./paletteCommands";
