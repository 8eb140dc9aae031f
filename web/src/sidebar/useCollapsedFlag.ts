import { useCallback, useState } from "react";
import { useDeps } from "../services";
import { fallBackTo, ignoreFailure } from "../base";

export const collapsedKey = "veska.sidebar.collapsed";

/** The sidebar's collapsed flag, kept in local storage as "1" or "0"; storage failures are ignored. */
export function useCollapsedFlag(): [boolean, () => void] {
  const { storage } = useDeps();
  const [collapsed, setCollapsed] = useState(() => {
    try {
      return storage?.getItem(collapsedKey) === "1";
    } catch (failure) {
      return fallBackTo(false, "a storage that cannot be read leaves the sidebar open")(failure);
    }
  });

  const toggle = useCallback(() => {
    const now = !collapsed;
    try {
      storage?.setItem(collapsedKey, now ? "1" : "0");
    } catch (failure) {
      ignoreFailure("the choice still holds for this page")(failure);
    }
    setCollapsed(now);
  }, [collapsed, storage]);

  return [collapsed, toggle];
}
