// @vitest-environment node
// The page's control-plane requests (organisation, policy, eligibility, templates)
// against a loopback control plane that checks every signature with the device's key.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fakeDeps, type FakeDeps } from "../testing/fakeDeps";
import type { ControlPlaneServices } from "./controlPlane";
import { contributionStatus, fetchEligibility } from "./eligibility/eligibility";
import { fetchDevicePolicy, joinOrganisation, policySummaryLines } from "./org/org";
import { installTemplate, listTemplates, publishTemplate, templateForAgent } from "./templates/templates";
import { makeDeviceKey } from "../testing/deviceKey";
import { startFakeControlPlane, type FakeControlPlane } from "../testing/fakeControlPlane";
import { makeNetworkHost, openSettings, type NetworkHost } from "../testing/networkHost";

let cp: FakeControlPlane;
let fake: NetworkHost;
let deps: FakeDeps;
let services: ControlPlaneServices & { orgStore: NetworkHost["orgStore"] };

beforeEach(async () => {
  const key = makeDeviceKey();
  cp = await startFakeControlPlane(key.publicKey);
  fake = makeNetworkHost(key, { controlPlaneUrl: cp.url });
  deps = fakeDeps({ fetch: (input, init) => globalThis.fetch(input, init) });
  services = { host: fake.host, deps, orgStore: fake.orgStore };
});

afterEach(async () => {
  await cp.close();
});

async function rejection(p: Promise<unknown>): Promise<string> {
  try {
    await p;
  } catch (err) {
    return err instanceof Error ? err.message : String(err);
  }
  throw new Error("expected a failure");
}

describe("joining an organisation", () => {
  it("signs the trimmed code, sends the body in order and stores the organisation", async () => {
    cp.on("POST /v1/orgs/join", () => ({ body: { orgId: "org-7" } }));
    const org = await joinOrganisation("  JOIN-42 \n", services);

    expect(org).toEqual({ orgId: "org-7", joinCode: "JOIN-42" });
    expect(fake.state.org).toEqual(org);
    const [req] = cp.requests;
    expect(req.signatureValid).toBe(true);
    expect(req.headers["content-type"]).toBe("application/json");
    expect(req.body).toBe(
      `{"deviceId":"dev-1","joinCode":"JOIN-42","timestamp":${deps.clock.time},"signature":"${JSON.parse(req.body).signature}"}`,
    );
    expect(fake.shell.commands().find((c) => c.cmd === "sign_message")?.args).toEqual({
      message: `veska-org-join|dev-1|${deps.clock.time}|JOIN-42`,
    });
  });

  it("rejoining sends a new signed join with a new timestamp", async () => {
    cp.on("POST /v1/orgs/join", () => ({ body: { orgId: "org-7" } }));
    await joinOrganisation("C", services);
    deps.clock.advance(1500);
    await joinOrganisation("C", services);
    const [a, b] = cp.requests.map((r) => JSON.parse(r.body) as { timestamp: number; signature: string });
    expect(b.timestamp - a.timestamp).toBe(1500);
    expect(b.signature).not.toBe(a.signature);
    expect(cp.requests.every((r) => r.signatureValid)).toBe(true);
  });

  it.each([
    ["a blank code", "   ", () => {}, "enter a join code"],
    ["an unregistered device", "C", () => (fake.state.deviceInfo = { deviceId: "unregistered", registered: false }), "this device isn't registered yet"],
    ["a refused join", "C", () => cp.on("POST /v1/orgs/join", () => ({ status: 403, body: {} })), "join failed: 403"],
    ["a join without an organisation id", "C", () => cp.on("POST /v1/orgs/join", () => ({ body: { orgId: "" } })), "join failed: no org returned"],
    ["a store failure", "C", () => {
      cp.on("POST /v1/orgs/join", () => ({ body: { orgId: "org-1" } }));
      fake.fail("org_set", "Permission denied (os error 13)");
    }, "Permission denied (os error 13)"],
  ])("%s fails with its text", async (_name, code, arrange, text) => {
    arrange();
    expect(await rejection(joinOrganisation(code, services))).toBe(text);
    if (text === "enter a join code" || text.startsWith("this device")) expect(cp.requests).toEqual([]);
  });
});

