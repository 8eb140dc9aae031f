import { machine } from "../config";
import type { Schedule } from "../domain";
import { Card, Hint, SecondaryButton, SectionFrame } from "../ui";
import type { SettingsServices } from "../services";
import type { SettingsData } from "./useSettingsData";
import { useSaveReport } from "./useSaveReport";

/** When a schedule runs, as its card shows it; a repeat wins over a one-off time. */
export function scheduleTiming(schedule: Schedule, formatTime: (ms: number) => string): string {
  if (schedule.everyMinutes != null) return `Every ${schedule.everyMinutes} min`;
  if (schedule.atMs != null) return `Once at ${formatTime(schedule.atMs)}`;
  return "-";
}

const localDateTime = (ms: number) => new Date(ms).toLocaleString();

export function MemorySection({ services, data }: { services: SettingsServices; data: SettingsData }) {
  const memoryReport = useSaveReport({ wholeRecord: true });
  // Each removal changes one entry, so a later success does not undo an earlier failure.
  const scheduleReport = useSaveReport({ wholeRecord: false });
  const memory = data.memory.value;
  // A memory the host could not read is not shown as empty: the file is still there.
  const readError = data.memoryError.value;
  const schedules = data.schedules.value;

  function clearMemory() {
    data.memory.set("");
    memoryReport.follow(services.host.memoryWrite(""));
  }

  function removeSchedule(id: string) {
    data.schedules.set(data.schedules.get().filter((s) => s.id !== id));
    scheduleReport.follow(services.host.schedulesRemove(id));
  }

  return (
    <>
      <SectionFrame
        title="Memory"
        blurb={`Lasting facts Veska has saved about you. They are stored only on this ${machine.noun} and shared with the model at the start of each chat. Say “remember that …” in chat to add one.`}
        action={memory.trim() !== "" && <SecondaryButton onClick={clearMemory}>Clear memory</SecondaryButton>}
      >
        {readError !== null ? (
          <Hint className="vk-set-error">{readError}</Hint>
        ) : memory.trim() !== "" ? (
          <pre className="vk-set-memory">{memory}</pre>
        ) : (
          <Hint>Nothing remembered yet.</Hint>
        )}
        {memoryReport.error !== null && <Hint className="vk-set-error">{memoryReport.error}</Hint>}
      </SectionFrame>

      <SectionFrame
        title="Scheduled tasks"
        blurb="Tasks Veska will run later or on a repeat. Ask in chat, e.g. “remind me in 20 minutes to stretch”."
      >
        <div className="vk-set-list">
          {schedules.map((schedule) => (
            <Card key={schedule.id} className="vk-set-row">
              <div className="vk-set-row-main">
                <div className="vk-set-name vk-truncate">{schedule.prompt}</div>
                <div className="vk-set-sub">{scheduleTiming(schedule, localDateTime)}</div>
              </div>
              <SecondaryButton onClick={() => removeSchedule(schedule.id)}>Remove</SecondaryButton>
            </Card>
          ))}
          {schedules.length === 0 && <Hint>No scheduled tasks.</Hint>}
        </div>
        {scheduleReport.error !== null && <Hint className="vk-set-error">{scheduleReport.error}</Hint>}
      </SectionFrame>
    </>
  );
}
