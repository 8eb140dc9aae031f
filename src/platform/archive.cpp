#include "platform/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/c_handle.h"
#include "platform/descriptor.h"
#include "platform/os_error.h"

namespace veska::platform {
namespace {

using ReadHandle = Owned<archive, archive_read_free>;
using WriteHandle = Owned<archive, archive_write_free>;

constexpr size_t kBlockBytes = 64 * 1024;

std::string archive_error_text(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown archive error";
}

Result<ReadHandle> open_reader(const std::filesystem::path& path) {
  ReadHandle reader(archive_read_new());
  if (!reader) return make_error("could not create an archive reader");
  archive_read_support_format_all(reader.get());
  archive_read_support_filter_all(reader.get());
  if (archive_read_open_filename(reader.get(), path.c_str(), kBlockBytes) != ARCHIVE_OK) {
    return make_error(archive_error_text(reader.get()));
  }
  return reader;
}

// True when `path` is relative and none of its components is "..".
bool stays_inside(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

// Why an entry may not be unpacked, or empty when it may.
std::string entry_problem(archive_entry* entry) {
  const char* raw_name = archive_entry_pathname(entry);
  std::string name = raw_name ? raw_name : "";
  if (!stays_inside(name)) return "engine archive entry leads outside its folder: " + name;
  if (const char* target = archive_entry_hardlink(entry); target && !stays_inside(target)) {
    return "engine archive link leads outside its folder: " + name;
  }
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
      return {};
    case AE_IFLNK: {
      // Without ".." a link can only lead to the folder itself or below it,
      // whatever other links it passes through.
      const char* target = archive_entry_symlink(entry);
      if (!target || !stays_inside(target)) return "engine archive link leads outside its folder: " + name;
      return {};
    }
    default:
      return "engine archive entry is not a file, folder or link: " + name;
  }
}

// "2 GiB", "512 KiB", "1000 bytes": a bound as people read it.
std::string bytes_text(std::uint64_t bytes) {
  constexpr std::pair<std::uint64_t, const char*> units[] = {{1ULL << 30, "GiB"}, {1ULL << 20, "MiB"}, {1ULL << 10, "KiB"}};
  for (const auto& [unit, name] : units) {
    if (bytes >= unit && bytes % unit == 0) return std::to_string(bytes / unit) + " " + name;
  }
  return std::to_string(bytes) + " bytes";
}

Error too_big(std::uint64_t max_bytes) {
  return make_error("engine archive unpacks to more than " + bytes_text(max_bytes));
}

// Counts what the files of an archive hold, by the end of each file's data
// (a sparse file counts whole).
class UnpackedSize {
 public:
  explicit UnpackedSize(std::uint64_t max_bytes) : max_bytes_(max_bytes) {}
  // Before the next entry's data.
  void next_entry() {
    finished_ += current_;
    current_ = 0;
  }
  // False once the total passes the bound.
  bool add(std::uint64_t end_of_data) {
    current_ = std::max(current_, end_of_data);
    return finished_ <= max_bytes_ && current_ <= max_bytes_ - finished_;
  }

 private:
  std::uint64_t max_bytes_;
  std::uint64_t finished_ = 0;
  std::uint64_t current_ = 0;
};

Status check_entries(const std::filesystem::path& path, std::uint64_t max_bytes) {
  auto reader = open_reader(path);
  if (!reader) return std::move(reader).take_error();
  UnpackedSize declared(max_bytes);
  archive_entry* entry = nullptr;
  for (;;) {
    int rc = archive_read_next_header(reader->get(), &entry);
    if (rc == ARCHIVE_EOF) return ok_status();
    if (rc < ARCHIVE_WARN) return make_error(archive_error_text(reader->get()));
    if (std::string problem = entry_problem(entry); !problem.empty()) return make_error(problem);
    declared.next_entry();
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
        !declared.add(static_cast<std::uint64_t>(archive_entry_size(entry)))) {
      return too_big(max_bytes);
    }
  }
}

Status copy_data(archive* reader, archive* writer, UnpackedSize& unpacked, std::uint64_t max_bytes) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    int rc = archive_read_data_block(reader, &block, &size, &offset);
    if (rc == ARCHIVE_EOF) return ok_status();
    if (rc < ARCHIVE_WARN) return make_error(archive_error_text(reader));
    // What the headers did not declare (or declared falsely) is counted as it comes.
    if (offset < 0 || !unpacked.add(static_cast<std::uint64_t>(offset) + size)) return too_big(max_bytes);
    if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
      return make_error(archive_error_text(writer));
    }
  }
}

}  // namespace