describe("device policy", () => {
  it("asks for the percent-encoded device id without a signature", async () => {
    fake.state.deviceInfo = { deviceId: "dev 1/ä", registered: true };
    cp.on("GET /v1/devices/dev%201%2F%C3%A4/policy", () => ({ body: { policy: { regionPin: "eu" } } }));
    expect(await fetchDevicePolicy(services)).toEqual({ regionPin: "eu" });
    expect(cp.requests[0].path).toBe("/v1/devices/dev%201%2F%C3%A4/policy");
    expect(cp.requests[0].query).toEqual([]);
  });

  it.each([
    [{ policy: null }, null],
    [{}, null],
    [{ policy: { allowProviderAccounts: false } }, { allowProviderAccounts: false }],
    [
      { policy: { allowPublicMesh: "yes", allowProviderAccounts: 0, modelAllowlist: ["a", 1, null, "b"], regionPin: { eu: 1 }, maxQualityTier: [3], extra: 1 } },
      { modelAllowlist: ["a", "b"] },
    ],
    [{ policy: { modelAllowlist: "a", regionPin: null, maxQualityTier: "high" } }, { regionPin: null, maxQualityTier: "high" }],
  ])("a reply %j yields %j", async (body, expected) => {
    cp.on("GET /v1/devices/dev-1/policy", () => ({ body }));
    expect(await fetchDevicePolicy(services)).toEqual(expected);
  });

  it("is none without a request for an unregistered device, and a refusal names the status", async () => {
    fake.state.deviceInfo = { deviceId: "unregistered", registered: false };
    expect(await fetchDevicePolicy(services)).toBeNull();
    expect(cp.requests).toEqual([]);
    fake.state.deviceInfo = { deviceId: "dev-1", registered: true };
    cp.on("GET /v1/devices/dev-1/policy", () => ({ status: 502, body: {} }));
    expect(await rejection(fetchDevicePolicy(services))).toBe("policy service 502");
  });

  it.each([
    [{}, ["Public mesh: off", "Provider accounts: blocked", "Models: any", "Region: any", "Max quality tier: any"]],
    [
      { allowPublicMesh: true, allowProviderAccounts: true, modelAllowlist: ["qwen3-4b-q4", "qwen3-8b-q4"], regionPin: "eu-west", maxQualityTier: 3 },
      ["Public mesh: on", "Provider accounts: allowed", "Models: qwen3-4b-q4, qwen3-8b-q4", "Region: eu-west", "Max quality tier: 3"],
    ],
    [
      { allowPublicMesh: false, allowProviderAccounts: false, modelAllowlist: [], regionPin: null, maxQualityTier: "high" },
      ["Public mesh: off", "Provider accounts: blocked", "Models: any", "Region: any", "Max quality tier: high"],
    ],
  ])("summary of %j", (policy, lines) => {
    expect(policySummaryLines(policy)).toEqual(lines);
  });
});

describe("eligibility", () => {
  it("sends a signed form query in order and copies the reply", async () => {
    fake.state.deviceInfo = { deviceId: "dev+1 x", registered: true };
    cp.on("GET /v1/me/eligibility", () => ({ body: { eligible: false, reason: "not yet", devices: 2, extra: 1 } }));
    expect(await fetchEligibility(services)).toEqual({ eligible: false, reason: "not yet", devices: 2 });
    const [req] = cp.requests;
    expect(req.signatureValid).toBe(true);
    expect(req.query.map(([k]) => k)).toEqual(["deviceId", "timestamp", "signature"]);
    expect(req.query[1][1]).toBe(String(deps.clock.time));
    expect(req.rawUrl.startsWith(`/v1/me/eligibility?deviceId=dev%2B1+x&timestamp=${deps.clock.time}&signature=`)).toBe(true);
  });

  it.each([
    ["a refused request", { status: 500, body: { eligible: true } }],
    ["a text in place of the boolean", { body: { eligible: "yes" } }],
    ["a reply that is no object", { body: [true] }],
  ])("%s gives none", async (_name, reply) => {
    cp.on("GET /v1/me/eligibility", () => reply);
    expect(await fetchEligibility(services)).toBeNull();
  });

  it.each([
    [{ eligible: true, reason: { note: 1 }, devices: "several" }, { eligible: true }],
    [{ eligible: false, reason: 7, devices: 2.5 }, { eligible: false }],
    [{ eligible: true, devices: -1 }, { eligible: true }],
    [{ eligible: true, devices: [null, { shareCompute: true }, "x"] }, { eligible: true, devices: [{ shareCompute: true }] }],
  ])("members of %j that do not fit are dropped", async (body, expected) => {
    cp.on("GET /v1/me/eligibility", () => ({ body }));
    expect(await fetchEligibility(services)).toEqual(expected);
  });

  it("an unregistered device, or a failing device command, gives none without a request", async () => {
    fake.state.deviceInfo = { deviceId: "unregistered", registered: false };
    expect(await fetchEligibility(services)).toBeNull();
    fake.fail("get_device_info", "broken");
    expect(await fetchEligibility(services)).toBeNull();
    expect(cp.requests).toEqual([]);
  });

  it("feeds the status: eligible elsewhere while not sharing here", async () => {
    cp.on("GET /v1/me/eligibility", () => ({ body: { eligible: true, reason: "laptop shares", devices: [] } }));
    const status = contributionStatus({ ...openSettings, shareCompute: false }, await fetchEligibility(services));
    expect(status).toMatchObject({ contributing: true, short: "contributing on another device", serverNote: "laptop shares" });
  });
});

