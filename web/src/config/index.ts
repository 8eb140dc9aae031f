export { defaultEndpoints, endpoints, resolveEndpoints } from "./endpoints";
export type { EndpointName, Endpoints } from "./endpoints";
export { realDeps } from "./deps";
export type { Deps, KeyValueStorage, TimerId, WebSocketFactory } from "./deps";
export { machine, machineFor } from "./machine";
export { providerName } from "./providers";
export type { Machine } from "./machine";
