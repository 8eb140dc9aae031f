export { ignoreFailure } from "./failures";
