/*
 * Finds the process behind a listening TCP port by joining two /proc views. The /proc/net tables
 * give the inodes of sockets listening on the port. A scan of every process's fd links then finds
 * the first one that holds such a socket. tcp_port_holder names that process's program and checks
 * whether it, or its parent, runs this same executable.
 */
#include "platform/port_holder.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <set>
#include <system_error>

#include "platform/process_tree.h"

namespace veska::platform {
namespace fs = std::filesystem;

namespace {

// The state column holds hexadecimal codes; this one marks a listening socket.
constexpr const char* kListening = "0A";

// The inodes of the sockets that listen on `port`, from a /proc/net table.
void listening_inodes(const fs::path& table, int port, std::set<std::string>& inodes) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
      continue;
    }
    // The local field is address:port in hex: the part after the last colon is parsed base 16 and
    // must fill the field, e.g. 1F90 gives 8080.
    const auto colon = local.rfind(':');
    if (colon == std::string::npos || state != kListening) continue;
    int local_port = 0;
    const char* begin = local.data() + colon + 1;
    const char* end = local.data() + local.size();
    if (std::from_chars(begin, end, local_port, 16).ptr != end || local_port != port) continue;
    // Inode 0 is skipped, and a set keeps duplicates from the IPv4 and IPv6 tables to one entry.
    if (inode != "0") inodes.insert(inode);
  }
}

std::optional<pid_t> holder_of(const std::set<std::string>& inodes) {
  std::error_code error;
  // Entries that fail to open, such as another user's fd folder, are passed over rather than
  // ending the scan. The first matching pid wins.
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    const std::string name = process.path().filename().string();
    pid_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ptr != name.data() + name.size()) continue;
    std::error_code fd_error;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", fd_error)) {
      std::error_code link_error;
      const std::string target = fs::read_symlink(fd.path(), link_error).string();
      if (link_error || !target.starts_with("socket:[")) continue;
      // Links read socket:[<inode>]; the 8-character prefix and the closing bracket are stripped
      // before the lookup.
      if (inodes.contains(target.substr(8, target.size() - 9))) return pid;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<PortHolder> tcp_port_holder(int port) {
  std::set<std::string> inodes;
  listening_inodes("/proc/net/tcp", port, inodes);
  listening_inodes("/proc/net/tcp6", port, inodes);
  if (inodes.empty()) return std::nullopt;
  const auto pid = holder_of(inodes);
  if (!pid) return std::nullopt;
  PortHolder holder{.pid = *pid};
  holder.program = fs::path(program_of(*pid)).filename().string();
  // Another window's engine, or that window itself.
  const auto another_instance = [](pid_t candidate) { return candidate != ::getpid() && runs_this_program(candidate); };
  const auto stat = read_process_stat(*pid);
  // The parent is checked too, covering a server that another instance started as its child.
  holder.another_instance = another_instance(*pid) || (stat && another_instance(stat->parent));
  return holder;
}

}  // namespace veska::platform
