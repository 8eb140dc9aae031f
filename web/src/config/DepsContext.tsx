import { createContext, useContext, type ReactNode } from "react";
import type { Deps } from "./deps";

const DepsContext = createContext<Deps | null>(null);

/** Hands a dependency bundle to the components below; the page's entry gives the real one, tests their fakes. */
export function DepsProvider({ deps, children }: { deps: Deps; children: ReactNode }) {
  return <DepsContext.Provider value={deps}>{children}</DepsContext.Provider>;
}

/** The bundle of the nearest provider; without one the caller is wired wrongly, so it throws. */
export function useDeps(): Deps {
  const deps = useContext(DepsContext);
  if (!deps) throw new Error("useDeps needs a DepsProvider above it");
  return deps;
}
