// Hands the root's state down to the parts of the layout (sidebar, header, chat):
// the engine, the active agent, the page-wide records and the ways to the other
// screens, instead of through their props.
import { createContext, useContext, type ReactNode } from "react";
import type { Agent, EngineStatus } from "../domain";
import type { SettingsSectionId } from "../settings";
import type { RootData } from "./useRootData";

export interface RootScreens {
  settingsOpen: boolean;
  /** The settings section last asked for. */
  section: SettingsSectionId;
  openSettings(section: SettingsSectionId): void;
  closeSettings(): void;
  showPalette(): void;
}

export interface RootState {
  engine: EngineStatus;
  /** Starts the engine again after a failure. */
  restartEngine(): void;
  /** The active agent; null for the default assistant. */
  agent: Agent | null;
  records: RootData;
  screens: RootScreens;
}

const RootContext = createContext<RootState | null>(null);

export function RootProvider({ state, children }: { state: RootState; children: ReactNode }) {
  return <RootContext.Provider value={state}>{children}</RootContext.Provider>;
}

/** The state of the nearest `RootProvider`; outside one the part is wired wrongly, so it throws. */
export function useRoot(): RootState {
  const state = useContext(RootContext);
  if (!state) throw new Error("useRoot needs a RootProvider above it: the root provides its state to the layout's parts");
  return state;
}
