import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { makeSettingsHost, type ControlPlaneReplies, type SettingsHostState } from "../testing/settingsHost";

afterEach(cleanup);

async function open(state: Partial<SettingsHostState> = {}, replies: ControlPlaneReplies = {}) {
  const host = makeSettingsHost(state, replies);
  host.render({ initialSection: "org" });
  await screen.findByRole("heading", { name: "Organisation" });
  await act(async () => {});
  return host;
}

const frame = () => within(screen.getByRole("region", { name: "Organisation" }));
const policy = { allowPublicMesh: true, allowProviderAccounts: false, modelAllowlist: ["qwen3-4b"], regionPin: "eu", maxQualityTier: 2 };
const policyLines = ["Public mesh: on", "Provider accounts: blocked", "Models: qwen3-4b", "Region: eu", "Max quality tier: 2"];

describe("organisation", () => {
  it("joins with the typed code, stores the organisation and shows its policy", async () => {
    const joins: unknown[] = [];
    const host = await open(
      {},
      {
        "POST /v1/orgs/join": (body) => (joins.push(body), { body: { orgId: "org-acme" } }),
        "GET /v1/devices/a1b2c3d4e5f6/policy": () => ({ body: { policy } }),
      },
    );
    const join = frame().getByRole("button", { name: "Join" }) as HTMLButtonElement;
    expect(join.disabled).toBe(true);
    fireEvent.change(frame().getByPlaceholderText("Join code"), { target: { value: "  ACME-42 " } });
    await act(async () => fireEvent.click(join));
    expect(joins).toEqual([
      {
        deviceId: "a1b2c3d4e5f6",
        joinCode: "ACME-42",
        timestamp: host.deps.clock.now(),
        signature: `signed:veska-org-join|a1b2c3d4e5f6|${host.deps.clock.now()}|ACME-42`,
      },
    ]);
    expect(host.callsOf("org_set")).toEqual([{ org: { orgId: "org-acme", joinCode: "ACME-42" } }]);
    expect(frame().getByText("Joined org-acme")).toBeTruthy();
    expect(frame().getAllByRole("listitem").map((li) => li.textContent)).toEqual(policyLines);
  });

  it.each([
    [{ deviceId: "unregistered", registered: false }, {}, "this device isn't registered yet"],
    [{ deviceId: "d1", registered: true }, { "POST /v1/orgs/join": () => ({ status: 403 }) }, "join failed: 403"],
  ] as const)("a failed join (%j) shows its words and keeps the code", async (device, replies, text) => {
    const host = await open({ deviceInfo: { ...device } }, replies as ControlPlaneReplies);
    fireEvent.change(frame().getByPlaceholderText("Join code"), { target: { value: "BAD" } });
    await act(async () => fireEvent.click(frame().getByRole("button", { name: "Join" })));
    expect(frame().getByText(text)).toBeTruthy();
    expect((frame().getByPlaceholderText("Join code") as HTMLInputElement).value).toBe("BAD");
    expect(host.callsOf("org_set")).toEqual([]);
  });

  it("a member without a policy sees the hint; leaving forgets everything at once", async () => {
    const host = await open({ org: { orgId: "org-1", joinCode: "C" } });
    expect(frame().getByText("No policy set for this device.")).toBeTruthy();
    fireEvent.click(frame().getByRole("button", { name: "Leave" }));
    expect(host.callsOf("org_clear")).toEqual([{}]);
    expect(frame().getByPlaceholderText("Join code")).toBeTruthy();
    expect(frame().queryByText(/Joined/)).toBeNull();
  });

  it("a member with a policy sees its five lines; a refused leave shows the host's words", async () => {
    const host = await open(
      { org: { orgId: "org-1", joinCode: "C" } },
      { "GET /v1/devices/a1b2c3d4e5f6/policy": () => ({ body: { policy } }) },
    );
    expect(frame().getAllByRole("listitem").map((li) => li.textContent)).toEqual(policyLines);
    host.fail("org_clear", "org.json: Permission denied (os error 13)");
    await act(async () => fireEvent.click(frame().getByRole("button", { name: "Leave" })));
    expect(frame().getByText("org.json: Permission denied (os error 13)")).toBeTruthy();
  });
});
