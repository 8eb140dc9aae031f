// A preview of the screens with fixed records, for the browser checks and screenshots.
// Pick a scene with ?scene=terms|empty|steps|approval|streaming|endings|collapsed.
import { StrictMode, useState } from "react";
import { createRoot } from "react-dom/client";
import { PageServicesProvider } from "../../src/services";
import { realPageServices } from "../../src/realPageServices";
import type { ChatMessage, Conversation } from "../../src/domain";
import { ChatView } from "../../src/chat";
import { ChatSidebar } from "../../src/sidebar";
import { TermsScreen } from "../../src/terms";
import "../../src/ui";

const now = Date.UTC(2026, 11, 17, 9, 0);

function conversation(id: string, title: string, messages: ChatMessage[] = []): Conversation {
  return { id, title, createdAt: now, updatedAt: now, messages, agentId: null };
}

const answerWithSteps: ChatMessage[] = [
  { id: "u1", role: "user", content: "What's 17% of 4,320, and what time is it in Tokyo?" },
  {
    id: "a1",
    role: "assistant",
    content:
      "**17% of 4,320 is 734.4.** In Tokyo it is currently 18:00 on Thursday.\n\n| City | Time |\n|---|---|\n| Tokyo | 18:00 |\n| London | 09:00 |\n\nSee [the time zone list](https://www.iana.org/time-zones) for more.",
    reasoning: "The user asks two things: a percentage and a time.\nI should use the calculator and the clock.",
    reasoningMs: 2300,
    steps: [
      { id: "s1", name: "calculate", label: "4320 * 0.17", args: { expression: "4320 * 0.17" }, status: "done", result: "734.4", durationMs: 3 },
      { id: "s2", name: "get_datetime", label: "Asia/Tokyo", args: { timeZone: "Asia/Tokyo" }, status: "done", result: "2026-12-17 18:00", durationMs: 12 },
      { id: "s3", name: "files__read_file", label: "", args: { path: "/notes/tokyo.md" }, status: "failed", error: "ENOENT: no such file or directory\n    at open", durationMs: 1450 },
      { id: "s4", name: "remember", label: "Remember: prefers metric", args: { fact: "prefers metric" }, status: "denied", durationMs: 12_345 },
    ],
    route: { tier: "local", locationLabel: "your computer" },
  },
];

const approvalAndCode: ChatMessage[] = [
  { id: "u1", role: "user", content: "Show me a shell one-liner that counts lines in every .ts file." },
  {
    id: "a1",
    role: "assistant",
    content: "Here you go:\n\n```bash\nfind . -name '*.ts' | xargs wc -l\n```\n\nIt prints one line per file and a total. Inline `wc -l` counts newlines.",
    route: { tier: "provider", locationLabel: "your OpenAI account" },
  },
  { id: "u2", role: "user", content: "Save that to my notes folder." },
  {
    id: "a2",
    role: "assistant",
    content: "",
    pending: true,
    steps: [
      { id: "s1", name: "files__list_directory", label: "/notes", args: { path: "/notes" }, status: "running" },
      {
        id: "s2",
        name: "files__write_file",
        label: "Write /notes/count-lines.md",
        note: "Veska will write a file in a folder you connected.",
        args: { path: "/notes/count-lines.md", content: "find . -name '*.ts' | xargs wc -l" },
        status: "awaiting",
      },
    ],
  },
];

const streaming: ChatMessage[] = [
  { id: "u1", role: "user", content: "Name three rivers in France." },
  { id: "a1", role: "assistant", content: "Three of them:\n\n- the Loire\n- the Seine\n- the Rh", pending: true, reasoning: "Rivers…", steps: [] },
  { id: "u2", role: "user", content: "And one sentence about Paris?" },
  { id: "a2", role: "assistant", content: "Paris lies on the **Seine** and is", pending: true, reasoning: "Short answer." },
];

// Pending answers cut off at each kind of last block, and one finished answer (no caret).
const endings: ChatMessage[] = [
  ["paragraph", "Paris lies on the **Seine** and is"],
  ["list", "Three of them:\n\n- the Loire\n- the Seine"],
  ["code", "Run this:\n\n```bash\nfind . -name '*.ts'"],
  ["closed code", "Run this:\n\n```bash\nfind . -name '*.ts'\n```"],
  ["table", "| City | Time |\n|---|---|\n| Tokyo | 18:00 |"],
  ["rule", "First part.\n\n---"],
  ["empty", ""],
].flatMap(([ending, content]) => [
  { id: `u-${ending}`, role: "user" as const, content: ending },
  { id: `a-${ending}`, role: "assistant" as const, content, pending: true },
]);
endings.push(
  { id: "u-finished", role: "user", content: "finished" },
  { id: "a-finished", role: "assistant", content: "Done:\n\n```\nok\n```", route: { tier: "local", locationLabel: "your computer" } },
);

const recent = [conversation("c1", "Tokyo time and a percentage"), conversation("c2", "Shell one-liners"), conversation("c3", "")];

function Layout({ messages, activeId, status }: { messages: ChatMessage[]; activeId: string | null; status?: string }) {
  const [sent, setSent] = useState<ChatMessage[]>(messages);
  return (
    <div style={{ display: "flex", height: "100%", padding: 10, gap: 10 }}>
      <ChatSidebar
        conversations={recent}
        activeId={activeId}
        onSelect={() => {}}
        onNew={() => setSent([])}
        onDelete={() => {}}
        context="Running on your computer"
        footer={<div style={{ fontSize: 11, color: "#6b6b73", padding: "6px 10px" }}>Local engine ready</div>}
      />
      <div style={{ display: "flex", flexDirection: "column", flex: 1, minWidth: 0 }}>
        <div style={{ height: 50 }} />
        <div style={{ flex: 1, minHeight: 0, width: "100%", maxWidth: "48rem", margin: "0 auto", padding: "0 20px" }}>
          <ChatView
            messages={sent}
            onSend={(text) => setSent((list) => [...list, { id: String(list.length), role: "user", content: text }])}
            busy={false}
            disabled={false}
            status={status}
            onApprove={() => {}}
            onDeny={() => {}}
            emptyState={
              <div style={{ maxWidth: "28rem", margin: "64px auto 0", textAlign: "center" }}>
                <h1 style={{ fontSize: 22, fontWeight: 600 }}>Ask Veska anything</h1>
                <p style={{ fontSize: 14, color: "#9a9aa2" }}>Running on your computer. Every answer shows where it ran.</p>
              </div>
            }
          />
        </div>
      </div>
    </div>
  );
}

function Scene({ name }: { name: string }) {
  switch (name) {
    case "terms":
      return <TermsScreen onAccept={() => new Promise(() => {})} />;
    case "steps":
      return <Layout messages={answerWithSteps} activeId="c1" />;
    case "streaming":
      return <Layout messages={streaming} activeId="c1" />;
    case "endings":
      return <Layout messages={endings} activeId="c1" />;
    case "approval":
      return <Layout messages={approvalAndCode} activeId="c2" status="Waiting for your approval" />;
    default:
      return <Layout messages={[]} activeId={null} />;
  }
}

const scene = new URLSearchParams(location.search).get("scene") ?? "empty";
if (scene === "collapsed") localStorage.setItem("veska.sidebar.collapsed", "1");
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <PageServicesProvider services={realPageServices()}>
      <Scene name={scene} />
    </PageServicesProvider>
  </StrictMode>,
);
