import type { StorageNotice } from "../conversations";
import { DISK_FULL_TEXT, removedConversationsText, UNSAVED_CONVERSATION_TEXT } from "./texts";

/**
 * Above the status line: what storage could not keep, until the user has read
 * it, and while the disk is full, that nothing can be kept.
 */
export function StorageNoticeLine({
  notice,
  diskFull,
  onDismiss,
}: {
  notice: StorageNotice | null;
  diskFull: boolean;
  onDismiss: () => void;
}) {
  if (!notice && !diskFull) return null;
  return (
    <div className="vk-storage-notice" role="status">
      {diskFull ? <p>{DISK_FULL_TEXT}</p> : notice?.unsaved && <p>{UNSAVED_CONVERSATION_TEXT}</p>}
      {notice && notice.removed > 0 && (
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
