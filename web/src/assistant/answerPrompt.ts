// One prompt's answer: the request set up once, the text as it streams, and
// the attempts that answer it.
import { activeAgent, filterToolsForAgent } from "../agents";
import { errorText, fallBackTo } from "../base";
import type { ChatMessage } from "../domain";
import { pageEnvironment, systemPrompts } from "../prompt";
import { makeRunToolStep } from "./approvals";
import type { AnswerWriter } from "./answerWriter";
import { memoryForHostedAccount } from "./hostedMemory";
import type { AnswerServices } from "./pipelineServices";
import { answerLocally, askHostedFirst, type AnswerRequest, type LocalEngine, type StreamedText } from "./providerAttempts";
import { splitThinking, ThinkingWatch } from "./thinking";
import { boundedToolExecutor } from "./toolResultBound";
import { builtInTools, connectorToolDefinitions, makeToolExecutor } from "./tools";

export const HISTORY_LENGTH = 12;

/** The answer a send that failed ends with. */
export function failureText(error: unknown): string {
  return `Something went wrong: ${errorText(error)}`;
}

/**
 * One prompt's answer: set up once, then asked of a connected account when the
 * classifier picks one, and of the local engine when it does not or fails.
 */
export async function answerPrompt(
  services: AnswerServices,
  answer: AnswerWriter,
  text: string,
  local: LocalEngine,
): Promise<void> {
  const { deps } = services;
  const prompt: ChatMessage = { id: deps.randomUUID(), role: "user", content: text };
  const earlier = answer.start(prompt);
  services.setActivity({ activity: "thinking" });

  try {
    const request = await prepareRequest(services, answer, [...earlier, prompt], text);
    const streamed = streamedText(services, answer);
    const localRequest = await askHostedFirst(services, answer, request, streamed);
    if (localRequest) await answerLocally(services, answer, localRequest, streamed.onText, local);
  } catch (err) {
    answer.patch({ pending: false, content: failureText(err) });
  }
}

/** The set-up: the history sent, the agent's tools and how they run, and the system texts. */
async function prepareRequest(
  services: AnswerServices,
  answer: AnswerWriter,
  conversation: readonly ChatMessage[],
  text: string,
): Promise<AnswerRequest> {
  const { deps } = services;
  const history = conversation
    .slice(-HISTORY_LENGTH)
    .map((m) => ({ role: m.role, content: m.content }));

  const state = services.state();
  const agent = activeAgent(state.agents);
  const tools = filterToolsForAgent(
    [...builtInTools, ...connectorToolDefinitions(state.connectorTools)],
    agent,
  );
  const environment = (services.promptEnvironment ?? pageEnvironment)(deps.now());
  const executor = makeToolExecutor(state.connectorTools, {
    host: services.host,
    signal: answer.endedSignal,
    now: deps.now,
    randomUUID: deps.randomUUID,
    page: { locale: environment.locale, timeZone: environment.timeZone },
  });
  const runToolStep = makeRunToolStep({
    executor: boundedToolExecutor(executor),
    steps: answer,
    setActivity: services.setActivity,
    approvals: services.approvals,
    allowedForConversation: services.allowedForConversation,
    now: deps.now,
    randomUUID: deps.randomUUID,
  });

  const memory = await services.host.memoryRead().catch(fallBackTo("", "an answer without the memory beats no answer"));
  const system = systemPrompts({ env: environment, agent, memory, hostedMemory: memoryForHostedAccount(memory) });
  return { text, history, state, tools, runToolStep, system };
}

function streamedText(services: AnswerServices, answer: AnswerWriter): StreamedText {
  const { deps } = services;
  // Text of every pass of one attempt is one text to the splitter. It is
  // split once per shown frame; each piece only checks whether the
  // reasoning closed and the answer began, at the moment it arrives.
  let received = "";
  let attemptStart = deps.now();
  let reasoningMs: number | undefined;
  let watch = new ThinkingWatch();
  const onText = (delta: string) => {
    received += delta;
    if (watch.add(delta) && reasoningMs === undefined) reasoningMs = deps.now() - attemptStart;
    answer.stream(() => {
      const split = splitThinking(received);
      return { content: split.answer, reasoning: split.reasoning || undefined, reasoningMs };
    });
    if (watch.answering && services.activity()?.activity === "thinking") {
      services.setActivity({ activity: "writing" });
    }
  };
  const restart = () => {
    received = "";
    watch = new ThinkingWatch();
    attemptStart = deps.now();
    reasoningMs = undefined;
  };
  return { onText, restart };
}
