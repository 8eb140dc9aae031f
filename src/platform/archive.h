#pragma once
// Unpacking of zip and tar archives in process, over libarchive.
#include <cstdint>
#include <filesystem>

#include "base/result.h"

namespace veska::platform {

// Unpacks `archive` into the folder `dest`, which must exist. Every entry is
// checked before anything is written: an absolute path, a ".." component, a
// link whose target is absolute or climbs with "..", or an entry that is not a
// file, folder or link refuses the whole archive. Files keep their run bits;
// set-id bits are dropped and the umask applies. Existing files are replaced.
// Unpacking stops with an error once the files would hold more than
// `max_bytes` in all (a small archive can unpack to far more than the disk
// has); sizes the archive declares are checked before anything is written.
Status extract_archive(const std::filesystem::path& archive, const std::filesystem::path& dest,
                       std::uint64_t max_bytes);

// Unpacks `archive` (as extract_archive) into a fresh folder beside `dest`,
// flushes every file and folder in it to disk, then puts it in place of `dest`,
// whose old content goes. `dest` is never left half unpacked: after a failure or
// a crash it is either gone or whole. A folder left beside it by an interrupted
// run is cleared first.
Status install_archive(const std::filesystem::path& archive, const std::filesystem::path& dest,
                       std::uint64_t max_bytes);

}  // namespace veska::platform
