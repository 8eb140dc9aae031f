// A page for the browser tests of the bridge: it reads the engine status through
// the host commands, follows "engine-status", and shows a rejected call's text.
import { endpoints } from "../../src/config";
import { realPageServices } from "../../src/realPageServices";

const { host } = realPageServices().app;

const show = (id: string, text: string) => {
  document.getElementById(id)!.textContent = text;
};

let seen = 0;
const unsubscribe = await host.onEngineStatus((status) => {
  seen += 1;
  show("events", String(seen));
  show("engine", status.state);
});

show("engine", (await host.engineStatus()).state);

host.memoryRead().then(
  (text) => show("memory", `read: ${text}`),
  (error: unknown) => show("memory", `rejected: ${String(error)} (${typeof error})`),
);

// The test build points outside services at the harness's fakes.
fetch(`${endpoints.telegram}/botTOKEN/getMe`).then(
  async (reply) => show("telegram", `${endpoints.telegram} said ${reply.status} ${await reply.text()}`),
  (error: unknown) => show("telegram", `failed: ${String(error)}`),
);

document.getElementById("unsubscribe")!.addEventListener("click", async () => {
  await unsubscribe();
  show("events", `${seen} (stopped)`);
});
