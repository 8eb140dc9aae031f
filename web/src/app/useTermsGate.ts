// Whether the user accepted the terms: unknown until the host answers.
import { useCallback, useEffect, useState } from "react";
import type { HostCommands } from "../host";

export function useTermsGate(host: Pick<HostCommands, "termsAccepted" | "acceptTerms">) {
  const [accepted, setAccepted] = useState<boolean | null>(null);

  useEffect(() => {
    let live = true;
    host.termsAccepted().then(
      (answer) => {
        if (live) setAccepted(answer);
      },
      () => {},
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

  return { accepted, accept };
}