describe("templates", () => {
  const agent = { id: "a1", name: "Chef", persona: "Cooks.", enabledTools: null, createdAt: 1 };

  it("lists with the percent-encoded device id, or without it when unregistered", async () => {
    fake.state.deviceInfo = { deviceId: "d&1", registered: true };
    cp.on("GET /v1/templates", () => ({ body: { templates: [{ id: "t1", name: "Chef" }] } }));
    expect(await listTemplates(services)).toEqual([{ id: "t1", name: "Chef" }]);
    fake.state.deviceInfo = { deviceId: "unregistered", registered: false };
    cp.on("GET /v1/templates", () => ({ body: {} }));
    expect(await listTemplates(services)).toEqual([]);
    expect(cp.requests.map((r) => r.query)).toEqual([[["deviceId", "d&1"]], []]);
    expect(cp.requests.every((r) => r.signatureValid === undefined)).toBe(true);
  });

  it("drops listed entries that are no template and members that do not fit", async () => {
    cp.on("GET /v1/templates", () => ({
      body: {
        templates: [
          null,
          "Chef",
          { id: "t0", name: 5, persona: "p" },
          { id: 9, name: "Coach", description: { x: 1 }, persona: ["p"], installs: "many", tools: "all", schedules: "daily" },
          { id: "t2", name: "Planner", description: "Plans", persona: "Plans.", installs: 3.5, tools: ["calculate", 7], schedules: [null, { prompt: "p", everyMinutes: 5 }] },
          { id: "t3", name: "Any", installs: 4, tools: null },
        ],
      },
    }));
    expect(await listTemplates(services)).toEqual([
      { name: "Coach" },
      { id: "t2", name: "Planner", description: "Plans", persona: "Plans.", tools: ["calculate"], schedules: [{ prompt: "p", everyMinutes: 5 }] },
      { id: "t3", name: "Any", installs: 4, tools: null },
    ]);
  });

  it("publishes the exact signed body", async () => {
    cp.on("POST /v1/templates", () => ({ body: { id: "t9" } }));
    await publishTemplate(templateForAgent(agent, "  ", false), services);
    await publishTemplate(templateForAgent({ ...agent, enabledTools: ["calculate"] }, " Recipes ", true), services);
    const [first, second] = cp.requests;
    expect(first.signatureValid && second.signatureValid).toBe(true);
    expect(first.headers["content-type"]).toBe("application/json");
    const sig = (r: typeof first) => (JSON.parse(r.body) as { signature: string }).signature;
    const t = deps.clock.time;
    expect(first.body).toBe(
      `{"deviceId":"dev-1","timestamp":${t},"signature":"${sig(first)}","template":{"name":"Chef","description":"Chef","persona":"Cooks.","tools":null,"schedules":[]}}`,
    );
    expect(second.body).toBe(
      `{"deviceId":"dev-1","timestamp":${t},"signature":"${sig(second)}","template":{"name":"Chef","description":"Recipes","persona":"Cooks.","tools":["calculate"],"schedules":[],"orgOnly":true}}`,
    );
  });

  it.each([
    ["listing refused", () => listTemplates(services), () => cp.on("GET /v1/templates", () => ({ status: 503 })), "template service 503"],
    ["publishing refused", () => publishTemplate(templateForAgent(agent, "", false), services), () => cp.on("POST /v1/templates", () => ({ status: 409, body: {} })), "template service 409"],
    ["publishing unregistered", () => publishTemplate(templateForAgent(agent, "", false), services), () => (fake.state.deviceInfo = { deviceId: "unregistered", registered: false }), "this device isn't registered yet"],
  ])("%s fails with its text", async (_name, act, arrange, text) => {
    arrange();
    expect(await rejection(act())).toBe(text);
  });

  it("installs a listed template through the host with the exact bodies", async () => {
    cp.on("GET /v1/templates", () => ({
      body: { templates: [{ id: "t1", name: "Coach", description: "d", persona: "Motivates.", tools: ["calculate"], schedules: [{ prompt: "stretch", everyMinutes: 60 }, { prompt: "", atMs: 5 }] }] },
    }));
    fake.state.agents = { agents: [], activeId: "other" };
    const [listed] = await listTemplates(services);
    await installTemplate(listed, { agentStore: fake.agentStore, host: fake.host, deps });
    const writes = fake.shell.commands().filter((c) => c.cmd === "agents_save" || c.cmd === "schedules_add");
    expect(JSON.stringify(writes)).toBe(
      JSON.stringify([
        { cmd: "agents_save", args: { payload: { agents: [{ id: "00000000-0000-4000-8000-000000000001", name: "Coach", persona: "Motivates.", enabledTools: ["calculate"], createdAt: deps.clock.time }], activeId: "other" } } },
        { cmd: "schedules_add", args: { schedule: { id: "00000000-0000-4000-8000-000000000002", prompt: "stretch", everyMinutes: 60, lastRunMs: deps.clock.time } } },
      ]),
    );
  });

  it("a request that cannot be made fails with the request's own failure", async () => {
    fake.state.controlPlaneUrl = "http://127.0.0.1:1";
    expect(await rejection(listTemplates(services))).toBe("fetch failed");
  });
});
