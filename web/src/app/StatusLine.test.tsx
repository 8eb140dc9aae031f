import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { EngineStatus } from "../domain";
import { StatusLine } from "./StatusLine";

afterEach(cleanup);

function shownLines(engine: EngineStatus): string[] {
  render(
    <StatusLine
      activity={null}
      elapsedSeconds={0}
      engine={engine}
      agentName="Veska"
      answering="answering on this computer"
      scheduleCount={0}
      onChangeAgent={() => {}}
      onOpenSchedules={() => {}}
      onRestartEngine={() => {}}
    />,
  );
  return [...document.querySelectorAll(".vk-status-main .vk-status-text-line")].map((line) => line.textContent ?? "");
}

describe("StatusLine", () => {
  it.each<[string, EngineStatus, string[]]>([
    [
      "an error quoting the server",
      {
        state: "error",
        detail: "llama-server could not load the model. It said:\nllama_model_load: error loading model: bad\n(full log: /d/engine.log)",
      },
      ["Engine error: llama-server could not load the model. It said:", "llama_model_load: error loading model: bad", "(full log: /d/engine.log)"],
    ],
    ["a one-line error", { state: "error", detail: "port 8317 is in use by another program" }, ["Engine error: port 8317 is in use by another program"]],
    ["starting", { state: "starting" }, ["Starting local engine…"]],
  ])("shows the engine's text a line for each of its lines: %s", (_, engine, lines) => {
    expect(shownLines(engine)).toEqual(lines);
  });
});
