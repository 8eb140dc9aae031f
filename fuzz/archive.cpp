// The engine archive's unpacking: the input as a downloaded archive, unpacked
// into a fresh folder that has a sentinel folder beside it. Whatever the
// archive holds and whether or not it is refused, nothing outside the folder
// may change, and no link inside it may lead out of it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "fuzz_support.h"
#include "platform/archive.h"

namespace fs = std::filesystem;
using namespace veska;

namespace {

constexpr std::uint64_t kMaxBytes = 1024 * 1024;
constexpr std::string_view kSentinelText = "the sentinel's own text\n";
constexpr mode_t kSentinelMode = 0640;

struct Work {
  fs::path root;      // a folder of this process's own in the temporary folder
  fs::path archive;   // root/input: the archive
  fs::path target;    // root/target: unpacked into, fresh each run
  fs::path sentinel;  // root/sentinel/file
};

// Folders may be unpacked with no permission to enter them; links are not followed.
void open_folders(const fs::path& path) {
  std::error_code error;
  if (fs::symlink_status(path, error).type() != fs::file_type::directory) return;
  chmod(path.c_str(), 0700);
  for (const auto& entry : fs::directory_iterator(path, error)) open_folders(entry.path());
}

void remove_tree(const fs::path& path) {
  open_folders(path);
  std::error_code error;
  fs::remove_all(path, error);
}

void write_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  fuzz::require(fd >= 0, "the harness's own file opens");
  fuzz::require(write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
                "the harness's own file is written");
  close(fd);
}

const Work& work_folders() {
  static const Work made = [] {
    std::string root = (fs::temp_directory_path() / "veska-fuzz-archive-XXXXXX").string();
    fuzz::require(mkdtemp(root.data()) != nullptr, "the harness's temporary folder is made");
    Work work{root, fs::path(root) / "input", fs::path(root) / "target", fs::path(root) / "sentinel" / "file"};
    fs::create_directory(work.sentinel.parent_path());
    write_file(work.sentinel, kSentinelText, kSentinelMode);
    std::atexit([] { remove_tree(work_folders().root); });
    return work;
  }();
  return made;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
  return names;
}

std::string file_text(const fs::path& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return text;
  char block[256];
  for (ssize_t got; (got = read(fd, block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(got));
  close(fd);
  return text;
}

bool is_within(const fs::path& path, const fs::path& folder) {
  const auto relative = path.lexically_normal().lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

// Where the link leads, by its text and, where it resolves, on disk.
bool leads_inside(const fs::path& link, const fs::path& folder) {
  std::error_code error;
  const fs::path text = fs::read_symlink(link, error);
  if (error || text.is_absolute() || !is_within(link.parent_path() / text, folder)) return false;
  const fs::path resolved = fs::weakly_canonical(link, error);
  return error || is_within(resolved, fs::weakly_canonical(folder));
}

void check_nothing_outside_changed(const Work& work) {
  fuzz::require(names_in(work.root) == std::set<std::string>{"input", "sentinel", "target"},
                "the unpacking adds nothing beside its folder");
  fuzz::require(names_in(work.sentinel.parent_path()) == std::set<std::string>{"file"},
                "the folder beside it keeps exactly its file");
  struct stat sentinel{};
  fuzz::require(lstat(work.sentinel.c_str(), &sentinel) == 0 && S_ISREG(sentinel.st_mode) &&
                    (sentinel.st_mode & 07777) == kSentinelMode && sentinel.st_nlink == 1 &&
                    file_text(work.sentinel) == kSentinelText,
                "the file beside it keeps its kind, mode, links and text");

  std::error_code error;
  fuzz::require(fs::symlink_status(work.target, error).type() == fs::file_type::directory,
                "the folder unpacked into is still a folder");
  open_folders(work.target);
  // Each file's links must all be inside: a file linked more often than the
  // folder shows is linked from outside.
  std::map<ino_t, std::pair<nlink_t, nlink_t>> links;  // inode: links it has, links seen
  for (fs::recursive_directory_iterator it(work.target, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    struct stat entry{};
    if (lstat(it->path().c_str(), &entry) != 0) continue;
    if (S_ISLNK(entry.st_mode)) {
      fuzz::require(leads_inside(it->path(), work.target), "no link in the unpacked folder leads out of it");
    } else if (S_ISREG(entry.st_mode)) {
      auto& [has, seen] = links[entry.st_ino];
      has = entry.st_nlink;
      ++seen;
    }
  }
  for (const auto& [inode, counts] : links) {
    fuzz::require(counts.first == counts.second, "no file in the unpacked folder is linked from outside it");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Work& work = work_folders();
  write_file(work.archive, fuzz::text_of(data, size), 0600);
  fs::create_directory(work.target);
  (void)platform::extract_archive(work.archive, work.target, kMaxBytes);
  check_nothing_outside_changed(work);
  remove_tree(work.target);
  fs::remove(work.archive);
  return 0;
}
