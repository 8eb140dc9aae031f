#pragma once
// Reading and writing one JSON store file in the application-data folder.
#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "lib/records/record.h"
#include "lib/stores/store_file.h"
#include "lib/stores/store_limits.h"
#include "platform/files.h"

namespace veska {

// The record in `dir`/`name`, or an error when the file is missing, larger
// than kMaxStoreFileBytes, not UTF-8, not JSON, of the wrong shape or followed by other text. Callers fall
// back to their default and leave the file as it is until a save.
template <class T>
Result<T> read_store(const std::filesystem::path& dir, std::string_view name) {
  auto text = platform::read_text_file(dir / name, kMaxStoreFileBytes);
  if (!text) return std::move(text).take_error();
  return read_record_text<T>(*text);
}

// Replaces `dir`/`name` with the record, pretty-printed; a file there that
// does not read as a T is kept aside first (replace_store_file). The caller
// holds the store's lock.
template <class T>
Status write_store(const std::filesystem::path& dir, std::string_view name, const T& value) {
  return replace_store_file(dir / name, write_record_pretty(value), read_outcome(read_store<T>(dir, name)));
}

}  // namespace veska
