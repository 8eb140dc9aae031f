// Whether the host's data folder is too full to keep anything. The page's own
// storage takes a write it cannot put on disk without an error, so only the
// host can tell; it is asked at once and then every few seconds, so the chat
// says so until space is back.
import { useEffect, useState } from "react";
import { useDeps } from "../services";
import type { HostCommands } from "../host";
import { ignoreFailure } from "../base";

export const DATA_SPACE_CHECK_MS = 5000;

export function useDataSpaceLow(host: Pick<HostCommands, "dataSpaceLow">): boolean {
  const deps = useDeps();
  const [low, setLow] = useState(false);
  useEffect(() => {
    let live = true;
    const check = () => {
      host.dataSpaceLow().then(
        (answer) => {
          if (live) setLow(answer);
        },
        ignoreFailure("a check that failed leaves the last answer; the next one asks again"),
      );
    };
    check();
    const timer = deps.setInterval(check, DATA_SPACE_CHECK_MS);
    return () => {
      live = false;
      deps.clearInterval(timer);
    };
  }, [host, deps]);
  return low;
}
