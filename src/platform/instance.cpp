#include "platform/instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/descriptor.h"
#include "platform/os_error.h"
#include "platform/process_tree.h"

namespace veska::platform {

namespace {

// The request to come forward. The holder installs its handler before it
// takes the lock, and only a holder is ever sent it. (The web view's script
// engine takes SIGUSR1 for itself.)
constexpr int kShowSignal = SIGUSR2;

gboolean show_windows(gpointer) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL || GTK_IS_OFFSCREEN_WINDOW(window) ||
        !gtk_widget_get_visible(GTK_WIDGET(window))) {
      continue;
    }
    gtk_window_present(window);
  }
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}

// What the lock file says of its holder: "<pid> <start time>".
std::string holder_record(pid_t pid) {
  const auto stat = read_process_stat(pid);
  return std::to_string(pid) + " " + std::to_string(stat ? stat->start_time : 0ULL) + "\n";
}

std::string read_record(int fd) {
  char text[64];
  const ssize_t got = ::pread(fd, text, sizeof text, 0);
  return got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string();
}

// The lock file this process holds, as "<device>.<inode>"; empty until it holds one.
std::mutex held_lock_mutex;
std::string held_lock_file;

std::string file_key(const struct stat& info) {
  return std::to_string(static_cast<unsigned long long>(info.st_dev)) + "." +
         std::to_string(static_cast<unsigned long long>(info.st_ino));
}

// The processes holding a whole-file write lock of their own (the kind the
// lock file takes); most processes hold none.
std::set<pid_t> record_lock_holders() {
  std::set<pid_t> holders;
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    // "1: POSIX  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has "->".
    std::istringstream fields(line);
    std::string number, kind, mode, access;
    long pid = 0;
    if (!(fields >> number >> kind >> mode >> access >> pid)) continue;
    if (kind == "POSIX" && access == "WRITE" && pid > 0) holders.insert(static_cast<pid_t>(pid));
  }
  return holders;
}

// Whether `pid` holds the lock of a data folder whose record names it.
bool holds_a_data_folder(pid_t pid) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (std::filesystem::directory_iterator entry(fds, error), end; !error && entry != end; entry.increment(error)) {
    std::error_code link_error;
    if (std::filesystem::read_symlink(entry->path(), link_error).filename() != kInstanceLockFile) continue;
    struct stat info {};
    if (::stat(entry->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    {
      // Closing a descriptor of the file this process holds the lock of would release it.
      std::lock_guard lock(held_lock_mutex);
      if (file_key(info) == held_lock_file) continue;
    }
    Descriptor fd(::open(entry->path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) continue;
    struct flock holder {};
    holder.l_type = F_WRLCK;
    holder.l_whence = SEEK_SET;
    if (::fcntl(fd.get(), F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK && holder.l_pid == pid &&
        read_record(fd.get()) == holder_record(pid)) {
      return true;
    }
  }
  return false;
}

LockHolder describe_holder(int fd, pid_t pid) {
  LockHolder holder{.pid = pid};
  if (pid <= 0) return holder;
  // The record is written just after the lock is taken; the program tells a
  // host that has not written it yet.
  holder.veska = runs_this_program(pid) || read_record(fd) == holder_record(pid);
  holder.program = program_of(pid);
  return holder;
}

}  // namespace

Result<std::optional<LockHolder>> lock_data_folder(const std::filesystem::path& dir) {
  const auto path = dir / kInstanceLockFile;
  // Never waits: not for the lock, nor for whatever might sit in the file's place.
  Descriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!fd) return os_error(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return os_error(errno);
  if (!S_ISREG(info.st_mode)) return make_error(path.string() + " is not a regular file");
  // A record lock, so a later start can learn who holds it. It goes with the
  // process however that ends, and no child inherits it.
  for (int attempt = 0; attempt < 100; ++attempt) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd.get(), F_SETLK, &lock) == 0) {
      // Best effort: on a full disk the record is missing, and a later start
      // still knows this host by its program.
      const std::string record = holder_record(::getpid());
      if (::ftruncate(fd.get(), 0) == 0) (void)::pwrite(fd.get(), record.data(), record.size(), 0);
      {
        std::lock_guard held(held_lock_mutex);
        held_lock_file = file_key(info);
      }
      // Held for the life of the process: closing any descriptor of the file
      // would release it.
      (void)fd.release();
      return std::optional<LockHolder>();
    }
    if (errno != EACCES && errno != EAGAIN) return os_error(errno);
    struct flock holder {};
    holder.l_type = F_WRLCK;
    holder.l_whence = SEEK_SET;
    if (::fcntl(fd.get(), F_GETLK, &holder) != 0) return os_error(errno);
    if (holder.l_type != F_UNLCK) return std::optional<LockHolder>(describe_holder(fd.get(), holder.l_pid));
    // Released in between: try again.
  }
  return make_error(path.string() + " is locked and released again too often to take");
}

std::set<pid_t> running_veska_hosts() {
  std::set<pid_t> hosts;
  for (pid_t pid : record_lock_holders()) {
    if (pid != ::getpid() && holds_a_data_folder(pid)) hosts.insert(pid);
  }
  return hosts;
}

Status ask_to_show_window(int pid) {
  if (::kill(pid, kShowSignal) != 0) return os_error(errno);
  return ok_status();
}

void show_windows_on_request() { g_unix_signal_add(kShowSignal, show_windows, nullptr); }

}  // namespace veska::platform
