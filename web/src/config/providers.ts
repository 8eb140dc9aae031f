// How the chat names a hosted account: the route under an answer, the line
// under an answer that fell back and the status line all take it from here.
// The settings list the providers by their company names.

const NAMES: Readonly<Record<string, string>> = { anthropic: "Claude", openai: "OpenAI" };

/** "Claude" for an Anthropic account, "OpenAI" for an OpenAI one; any other id as it is. */
export function providerName(provider: string): string {
  return NAMES[provider] ?? provider;
}
