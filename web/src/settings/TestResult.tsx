import type { McpTestResult } from "../domain";
import { useReveal } from "../ui";

/** The line a working test shows after "Works". */
export function workingTestText(tools: readonly string[]): string {
  const count = `${tools.length} tool${tools.length === 1 ? "" : "s"}`;
  return tools.length > 0 ? ` - ${count}: ${tools.join(", ")}` : ` - ${count}`;
}

export function TestResult({ result }: { result: McpTestResult }) {
  const worked = useReveal<HTMLParagraphElement>(result);
  const failed = useReveal<HTMLPreElement>(result);
  if (result.ok) {
    return (
      <p ref={worked} className="vk-set-test-ok">
        <span className="vk-set-test-works">Works</span>
        {workingTestText(result.tools)}
      </p>
    );
  }
  return <pre ref={failed} className="vk-set-test-failed">{result.error ?? "Didn't start."}</pre>;
}
