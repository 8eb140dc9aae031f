export * from "./systemPrompt";
