export * from "./connectors";
