#pragma once
// One running app per data folder. The first start holds a lock on a file in
// the folder for as long as it runs; a later start on the same folder finds
// it held, asks the holder to bring its window forward, and ends. A lock in
// the folder, not the desktop session's name registry: two users' folders, or
// two folders of one user, may each have their app, while two starts on one
// folder never run side by side, whichever session or bus they come from.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"

namespace veska::platform {

inline constexpr std::string_view kInstanceLockFile = "instance.lock";

// Whoever holds a folder's lock.
struct LockHolder {
  // 0 when the system cannot tell, as for a holder in another container; -1
  // for a lock no process holds (an open file description's)
  int pid = 0;
  // A Veska host: it runs this program, or it is the process the lock file
  // names. Never one whose id is unknown.
  bool veska = false;
  std::string program;  // its executable, or its name; empty when unknown
};

// Takes the folder's lock, held until the process ends, and writes this
// process's id and start time in the lock file. Nothing when this process
// holds it now; who holds it otherwise. An error when the lock file cannot be
// made or locked.
Result<std::optional<LockHolder>> lock_data_folder(const std::filesystem::path& dir);

// The running Veska hosts, whatever file each was started from: the
// processes that hold a data folder's lock whose file names them by their id
// and start time. Those not yet holding one (just started) are not among them.
std::set<pid_t> running_veska_hosts();

// Asks the app with process id `pid`, which holds a folder's lock, to bring
// its window forward. Only ever for a holder that is a Veska host: the
// request ends most other programs.
Status ask_to_show_window(int pid);

// From now on a request of a later start (ask_to_show_window) brings this
// process's windows forward once its main loop runs. Called before the
// folder's lock is taken, so no request can find the process unprepared.
void show_windows_on_request();

}  // namespace veska::platform
