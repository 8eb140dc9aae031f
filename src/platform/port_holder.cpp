#include "platform/port_holder.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace veska::platform {
namespace fs = std::filesystem;

namespace {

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
    const auto colon = local.rfind(':');
    if (colon == std::string::npos || state != kListening) continue;
    int local_port = 0;
    const char* begin = local.data() + colon + 1;
    const char* end = local.data() + local.size();
    if (std::from_chars(begin, end, local_port, 16).ptr != end || local_port != port) continue;
    if (inode != "0") inodes.insert(inode);
  }
}

std::optional<pid_t> holder_of(const std::set<std::string>& inodes) {
  std::error_code error;
  for (const auto& process : fs::directory_iterator("/proc", error)) {
    const std::string name = process.path().filename().string();
    pid_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ptr != name.data() + name.size()) continue;
    std::error_code fd_error;
    for (const auto& fd : fs::directory_iterator(process.path() / "fd", fd_error)) {
      std::error_code link_error;
      const std::string target = fs::read_symlink(fd.path(), link_error).string();
      if (link_error || !target.starts_with("socket:[")) continue;
      if (inodes.contains(target.substr(8, target.size() - 9))) return pid;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> executable_of(pid_t pid) {
  std::error_code error;
  fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  if (error) return std::nullopt;
  return exe;
}

std::optional<pid_t> parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // After the command name, which may hold anything, in parentheses.
  const auto close = content.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(content.substr(close + 1));
  std::string state;
  pid_t parent = 0;
  if (!(rest >> state >> parent)) return std::nullopt;
  return parent;
}

// A process other than this one that runs the same executable.
bool is_another_instance(pid_t pid, const std::optional<fs::path>& own) {
  if (!own || pid == ::getpid()) return false;
  return executable_of(pid) == own;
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
  if (auto exe = executable_of(*pid)) {
    holder.program = exe->filename().string();
  } else {
    std::ifstream comm("/proc/" + std::to_string(*pid) + "/comm");
    std::getline(comm, holder.program);
  }
  const auto own = executable_of(::getpid());
  const auto parent = parent_of(*pid);
  holder.another_instance = is_another_instance(*pid, own) || (parent && is_another_instance(*parent, own));
  return holder;
}

}  // namespace veska::platform
