// One hosted attempt, as the chat and the Telegram bridge both make it: which
// connected account may answer, and asking it, giving up on one that falls silent.
import { eitherSignal } from "../base";
import type { Deps } from "../config";
import type { ProviderAccount, ProviderPolicy } from "../domain";
import type { ChatRequestMessage, FetchFn, ToolDefinition, ToolExecutor } from "./chatTypes";
import { chooseHostedAccount, type HostedChoice } from "./classifier";
import { streamAnthropicMessages, streamOpenAIChat } from "./hostedProviders";

/**
 * How long a hosted provider may send nothing at all, not even a header or a
 * keep-alive, before its answer is given up for the local engine. A reasoning
 * model may think for minutes, but its server keeps the connection alive
 * meanwhile; every byte that arrives starts the wait again.
 */
export const HOSTED_IDLE_LIMIT_MS = 90_000;

/** Whether connected accounts may answer: only an explicit false forbids it. */
export function policyAllowsProviderAccounts(policy: ProviderPolicy | null | undefined): boolean {
  return policy?.allowProviderAccounts !== false;
}

/** What decides whether a prompt goes to a connected account. */
export interface HostedQuestion {
  prompt: string;
  /** The history that would be sent; one sensitive user message keeps all of it here. */
  history: readonly { role: string; content: string }[];
  accounts: readonly ProviderAccount[];
  policy: ProviderPolicy | null;
}

/** The account that may answer, with its credential; null for a local answer. */
export function chooseHostedAttempt(question: HostedQuestion): HostedChoice | null {
  return chooseHostedAccount({
    prompt: question.prompt,
    userTexts: question.history.filter((m) => m.role === "user").map((m) => m.content),
    accounts: question.accounts,
    allowProviderAccounts: policyAllowsProviderAccounts(question.policy),
  });
}

export interface HostedAttemptServices {
  fetch: FetchFn;
  /** The timers the idle limit runs on. */
  clock: Pick<Deps, "setTimeout" | "clearTimeout">;
  /** Base addresses of the providers (default: the build's). */
  baseUrls?: { anthropic?: string; openai?: string };
}

/**
 * Asks the chosen account: Anthropic without tools, OpenAI with `tools` run
 * through `runTool`; each piece of answer text goes to `onText`. Fails when
 * the provider fails, breaks off, or sends nothing for `HOSTED_IDLE_LIMIT_MS`.
 */
export async function askHostedAccount(
  services: HostedAttemptServices,
  choice: HostedChoice,
  messages: readonly ChatRequestMessage[],
  tools: readonly ToolDefinition[],
  runTool: ToolExecutor,
  onText: (delta: string) => void,
): Promise<void> {
  const watch = new IdleWatch(services.clock, HOSTED_IDLE_LIMIT_MS);
  const fetch = watch.fetch(services.fetch);
  try {
    if (choice.account.provider === "anthropic") {
      await streamAnthropicMessages(choice.credential, messages, onText, { baseUrl: services.baseUrls?.anthropic, fetch });
      return;
    }
    for await (const event of streamOpenAIChat(choice.credential, messages, tools, runTool, {
      baseUrl: services.baseUrls?.openai,
      fetch,
    })) {
      if (event.type === "text") onText(event.delta);
      // The local engine can still give a whole answer.
      else if (event.type === "cut-off") throw new Error("the answer was cut off");
    }
  } catch (error) {
    // However the silence showed (an aborted read, a cut-off stream), it is what failed.
    throw watch.silence ?? error;
  }
}

/**
 * Ends a request that receives nothing for `limitMs`: the wait starts when the
 * request is sent and again with its headers and with each chunk of its body,
 * and stops when the body ends or its reader lets go. Between requests (while
 * a tool runs or waits for the user) nothing is timed.
 */
class IdleWatch {
  /** Set when a request was ended for its silence. */
  silence: Error | null = null;

  constructor(
    private readonly clock: Pick<Deps, "setTimeout" | "clearTimeout">,
    private readonly limitMs: number,
  ) {}

  fetch(inner: FetchFn): FetchFn {
    return async (input, init) => {
      const stop = new AbortController();
      const signal = init.signal ? eitherSignal(init.signal, stop.signal) : stop.signal;
      const timer = this.timer(stop);
      timer.restart();
      let response: Response;
      try {
        response = await inner(input, { ...init, signal });
      } catch (error) {
        timer.stop();
        throw error;
      }
      if (!response.body) {
        timer.stop();
        return response;
      }
      timer.restart();
      return new Response(watchedBody(response.body, timer), {
        status: response.status,
        statusText: response.statusText,
        headers: response.headers,
      });
    };
  }

  private timer(stop: AbortController): Timer {
    let id: ReturnType<Deps["setTimeout"]> | null = null;
    const clear = () => {
      if (id !== null) this.clock.clearTimeout(id);
      id = null;
    };
    return {
      restart: () => {
        clear();
        id = this.clock.setTimeout(() => {
          id = null;
          this.silence = new Error(`sent nothing for ${Math.round(this.limitMs / 1000)} s`);
          stop.abort(this.silence);
        }, this.limitMs);
      },
      stop: clear,
    };
  }
}

interface Timer {
  restart(): void;
  stop(): void;
}

/** The body as it arrives, each chunk starting the wait again. */
function watchedBody(body: ReadableStream<Uint8Array>, timer: Timer): ReadableStream<Uint8Array> {
  const reader = body.getReader();
  return new ReadableStream<Uint8Array>({
    async pull(controller) {
      let read: ReadableStreamReadResult<Uint8Array>;
      try {
        read = await reader.read();
      } catch (error) {
        timer.stop();
        throw error;
      }
      if (read.done) {
        timer.stop();
        controller.close();
        return;
      }
      timer.restart();
      controller.enqueue(read.value);
    },
    cancel(reason) {
      timer.stop();
      return reader.cancel(reason);
    },
  });
}
