import { useRef } from "react";
import { machine } from "../config";
import type { ContributionSettings } from "../domain";
import { contributionStatus, fetchEligibility, sharingDeviceCount } from "../network";
import { Card, Hint, SectionFrame, SliderRow, SwitchRow } from "../ui";
import type { SettingsServices } from "../services";
import { controlPlaneServices } from "./settingsServices";
import type { SettingsData } from "./useSettingsData";
import { useSaveReport } from "./useSaveReport";
import { ignoreFailure } from "../base";

/** A gigabyte on this screen. */
export const GIB = 1024 * 1024 * 1024;

export const gbFromBytes = (bytes: number) => Math.round(bytes / GIB);
export const bytesFromGb = (gb: number) => gb * GIB;

const SHARE_HELP =
  `This is what opens the network to your account, on every device you sign in on. With it off, Veska answers using the models on this ${machine.noun} and any provider accounts you've connected - those are never limited.`;
const GPU_HELP = "Caps how much of each model Veska puts on the GPU. It does not limit GPU usage while a job runs.";

function deviceCountText(count: number | null): string | null {
  if (count === null || count <= 0) return null;
  return `${count} device${count === 1 ? "" : "s"} sharing on your account`;
}

function useSharingSettings(services: SettingsServices, data: SettingsData) {
  const report = useSaveReport({ wholeRecord: true });
  const eligibilityRead = useRef(0);

  function refreshEligibility() {
    const request = ++eligibilityRead.current;
    fetchEligibility(controlPlaneServices(services)).then(
      (eligibility) => {
        if (request === eligibilityRead.current) data.eligibility.set(eligibility);
      },
      ignoreFailure("the eligibility shown stays until a later read answers"),
    );
  }

  function change<K extends keyof ContributionSettings>(member: K, value: ContributionSettings[K]) {
    const shown = data.settings.get();
    if (!shown) return;
    const next = { ...shown, [member]: value };
    data.settings.set(next);
    report.follow(services.host.setSettings(next));
    if (member === "shareCompute" || member === "paused") {
      services.sharingChanged(next);
      refreshEligibility();
    }
  }

  return { change, error: report.error };
}

export function SharingSection({ services, data }: { services: SettingsServices; data: SettingsData }) {
  const { change, error } = useSharingSettings(services, data);
  const settings = data.settings.value;
  if (!settings) return null;
  const status = contributionStatus(settings, data.eligibility.value);
  const devices = deviceCountText(sharingDeviceCount(data.eligibility.value));

  return (
    <SectionFrame
      title="Help power Veska"
      blurb={`The network runs on compute people lend it, so it answers for the people lending it. Share spare compute on a ${machine.sharingDesktops} and your account can use network models from any device you sign in on. Share none and Veska answers with the models on the device in front of you, plus any accounts you've connected. Your ${machine.noun} only ever serves within the limits below.`}
    >
      <Card className="vk-set-status">
        <div className="vk-set-status-row">
          <span className={status.contributing ? "vk-set-dot is-on" : "vk-set-dot"} />
          <span className="vk-set-status-title">{status.contributing ? "Contributing" : "Not contributing"}</span>
          {devices !== null && <span className="vk-set-status-count">{devices}</span>}
        </div>
        <p className="vk-set-status-sentence">{status.sentence}</p>
        {status.serverNote != null && <p className="vk-set-status-note">{status.serverNote}</p>}
      </Card>

      <div className="vk-set-controls">
        <SwitchRow
          label="Share spare compute"
          help={SHARE_HELP}
          value={settings.shareCompute}
          onChange={(v) => change("shareCompute", v)}
        />
        <SwitchRow
          label="Only while plugged in"
          value={settings.onlyWhilePluggedIn}
          onChange={(v) => change("onlyWhilePluggedIn", v)}
        />
        <SwitchRow
          label="Only while computer is idle"
          value={settings.onlyWhileIdle}
          onChange={(v) => change("onlyWhileIdle", v)}
        />
        <SliderRow
          label="GPU offload limit"
          help={GPU_HELP}
          min={10}
          max={100}
          step={5}
          value={settings.maxGpuPercent}
          format={(v) => `${v}%`}
          onChange={(v) => change("maxGpuPercent", v)}
        />
        <SliderRow
          label="Maximum storage"
          min={5}
          max={100}
          step={5}
          value={gbFromBytes(settings.maxStorageBytes)}
          format={(v) => `${v} GB`}
          onChange={(v) => change("maxStorageBytes", bytesFromGb(v))}
        />
        <SliderRow
          label="Maximum monthly bandwidth"
          min={10}
          max={500}
          step={10}
          value={gbFromBytes(settings.maxMonthlyBandwidthBytes)}
          format={(v) => `${v} GB`}
          onChange={(v) => change("maxMonthlyBandwidthBytes", bytesFromGb(v))}
        />
      </div>

      <button
        type="button"
        className={settings.paused ? "vk-set-pause is-paused vk-transition" : "vk-set-pause vk-transition"}
        onClick={() => change("paused", !settings.paused)}
      >
        {settings.paused ? "Resume sharing" : "Pause sharing"}
      </button>
      <p className="vk-set-pause-note">
        {settings.paused
          ? `Resuming puts this ${machine.noun} back on the network, and network models back within reach.`
          : `Pausing stops this ${machine.noun} serving others. Unless another desktop on your account is sharing, it pauses your access to network models too. Everything on this ${machine.noun} keeps working.`}
      </p>
      {error !== null && <Hint className="vk-set-error">{error}</Hint>}
    </SectionFrame>
  );
}
