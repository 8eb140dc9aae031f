// How the page names the hosted providers. The settings, the route under an
// answer and the status line all take the name from here, so the user reads one
// name for one account.

const NAMES: Readonly<Record<string, string>> = { anthropic: "Claude", openai: "OpenAI" };

/** "Claude" for an Anthropic account, "OpenAI" for an OpenAI one; any other id as it is. */
export function providerName(provider: string): string {
  return NAMES[provider] ?? provider;
}
