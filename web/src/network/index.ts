// The page's network features: the compute-sharing node, the Telegram bridge,
// organisation and device policy, eligibility, and shared agent templates.
export { DEVICE_NOT_REGISTERED } from "./controlPlane";
export type { ControlPlaneServices, ControlPlaneHost } from "./controlPlane";
export { createComputeNode, nodeBlockReason } from "./node/computeNode";
export { TelegramBridge } from "./telegram/bridge";
export {
  fetchDevicePolicy,
  joinOrganisation,
  policySummaryLines,
} from "./org/org";
export type { DevicePolicy, OrgServices } from "./org/org";
export { contributionStatus, fetchEligibility, sharingDeviceCount } from "./eligibility/eligibility";
export type { ContributionStatus, Eligibility } from "./eligibility/eligibility";
export {
  installCount,
  installTemplate,
  listTemplates,
  publishTemplate,
  signedDeviceFields,
  templateForAgent,
} from "./templates/templates";
export type { InstalledTemplate, Template, TemplateSchedule } from "./templates/templates";
