#pragma once
// Replacing a store file without losing one that did not read.
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace veska {

// How a read went, without what it read.
template <class T>
Status read_outcome(const Result<T>& read) {
  return read ? ok_status() : Status(Error{read.error(), read.os_code()});
}

// Writes `bytes` as the whole store file at `path`. `read` is how the file
// there read just before, under the store's lock: one that is there but did
// not read (a hand edit's stray comma, a file too large, a pipe) is first kept
// aside in the same folder as "<name>.damaged-<UTC time>", said in one line
// on standard error naming both files; the default it read as would otherwise
// be all that is left of it. When it cannot be kept aside nothing is written,
// and the error names both.
Status replace_store_file(const std::filesystem::path& path, std::string_view bytes, const Status& read);

}  // namespace veska
