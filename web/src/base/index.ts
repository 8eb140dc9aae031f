export { eitherSignal } from "./eitherSignal";
export { errorText } from "./errorText";
export { fallBackTo, ignoreFailure } from "./failures.mjs";
