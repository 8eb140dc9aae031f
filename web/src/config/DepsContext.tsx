import { createContext, useContext, type ReactNode } from "react";
import { realDeps, type Deps } from "./deps";

const DepsContext = createContext<Deps | null>(null);
let fallback: Deps | null = null;

/** Hands a dependency bundle to the components below; tests pass their fakes here. */
export function DepsProvider({ deps, children }: { deps: Deps; children: ReactNode }) {
  return <DepsContext.Provider value={deps}>{children}</DepsContext.Provider>;
}

/** The bundle of the nearest provider, or the real implementations without one. */
export function useDeps(): Deps {
  const deps = useContext(DepsContext);
  if (deps) return deps;
  fallback ??= realDeps();
  return fallback;
}
