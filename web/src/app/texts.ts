// The root's texts about the engine, the running send and where answers go; the
// chat's status line and the sidebar's footer show them.
import { pickHostedAccount, policyAllowsProviderAccounts } from "../assistant";
import { toolDisplayName } from "../chat";
import { machine, providerName } from "../config";
import type { AccountFailure, ChatActivity, ContributionSettings, EngineStatus, ProviderAccount, ProviderPolicy } from "../domain";
import { contributionStatus, type Eligibility } from "../network";

/** The engine's state in words; null when it is ready. */
export function engineStatusText(status: EngineStatus): string | null {
  switch (status.state) {
    case "downloading":
      return `Downloading model… ${status.detail ?? ""}`;
    case "starting":
      // What holds the start up (a slow model, another window's engine) goes under it.
      return status.detail ? `Starting local engine…\n${status.detail}` : "Starting local engine…";
    case "error":
      return `Engine error: ${status.detail ?? "unknown"}`;
    case "stopped":
      return "Engine stopped.";
    default:
      return null;
  }
}

/** The line under the sidebar's brand: where answers run, or what keeps them from running. */
export function sidebarContext(status: EngineStatus, agentName: string | null): string {
  if (status.state === "ready") {
    return agentName !== null ? `${agentName} · on your ${machine.noun}` : `Running on your ${machine.noun}`;
  }
  return status.state === "error" ? "Engine error" : "Starting up";
}

export function engineSummary(
  status: EngineStatus,
  settings: ContributionSettings | null,
  eligibility: Eligibility | null,
): string {
  if (status.state !== "ready") return engineStatusText(status) ?? "Local engine";
  const contribution = contributionStatus(settings, eligibility);
  return contribution.contributing ? "Local engine ready" : `Local engine ready · ${contribution.short}`;
}

export function engineTooltip(
  status: EngineStatus,
  settings: ContributionSettings | null,
  eligibility: Eligibility | null,
): string {
  return `${engineSummary(status, settings, eligibility)} - ${contributionStatus(settings, eligibility).sentence}`;
}

export interface ActivityText {
  text: string;
  /** "12s", shown after the text; null when not shown. */
  seconds: string | null;
  pulsing: boolean;
}

export function activityText(activity: ChatActivity, elapsedSeconds: number): ActivityText {
  const waiting = activity.activity === "approval";
  let text: string;
  switch (activity.activity) {
    case "approval":
      text = "Waiting for your approval";
      break;
    case "tool":
      text = `Running ${activity.detail ? toolDisplayName(activity.detail) : "a tool"}…`;
      break;
    case "writing":
      text = "Writing…";
      break;
    default:
      text = "Thinking…";
  }
  return { text, seconds: !waiting && elapsedSeconds >= 1 ? `${elapsedSeconds}s` : null, pulsing: !waiting };
}

/** The way to a tool call waiting for approval in the conversation titled `title`. */
export function approvalElsewhereText(title: string): string {
  return title ? `Approval waiting in “${title}”` : "Approval waiting in another conversation";
}

/**
 * Where answers go: this machine, and the hosted account hard prompts would use,
 * or that this account failed the last time it was tried.
 */
export function answeringText(
  accounts: readonly ProviderAccount[],
  policy: ProviderPolicy | null,
  failure: AccountFailure | null = null,
): string {
  const account = policyAllowsProviderAccounts(policy) ? pickHostedAccount(accounts) : null;
  if (!account) return `answering on this ${machine.noun}`;
  const name = providerName(account.provider);
  // A reconnected account is another account: its predecessor's failure is not its own.
  if (failure && failure.provider === account.provider && failure.connectedAt === account.connectedAt) {
    return `answering on this ${machine.noun}; your ${name} account failed last time (${failure.error})`;
  }
  return `answering on this ${machine.noun}, hard tasks via your ${name} account`;
}

export function scheduleCountText(count: number): string {
  return `${count} scheduled task${count === 1 ? "" : "s"}`;
}

/** What the chat says when conversations were removed from a full storage. */
export function removedConversationsText(count: number): string {
  return `Removed ${count} older conversation${count === 1 ? "" : "s"} to make room.`;
}

/** What the chat says when the open conversation does not fit in storage at all. */
export const DISK_FULL_TEXT =
  "The disk is full: conversations can’t be kept right now. Free some space on it to keep them.";
export const UNSAVED_CONVERSATION_TEXT = "Storage is full: this conversation can’t be saved. Delete older conversations to make room.";
