export * from "./agents";
