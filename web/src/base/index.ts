export { errorText } from "./errorText";
export { ignoreFailure } from "./failures";
