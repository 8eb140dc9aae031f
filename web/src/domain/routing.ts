import type { Machine } from "../config";

export type PromptClass =
  | "sensitive"
  | "long-context"
  | "coding"
  | "reasoning"
  | "lightweight"
  | "general";

export type RouteTier = "local" | "provider";
export type LocationLabel = `your ${Machine["noun"]}` | "your Claude account" | "your OpenAI account";

/** Where an answer ran. */
export interface Route {
  tier: RouteTier;
  locationLabel: LocationLabel;
}

/** The secret of a connected account, held in memory for one request only. */
export interface ProviderCredential {
  kind: "api-key" | "subscription-token";
  value: string;
}

/** Of the device policy, the rule on connected accounts: only an explicit false keeps answers off them. */
export interface ProviderPolicy {
  allowProviderAccounts?: boolean;
}
