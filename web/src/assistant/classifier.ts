// Sorts a prompt into a class by fixed word and pattern tests, and decides
// whether a hosted account may answer it. Runs on the text alone.
import { machine, providerName } from "../config";
import type {
  LocationLabel,
  PromptClass,
  ProviderAccount,
  ProviderCredential,
  Route,
} from "../domain";

const SENSITIVE_PATTERNS: RegExp[] = [
  /\b(password|passphrase|api[_ -]?key|access token|bearer token|client secret|private key|ssh key|seed phrase|recovery phrase|mnemonic|two[- ]factor|one[- ]time (code|password)|otp code|2fa)\b/i,
  /\bsecrets?\b(?!\s+(to|of|behind|sauce|ingredient|weapon|santa))/i,
  /\b(ssn|social security|passport|driver'?s licen[cs]e|national insurance|ni number|nino|nhs number|medicare number|tax file number|national id)\b/i,
  /\b(iban|swift code|sort code|routing number|account number|bank account|bank details|bank statement|card number|credit card|debit card|cvv|cvc|pin number)\b/i,
  /\b(medical|diagnos(is|ed)|prescription|blood test|therapy notes|health record|mental health)\b/i,
  /\b(salary|payslip|pay stub|compensation package|p60|w-?2)\b/i,
  /\b(date of birth|dob|maiden name)\b/i,
  /\bd\.o\.b\.?/i,
  /\b(home|postal|billing|shipping|my) address\b/i,
  /\b(confidential|between us|between you and me|off the record|under nda|not for distribution)\b/i,
  /\b(don'?t|do not|never) (share|repeat|forward|tell anyone|post)\b/i,
  /\bkeep this (private|between|to yourself|secret)\b/i,
];

const CODE_PATTERNS: RegExp[] = [
  /```/,
  /\b(function|def|fn|func)\s+[A-Za-z_$][\w$]*\s*\(/,
  /\bclass\s+[A-Za-z_$][\w$]*\s*[:({<]/,
  /^\s*import\s+[^\n]{0,80}\bfrom\s+['"]/m,
  /^\s*from\s+[\w.]+\s+import\s+\w/m,
  /^\s*export\s+(default|const|function|class|\{)/m,
  /\b(import|require)\s*\(\s*['"]/,
  /#include\s*[<"]/,
  /=>\s*[{(]/,
  /\b(const|let|var)\s+[A-Za-z_$][\w$]*\s*=/,
  /\bselect\s+[\w*,.\s()`"']{1,100}\bfrom\s+[\w."`]+\s*(where|join|group by|order by|limit|;|$)/i,
  /\binsert\s+into\s+[\w."`]+\s*[(\s]/i,
  /\bdelete\s+from\s+[\w."`]+\s*(where|;|$)/i,
  /\bupdate\s+[\w."`]+\s+set\s+[\w."`]+\s*=/i,
  /\bcreate\s+(table|index|view)\b/i,
  /\b(inner|left|right|outer|cross)\s+join\b/i,
  /\btraceback \(most recent call last\)/i,
  /\b(typeerror|syntaxerror|referenceerror|nullpointerexception|segmentation fault|segfault|panicked at|unhandled exception|stack ?trace|exit code \d)\b/i,
  /\b[\w-]+\.(ts|tsx|js|jsx|py|rs|go|rb|java|kt|swift|cpp|cs|sql|sh|toml|ya?ml)\b/,
  /\b(npm|pnpm|yarn|pip|cargo|apt|docker|kubectl)\s+(install|add|run|build|test|get|compose)\b/i,
  /\bgit\s+(clone|commit|rebase|merge|push|pull|checkout|status|diff|stash|bisect)\b/i,
  /\bconsole\.log\b|\bprintf?\s*\(/,
  /\b(merge conflict|pull request|stack trace|null pointer|race condition|memory leak|type error)\b/i,
  /\b(regexp?|regular expression)\b/i,
];

const API_PATTERN =
  /\b(rest|restful|graphql|http|json|grpc|webhook|openapi)[- ]?api\b|\bapi\s+(endpoint|call|request|response|client|token|route|schema|spec|version|wrapper|integration|docs?|reference)\b|\bendpoints?\b/i;

const WORK_VERB_PATTERN =
  /\b(write|refactor|debug|fix|implement|optimi[sz]e|profile|compile|deploy|lint|patch|port|migrate|parse|seriali[sz]e|instrument|stub|mock|unit[- ]test|review|benchmark)\b/i;

const CODE_NOUN_PATTERN =
  /\b(code|codebase|snippet|function|method|variable|script|module|component|repo|repository|compiler|linter|stack trace|bug|regex|query|schema|migration|sdk|cli|dockerfile|kubernetes|typescript|javascript|python|rust|golang|c\+\+|sql|css|html|algorithm|data structure|test suite)\b/i;

const REASONING_PATTERN =
  /\b(prove|proof|derive|step[- ]by[- ]step|work through|calculate|optimi[sz]e|trade[- ]?offs?|pros and cons|first principles|root cause|counterexample|logic puzzle|which is better|justify|deduce|estimate how (many|much)|compare .{0,60}\b(vs\.?|versus|against)\b|why does|explain why)\b/i;

const REWRITE_PATTERN =
  /^(rewrite|rephrase|reword|shorten|condense|tighten|summari[sz]e|tl;?dr|translate|proofread|spell[- ]?check|fix (the )?(grammar|typos?|spelling)|correct the (grammar|spelling)|make this|tidy (this )?up|clean up|bullet[- ]point|title[- ]case|capitali[sz]e)\b/i;

const POLITE_PREFIX_PATTERN =
  /^(hi|hey|hello|ok|okay|please|pls|kindly|veska|could you|can you|would you|will you|i'?d like you to|i want you to|help me)\b[\s,:;.!-]*/i;

const LONG_CONTEXT_TOKENS = 6000;
const LIGHTWEIGHT_MAX_TOKENS = 200;
const MAX_POLITE_STRIPS = 4;

const TIERS: Record<PromptClass, number> = {
  sensitive: 1,
  "long-context": 4,
  coding: 3,
  reasoning: 3,
  lightweight: 1,
  general: 2,
};

/** Text length (UTF-16 code units) divided by 4, rounded up. */
export function estimateTokens(text: string): number {
  return Math.ceil(text.length / 4);
}

export function qualityTier(cls: PromptClass): number {
  return TIERS[cls];
}

export function isSensitive(text: string): boolean {
  return SENSITIVE_PATTERNS.some((re) => re.test(text));
}

export function stripPolitePrefix(text: string): string {
  let rest = text.trim();
  for (let i = 0; i < MAX_POLITE_STRIPS; i++) {
    const next = rest.replace(POLITE_PREFIX_PATTERN, "");
    if (next === rest) break;
    rest = next;
  }
  return rest;
}

export function classifyPrompt(text: string): PromptClass {
  if (isSensitive(text)) return "sensitive";
  const tokens = estimateTokens(text);
  if (tokens > LONG_CONTEXT_TOKENS) return "long-context";
  if (
    CODE_PATTERNS.some((re) => re.test(text)) ||
    API_PATTERN.test(text) ||
    (WORK_VERB_PATTERN.test(text) && CODE_NOUN_PATTERN.test(text))
  ) {
    return "coding";
  }
  if (REASONING_PATTERN.test(text)) return "reasoning";
  if (tokens < LIGHTWEIGHT_MAX_TOKENS && REWRITE_PATTERN.test(stripPolitePrefix(text))) {
    return "lightweight";
  }
  return "general";
}

export function credentialOf(account: ProviderAccount): ProviderCredential | null {
  const subscription = account.authType === "subscription-token";
  const value = subscription ? account.token : account.apiKey;
  if (!value) return null;
  return { kind: subscription ? "subscription-token" : "api-key", value };
}

/** The first Anthropic account with a credential, else the first OpenAI one. */
export function pickHostedAccount(accounts: readonly ProviderAccount[]): ProviderAccount | null {
  for (const provider of ["anthropic", "openai"]) {
    const found = accounts.find((a) => a.provider === provider && credentialOf(a) !== null);
    if (found) return found;
  }
  return null;
}

export const LOCAL_ROUTE: Route = { tier: "local", locationLabel: `your ${machine.noun}` };

/** The route of a completed hosted answer. */
export function providerRoute(provider: string): Route {
  return { tier: "provider", locationLabel: `your ${providerName(provider)} account` as LocationLabel };
}

export function routeTierLabel(route: Route): string {
  return route.tier === "local" ? "Local" : "Connected account";
}

/** How a route reads under its answer: "Local · your computer". */
export function routeLabel(route: Route): string {
  return `${routeTierLabel(route)} · ${route.locationLabel}`;
}

export interface HostedChoice {
  account: ProviderAccount;
  credential: ProviderCredential;
}

/**
 * The account that may answer a prompt, or null for a local answer.
 * `userTexts` are the user messages of the history that would be sent: one
 * sensitive message anywhere in it keeps the whole request on the device.
 */
export function chooseHostedAccount(options: {
  prompt: string;
  userTexts: readonly string[];
  accounts: readonly ProviderAccount[];
  allowProviderAccounts: boolean;
}): HostedChoice | null {
  if (!options.allowProviderAccounts) return null;
  const cls = classifyPrompt(options.prompt);
  if (cls === "sensitive" || qualityTier(cls) < 3) return null;
  if (options.userTexts.some(isSensitive)) return null;
  const account = pickHostedAccount(options.accounts);
  const credential = account && credentialOf(account);
  return account && credential ? { account, credential } : null;
}
