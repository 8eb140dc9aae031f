import type { StorageNotice } from "../conversations";
import { removedConversationsText, UNSAVED_CONVERSATION_TEXT } from "./texts";

/** Above the status line: what storage could not keep, until the user has read it. */
export function StorageNoticeLine({ notice, onDismiss }: { notice: StorageNotice | null; onDismiss: () => void }) {
  if (!notice) return null;
  return (
    <div className="vk-storage-notice" role="status">
      {notice.unsaved && <p>{UNSAVED_CONVERSATION_TEXT}</p>}
      {notice.removed > 0 && (
        <p>
          <span>{removedConversationsText(notice.removed)}</span>
          <button type="button" className="vk-status-button vk-transition" onClick={onDismiss}>
            Dismiss
          </button>
        </p>
      )}
    </div>
  );
}
