import { describe, expect, it } from "vitest";
import type { ContributionSettings } from "../../domain";
import { contributionStatus, sharingDeviceCount, type Eligibility } from "./eligibility";

const settings: ContributionSettings = {
  shareCompute: true,
  onlyWhilePluggedIn: true,
  onlyWhileIdle: true,
  maxGpuPercent: 40,
  maxStorageBytes: 21474836480,
  maxMonthlyBandwidthBytes: 53687091200,
  paused: false,
};
const off = { ...settings, shareCompute: false };
const paused = { ...settings, paused: true };

const ANOTHER =
  "This computer isn't sharing spare compute, but another desktop on your account is - so your account contributes, and Veska can still use network models.";
const NOT =
  "Veska answers with the models on this computer and any accounts you've connected. Sharing spare compute here - or on any Linux, Mac or Windows computer signed in to your account - opens the network models again.";
const SEVERAL = "This computer shares spare compute, so your account can use network models from any device you sign in on.";
const ONE =
  "This computer shares spare compute, so Veska can use network models when a task needs one - here and on any device you sign in on.";
const NOT_COUNTED = "The network hasn't counted this computer yet - it registers on the next heartbeat.";

describe("contribution status", () => {
  it.each<[string, ContributionSettings | null, Eligibility | null, object]>([
    ["nothing loaded", null, null, { contributing: false, short: "not contributing", sentence: NOT }],
    ["eligible elsewhere", off, { eligible: true, reason: "via laptop" }, { contributing: true, short: "contributing on another device", sentence: ANOTHER, serverNote: "via laptop" }],
    ["eligible elsewhere while paused", paused, { eligible: true }, { contributing: true, short: "contributing on another device", sentence: ANOTHER }],
    ["off, not eligible", off, { eligible: false, reason: "no devices" }, { contributing: false, short: "not contributing", sentence: NOT, serverNote: "no devices" }],
    ["paused, unknown", paused, null, { contributing: false, short: "sharing paused · not contributing", sentence: NOT }],
    ["sharing, unknown", settings, null, { contributing: true, short: "contributing", sentence: ONE }],
    ["sharing on 3 devices", settings, { eligible: true, devices: 3 }, { contributing: true, short: "contributing", sentence: SEVERAL }],
    ["sharing, one of two listed devices shares", settings, { eligible: true, devices: [{ shareCompute: true }, { shareCompute: false }] }, { contributing: true, short: "contributing", sentence: ONE }],
    ["sharing, not counted yet", settings, { eligible: false }, { contributing: true, short: "contributing", sentence: ONE, serverNote: NOT_COUNTED }],
    ["sharing, refused with a reason", settings, { eligible: false, reason: "region closed" }, { contributing: true, short: "contributing", sentence: ONE, serverNote: "region closed" }],
  ])("%s", (_name, s, e, expected) => {
    expect(contributionStatus(s, e)).toEqual(expected);
  });

  it.each<[Eligibility | null, number | null]>([
    [null, null],
    [{ eligible: true }, null],
    [{ eligible: true, devices: 0 }, 0],
    [{ eligible: true, devices: [null, 1, { shareCompute: "true" }, { shareCompute: true }, { shareCompute: true }] }, 2],
    [{ eligible: true, devices: "3" }, null],
  ])("sharing devices of %j: %j", (e, n) => {
    expect(sharingDeviceCount(e)).toBe(n);
  });
});
