export { PageEnvProvider, pageEnvFor, useAppEnv, useDeps, useSettingsEnv } from "./pageEnv";
export type { AppEnv, PageEnv, SettingsEnv, BackgroundLoops } from "./pageEnv";
