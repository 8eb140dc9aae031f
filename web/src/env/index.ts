export { PageEnvProvider, pageEnvFor, useAppEnv, useDeps, useSettingsEnv } from "./pageEnv";
export type { AppEnv, PageEnv, SettingsEnv, Starters } from "./pageEnv";
