// Record types shared with the rest of the page. Stand-ins until the domain
// module lands; replaced by re-exports on merge.

export type PromptClass =
  | "sensitive"
  | "long-context"
  | "coding"
  | "reasoning"
  | "lightweight"
  | "general";

export interface ProviderAccount {
  provider: string;
  authType: string;
  apiKey?: string;
  token?: string;
  connectedAt: number;
}

export interface ProviderCredential {
  kind: "api-key" | "subscription-token";
  value: string;
}

export interface Route {
  tier: "local" | "provider";
  locationLabel: string;
}
