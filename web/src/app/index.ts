export { AppRoot } from "./AppRoot";
export { AppEnvProvider, appEnvFor, useAppEnv, type AppEnv } from "./appEnv";
export { PageEnvProvider, realPageEnv, type PageEnv } from "./pageEnv";
export { activityText, answeringText, engineStatusText, engineSummary, engineTooltip, scheduleCountText } from "./texts";
export { paletteCommands, type PaletteOperations, type PaletteSection } from "./paletteCommands";
