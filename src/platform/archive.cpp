#include "platform/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/c_handle.h"
#include "platform/descriptor.h"
#include "platform/files.h"
#include "platform/os_error.h"

namespace veska::platform {
namespace {

using ReadHandle = Owned<archive, archive_read_free>;
using WriteHandle = Owned<archive, archive_write_free>;

constexpr size_t kBlockBytes = 64 * 1024;
// What libarchive's archive_errno gives on Linux for a file in a format it does
// not read (its ARCHIVE_ERRNO_FILE_FORMAT, which it keeps out of its headers).
constexpr int kNotInAFormatRead = EILSEQ;

std::string archive_error_text(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown archive error";
}

Result<ReadHandle> open_reader(const std::filesystem::path& path) {
  ReadHandle reader(archive_read_new());
  if (!reader) return make_error("could not create an archive reader");
  // The engine ships as a zip, which compresses inside and needs no filter.
  // Each further format would bring its own ways of saying what an entry is.
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_filename(reader.get(), path.c_str(), kBlockBytes) != ARCHIVE_OK) {
    if (archive_errno(reader.get()) == kNotInAFormatRead) return make_error("engine archive is not a zip archive");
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

// Why an entry may not be unpacked, or empty when it may. The disk writer
// makes a link of any entry that carries a link target, whatever kind the
// entry says it is, so the target is checked wherever it is carried.
std::string entry_problem(archive_entry* entry) {
  const char* raw_name = archive_entry_pathname(entry);
  std::string name = raw_name ? raw_name : "";
  if (!stays_inside(name)) return "engine archive entry leads outside its folder: " + name;
  const char* symlink = archive_entry_symlink(entry);
  const char* hardlink = archive_entry_hardlink(entry);
  const auto type = archive_entry_filetype(entry);
  if (type == AE_IFLNK) {
    // Without ".." a link can only lead to the folder itself or below it,
    // whatever other links it passes through.
    if (hardlink || !symlink || !stays_inside(symlink)) return "engine archive link leads outside its folder: " + name;
    return {};
  }
  if (symlink) return "engine archive entry carries a link but is not one: " + name;
  if (hardlink && !stays_inside(hardlink)) return "engine archive link leads outside its folder: " + name;
  if (type == AE_IFREG || (type == AE_IFDIR && !hardlink)) return {};
  return "engine archive entry is not a file, folder or link: " + name;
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

// Runs `work` on a thread of its own whose working folder is `folder`. The
// thread first stops sharing its working folder and umask with the process
// (the disk writer sets the umask to 0 for a moment on every entry), so
// neither change reaches the host's other threads.
Status in_folder(const std::filesystem::path& folder, const std::function<Status()>& work) {
  Status result = ok_status();
  std::thread([&] {
    if (::unshare(CLONE_FS) != 0) {
      const int error = errno;
      result = Error{"could not give the unpacking a working folder of its own: " + os_error_text(error), error};
    } else if (::chdir(folder.c_str()) != 0) {
      result = os_error(errno);
    } else {
      result = work();
    }
  }).join();
  return result;
}

// Writes the entries of `archive_path` into the working folder, by their names
// relative to it.
Status write_entries(const std::filesystem::path& archive_path, std::uint64_t max_bytes) {
  auto reader = open_reader(archive_path);
  if (!reader) return std::move(reader).take_error();
  WriteHandle writer(archive_write_disk_new());
  if (!writer) return make_error("could not create an archive writer");
  // Names stay relative, so the writer's own checks cover only the folder:
  // no absolute name, no "..", and nothing written through a link on disk,
  // whether the archive made it or it was there before. No
  // ARCHIVE_EXTRACT_UNLINK: with the link check it removes a link in the way
  // and writes on instead of refusing. Existing files are still replaced.
  // No ARCHIVE_EXTRACT_PERM: modes are kept minus set-id bits, under the umask.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);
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
    // A folder the app could not write could never be removed by it again
    // (the next install replaces the whole folder): its owner keeps full rights.
    if (archive_entry_filetype(entry) == AE_IFDIR) archive_entry_set_perm(entry, archive_entry_perm(entry) | 0700);
    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) return make_error(archive_error_text(writer.get()));
    if (archive_entry_size(entry) > 0 || archive_entry_filetype(entry) == AE_IFREG) {
      if (Status copied = copy_data(reader->get(), writer.get(), unpacked, max_bytes); !copied) return copied;
    }
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) return make_error(archive_error_text(writer.get()));
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) return make_error(archive_error_text(writer.get()));
  return ok_status();
}

}  // namespace

Status extract_archive(const std::filesystem::path& archive_path, const std::filesystem::path& dest,
                       std::uint64_t max_bytes) {
  // A first pass over the headers, so that a refused archive writes nothing.
  if (Status checked = check_entries(archive_path, max_bytes); !checked) return checked;
  std::error_code error;
  const std::filesystem::path archive = std::filesystem::absolute(archive_path, error);
  if (error) return os_error(error.value());
  return in_folder(dest, [&] { return write_entries(archive, max_bytes); });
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
  if (Status removed = remove_tree(staging); !removed) return removed;
  auto fail = [&](Status failure) {
    (void)remove_tree(staging);
    return failure;
  };
  std::error_code error;
  if (!std::filesystem::create_directory(staging, error)) return fail(os_error(error ? error.value() : EEXIST));
  if (Status unpacked = extract_archive(archive, staging, max_bytes); !unpacked) return fail(std::move(unpacked));
  if (Status synced = sync_tree(staging); !synced) return fail(std::move(synced));
  if (Status removed = remove_tree(dest); !removed) return fail(std::move(removed));
  if (::rename(staging.c_str(), dest.c_str()) != 0) return fail(os_error(errno));
  // The rename itself must be on disk before the folder counts as installed.
  return sync_entry(parent, true);
}

}  // namespace veska::platform
