#pragma once
// One lock per store file in this process. Every change of a store happens
// under its file's lock, together with the read the change is made from, so
// commands and tasks running at the same time never undo each other's
// changes. A read alone needs none: files are replaced whole, so a reader sees
// the old content or the new. (Other processes are kept out of the data
// folder altogether: one app runs per folder.)
#include <mutex>
#include <string_view>

namespace veska {

// The lock of the store file named `file_name` (in any data folder).
std::mutex& store_lock(std::string_view file_name);

}  // namespace veska
