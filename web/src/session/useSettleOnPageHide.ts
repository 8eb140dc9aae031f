import { useEffect } from "react";
import type { ApprovalRegistry } from "../assistant";
import type { AgentConversationsApi } from "../conversations";
import { settleUnfinished } from "./settleOnLeave";

/** Going away: nobody is left to answer an approval or finish an answer, so both are settled and stored. */
export function useSettleOnPageHide(approvals: ApprovalRegistry, conversations: AgentConversationsApi): void {
  const { getSnapshot, setMessages, flush } = conversations;
  useEffect(() => {
    const onPageHide = () => {
      approvals.withdrawAll();
      const settled = settleUnfinished(getSnapshot().messages);
      if (settled) setMessages(settled);
      flush();
    };
    window.addEventListener("pagehide", onPageHide);
    return () => {
      window.removeEventListener("pagehide", onPageHide);
      approvals.withdrawAll();
    };
  }, [approvals, getSnapshot, setMessages, flush]);
}
