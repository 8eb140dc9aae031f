#pragma once
// Unpacking of zip and tar archives in process, over libarchive.
#include <filesystem>

#include "base/result.h"

namespace veska::platform {

// Unpacks `archive` into the folder `dest`, which must exist. Every entry is
// checked before anything is written: an absolute path, a ".." component, a
// link whose target is absolute or climbs with "..", or an entry that is not a
// file, folder or link refuses the whole archive. Files keep their run bits;
// set-id bits are dropped and the umask applies. Existing files are replaced.
Status extract_archive(const std::filesystem::path& archive, const std::filesystem::path& dest);

}  // namespace veska::platform
