export { PageServicesProvider, pageServicesFor, useAppServices, useDeps, useSettingsServices } from "./pageServices";
export type { AppServices, PageServices, SettingsServices, BackgroundLoops } from "./pageServices";
