// The root's part of the page environment.
export { useAppEnv, type AppEnv } from "../env";
