#include "platform/instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/descriptor.h"
#include "platform/os_error.h"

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

}  // namespace

Result<std::optional<int>> lock_data_folder(const std::filesystem::path& dir) {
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
      // Held for the life of the process: closing any descriptor of the file
      // would release it.
      (void)fd.release();
      return std::optional<int>();
    }
    if (errno != EACCES && errno != EAGAIN) return os_error(errno);
    struct flock holder {};
    holder.l_type = F_WRLCK;
    holder.l_whence = SEEK_SET;
    if (::fcntl(fd.get(), F_GETLK, &holder) != 0) return os_error(errno);
    if (holder.l_type != F_UNLCK) return std::optional<int>(holder.l_pid > 0 ? holder.l_pid : 0);
    // Released in between: try again.
  }
  return make_error(path.string() + " is locked and released again too often to take");
}

Status ask_to_show_window(int pid) {
  if (::kill(pid, kShowSignal) != 0) return os_error(errno);
  return ok_status();
}

void show_windows_on_request() { g_unix_signal_add(kShowSignal, show_windows, nullptr); }

}  // namespace veska::platform
