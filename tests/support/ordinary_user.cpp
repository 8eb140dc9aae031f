/*
 * Without root, runs work in place. With root, hands dir to kNobody and runs work in a forked
 * child that becomes that user.
 */
#include "support/ordinary_user.h"

#include <sys/wait.h>
#include <unistd.h>

namespace veska::testing {

bool as_ordinary_user(const std::filesystem::path& dir, const std::function<bool()>& work) {
  if (::geteuid() != 0) return work();
  constexpr uid_t kNobody = 65534;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    (void)::lchown(entry.path().c_str(), kNobody, kNobody);
  }
  if (::chown(dir.c_str(), kNobody, kNobody) != 0) return false;
  const pid_t child = ::fork();
  if (child == 0) {
    // The group is set before the user, while the child can still change it. Exit 2 and exit 1
    // both make the parent return false.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    ::_exit(work() ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace veska::testing
