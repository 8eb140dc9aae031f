// The machine the page runs on, in the page's words. The texts were written for a
// Mac; on Linux they speak of "this computer" and show the key cap Linux uses. This
// is the one place that knows the platform; every such text takes its words from here.

export interface Machine {
  /** What the texts call this machine: "this Mac", "your computer"… */
  noun: "Mac" | "computer";
  /** The platform in "Veska for …". */
  platformName: "Mac" | "Linux";
  /** The command palette's key cap. */
  paletteKey: "⌘K" | "Ctrl+K";
  /** The desktops that can share spare compute, after "a" or "any". */
  sharingDesktops: "Mac or Windows machine" | "Linux, Mac or Windows computer";
}

const LINUX: Machine = {
  noun: "computer",
  platformName: "Linux",
  paletteKey: "Ctrl+K",
  sharingDesktops: "Linux, Mac or Windows computer",
};
const MAC: Machine = { noun: "Mac", platformName: "Mac", paletteKey: "⌘K", sharingDesktops: "Mac or Windows machine" };

/** The words for a platform as Node names it ("linux", "darwin", …). */
export function machineFor(platform: string): Machine {
  return platform === "linux" ? LINUX : MAC;
}

/** The page is built for the host it is embedded in (see buildDefines.ts). */
export const machine: Machine = machineFor(__VESKA_PLATFORM__);
