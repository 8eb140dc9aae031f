#pragma once
// Unpacking of zip archives in process, over libarchive. Only zip is read:
// the engine ships in it, and every other format libarchive knows brings its
// own ways for an entry to become a link (an mtree line may say "file" and
// still name a link target).
#include <cstdint>
#include <filesystem>

#include "base/result.h"

namespace veska::platform {

// Unpacks the zip `archive` into the folder `dest`, which must exist; nothing
// outside `dest` changes. Every entry is checked before anything is written:
// an absolute path, a ".." component, a link whose target is absolute or
// climbs with "..", an entry that carries a link target without being a link,
// or an entry that is not a file, folder or link refuses the whole archive, as
// does any other format ("engine archive is not a zip archive"). Nothing is
// written through a link on disk, whether the archive made it or it was in
// `dest` before; such an entry stops the unpacking with an error. Files keep
// their run bits; set-id bits are dropped and the umask applies. Existing
// files are replaced. Unpacking stops with an error once the files would hold
// more than `max_bytes` in all (a small archive can unpack to far more than
// the disk has); sizes the archive declares are checked before anything is
// written. The writing happens on a thread of its own, with `dest` as its
// working folder; the process's working folder and umask stay as they are.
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
