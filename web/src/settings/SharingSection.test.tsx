import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { ContributionSettings } from "../domain";
import { GiB, defaultSettingsState, makeSettingsHost, type ControlPlaneReplies } from "../testing/settingsHost";

afterEach(cleanup);

const defaults = defaultSettingsState().settings;

async function open(settings: Partial<ContributionSettings> = {}, replies: ControlPlaneReplies = {}) {
  const host = makeSettingsHost({ settings: { ...defaults, ...settings } }, replies);
  host.render({ initialSection: "sharing" });
  await screen.findByRole("heading", { name: "Help power Veska" });
  await act(async () => {});
  return host;
}

const frame = () => within(screen.getByRole("region", { name: "Help power Veska" }));
const slider = (label: string) => frame().getByLabelText(label) as HTMLInputElement;
const valueOf = (label: string) => slider(label).closest(".vk-slider-row")!.querySelector(".vk-slider-value")!.textContent;
const saved = (host: ReturnType<typeof makeSettingsHost>) => host.callsOf("set_settings").map((a) => a.settings);
const eligibilityReads = (host: ReturnType<typeof makeSettingsHost>) =>
  host.requests.filter((r) => r.path === "/v1/me/eligibility").length;

describe("what sharing is", () => {
  it("names the desktops that share, this Linux computer among them", async () => {
    await open();
    const blurb = screen.getByRole("region", { name: "Help power Veska" }).textContent ?? "";
    expect(blurb).toContain("Share spare compute on a Linux, Mac or Windows computer and your account");
    expect(blurb).not.toContain("Mac or Windows machine");
  });
});

describe("sharing limits", () => {
  it("shows the sliders with their ranges and the defaults as 40%, 20 GB and 50 GB", async () => {
    await open();
    expect(
      [["GPU offload limit"], ["Maximum storage"], ["Maximum monthly bandwidth"]].map(([l]) => [
        valueOf(l),
        slider(l).min,
        slider(l).max,
        slider(l).step,
        slider(l).value,
      ]),
    ).toEqual([
      ["40%", "10", "100", "5", "40"],
      ["20 GB", "5", "100", "5", "20"],
      ["50 GB", "10", "500", "10", "50"],
    ]);
  });

  it("one step up from 20 GB stores 26843545600; every step of a drag is saved whole", async () => {
    const host = await open();
    fireEvent.change(slider("Maximum storage"), { target: { value: "25" } });
    expect(saved(host)).toEqual([{ ...defaults, maxStorageBytes: 26843545600 }]);
    expect(valueOf("Maximum storage")).toBe("25 GB");
    fireEvent.change(slider("Maximum monthly bandwidth"), { target: { value: "60" } });
    fireEvent.change(slider("GPU offload limit"), { target: { value: "45" } });
    expect(saved(host).slice(1)).toEqual([
      { ...defaults, maxStorageBytes: 25 * GiB, maxMonthlyBandwidthBytes: 60 * GiB },
      { ...defaults, maxStorageBytes: 25 * GiB, maxMonthlyBandwidthBytes: 60 * GiB, maxGpuPercent: 45 },
    ]);
    expect(host.state.settings.maxGpuPercent).toBe(45);
    expect(eligibilityReads(host)).toBe(1);
  });

  it("a limit that is not whole gigabytes shows rounded and is kept until its own slider moves", async () => {
    const odd = Math.round(21.6 * GiB);
    const host = await open({ maxStorageBytes: odd });
    expect(valueOf("Maximum storage")).toBe("22 GB");
    fireEvent.change(slider("GPU offload limit"), { target: { value: "50" } });
    expect((saved(host)[0] as ContributionSettings).maxStorageBytes).toBe(odd);
  });

  it.each([
    ["Share spare compute", "shareCompute", true],
    ["Only while plugged in", "onlyWhilePluggedIn", false],
    ["Only while computer is idle", "onlyWhileIdle", false],
  ] as const)("the switch %s flips %s; re-reads eligibility: %s", async (label, member, rereads) => {
    const host = await open();
    fireEvent.click(frame().getByRole("switch", { name: new RegExp(`^${label}`) }));
    expect(saved(host)).toEqual([{ ...defaults, [member]: false }]);
    await act(async () => {});
    expect(eligibilityReads(host)).toBe(rereads ? 2 : 1);
  });

  it("paused reads Resume sharing with the resuming note; pressing it stores paused false and re-reads eligibility", async () => {
    let reads = 0;
    const host = await open(
      { paused: true },
      { "GET /v1/me/eligibility": () => ({ body: reads++ === 0 ? { eligible: false } : { eligible: true, devices: 1 } }) },
    );
    expect(frame().getByText("Not contributing")).toBeTruthy();
    expect(frame().getByText("Resuming puts this computer back on the network, and network models back within reach.")).toBeTruthy();
    await act(async () => fireEvent.click(frame().getByRole("button", { name: "Resume sharing" })));
    expect(saved(host)).toEqual([{ ...defaults, paused: false }]);
    expect(eligibilityReads(host)).toBe(2);
    expect(frame().getByRole("button", { name: "Pause sharing" })).toBeTruthy();
    expect(
      frame().getByText(
        "Pausing stops this computer serving others. Unless another desktop on your account is sharing, it pauses your access to network models too. Everything on this computer keeps working.",
      ),
    ).toBeTruthy();
    expect(frame().getByText("Contributing")).toBeTruthy();
    expect(frame().getByText("1 device sharing on your account")).toBeTruthy();
  });

  it.each([
    [{ eligible: true, devices: 3 }, "3 devices sharing on your account"],
    [{ eligible: true, devices: 0 }, null],
    [{ eligible: true }, null],
  ])("the status card with eligibility %j", async (reply, text) => {
    await open({}, { "GET /v1/me/eligibility": () => ({ body: reply }) });
    expect(frame().queryByText(/sharing on your account/)?.textContent ?? null).toBe(text);
    expect(frame().getByText(/^This computer shares spare compute/)).toBeTruthy();
  });

  it("a refused save shows the host's words; a later good save clears them", async () => {
    const host = await open();
    host.fail("set_settings", "settings.json: No space left on device (os error 28)");
    await act(async () => fireEvent.change(slider("Maximum storage"), { target: { value: "30" } }));
    expect(frame().getByText("settings.json: No space left on device (os error 28)")).toBeTruthy();
    host.fail("set_settings", null);
    await act(async () => fireEvent.change(slider("Maximum storage"), { target: { value: "35" } }));
    expect(frame().queryByText(/No space left/)).toBeNull();
    expect(host.state.settings.maxStorageBytes).toBe(35 * GiB);
  });
});
