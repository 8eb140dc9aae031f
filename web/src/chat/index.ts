export { ChatView, type ChatViewProps } from "./ChatView";
export type { ComposerDraft } from "./Composer";
export { ToolStepRow } from "./ToolStepRow";
export { ApprovalCard } from "./ApprovalCard";
export { ReasoningDisclosure } from "./ReasoningDisclosure";
export { CodeBlock } from "./CodeBlock";
export { RouteBadge, routeText } from "./RouteBadge";
export { Markdown } from "./Markdown";
export { firstLine, formatDuration, prettyArgs, summarizeArgs, toolDisplayName } from "./format";
