// Whether the user accepted the terms: unknown until the host answers. When the
// host cannot tell, the failure goes to the page's boundary, which shows the
// host's words and a way to reload, instead of an empty window.
import { useCallback, useEffect, useState } from "react";
import type { HostCommands } from "../host";

export function useTermsGate(host: Pick<HostCommands, "termsAccepted" | "acceptTerms">) {
  const [accepted, setAccepted] = useState<boolean | null>(null);
  const [unknown, setUnknown] = useState<{ failure: unknown } | null>(null);

  useEffect(() => {
    let live = true;
    host.termsAccepted().then(
      (answer) => {
        if (live) setAccepted(answer);
      },
      (failure: unknown) => {
        if (live) setUnknown({ failure });
      },
    );
    return () => {
      live = false;
    };
  }, [host]);

  // A refused acceptance leaves the terms shown; their screen tells why.
  const accept = useCallback(async () => {
    await host.acceptTerms();
    setAccepted(true);
  }, [host]);

  if (unknown) throw unknown.failure;
  return { accepted, accept };
}