Status extract_archive(const std::filesystem::path& archive_path, const std::filesystem::path& dest,
                       std::uint64_t max_bytes) {
  // A first pass over the headers, so that a refused archive writes nothing.
  if (Status checked = check_entries(archive_path, max_bytes); !checked) return checked;

  auto reader = open_reader(archive_path);
  if (!reader) return std::move(reader).take_error();
  WriteHandle writer(archive_write_disk_new());
  if (!writer) return make_error("could not create an archive writer");
  // No ARCHIVE_EXTRACT_PERM: modes are kept minus set-id bits, under the umask.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_UNLINK);
  archive_write_disk_set_standard_lookup(writer.get());

  UnpackedSize unpacked(max_bytes);
  archive_entry* entry = nullptr;
  for (;;) {
    int rc = archive_read_next_header(reader->get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    unpacked.next_entry();
    if (rc < ARCHIVE_WARN) return make_error(archive_error_text(reader->get()));
    // The archive might differ from what the first pass saw only if the file
    // changed in between; check again rather than trust it.
    if (std::string problem = entry_problem(entry); !problem.empty()) return make_error(problem);
    archive_entry_set_pathname(entry, (dest / archive_entry_pathname(entry)).c_str());
    if (const char* target = archive_entry_hardlink(entry)) {
      archive_entry_set_hardlink(entry, (dest / target).c_str());
    }
    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) return make_error(archive_error_text(writer.get()));
    if (archive_entry_size(entry) > 0 || archive_entry_filetype(entry) == AE_IFREG) {
      if (Status copied = copy_data(reader->get(), writer.get(), unpacked, max_bytes); !copied) return copied;
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) return make_error(archive_error_text(writer.get()));
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return make_error(archive_error_text(writer.get()));
  return ok_status();
}

namespace {

// Flushes one file or folder; links are not followed (they hold no data of their own).
Status sync_entry(const std::filesystem::path& path, bool folder) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (folder ? O_DIRECTORY : 0)));
  if (!fd) return os_error(errno);
  if (::fsync(fd.get()) != 0) return os_error(errno);
  return ok_status();
}

// Every file and folder below `root`, and `root` itself, on disk.
Status sync_tree(const std::filesystem::path& root) {
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(root, error);
  for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const auto type = it->symlink_status(error).type();
    if (error) break;
    if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::directory) continue;
    if (Status synced = sync_entry(it->path(), type == std::filesystem::file_type::directory); !synced) return synced;
  }
  if (error) return os_error(error.value());
  return sync_entry(root, true);
}

}  // namespace

Status install_archive(const std::filesystem::path& archive, const std::filesystem::path& dest,
                       std::uint64_t max_bytes) {
  const auto parent = dest.parent_path();
  const auto staging = parent / ("." + dest.filename().string() + ".unpacking");
  std::error_code error;
  std::filesystem::remove_all(staging, error);
  if (error) return os_error(error.value());
  auto fail = [&](Status failure) {
    std::error_code ignored;
    std::filesystem::remove_all(staging, ignored);
    return failure;
  };
  if (!std::filesystem::create_directory(staging, error)) return fail(os_error(error ? error.value() : EEXIST));
  if (Status unpacked = extract_archive(archive, staging, max_bytes); !unpacked) return fail(std::move(unpacked));
  if (Status synced = sync_tree(staging); !synced) return fail(std::move(synced));
  std::filesystem::remove_all(dest, error);
  if (error) return fail(os_error(error.value()));
  if (::rename(staging.c_str(), dest.c_str()) != 0) return fail(os_error(errno));
  // The rename itself must be on disk before the folder counts as installed.
  return sync_entry(parent, true);
}

}  // namespace veska::platform
