/*
 * Starts helper processes for Secret Service tests and keeps the first line each writes: the
 * address from a private bus, or ready from the service. A failed spawn becomes a test failure
 * instead of a throw. stop() kills the process tree and reaps it.
 */
#include "support/secret_service.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace veska::testing {

namespace {

// The first line a child writes on its stdout, without the line break.
std::string first_line(veska::platform::ChildProcess& child) {
  std::string line;
  char c = 0;
  while (::read(child.stdout_fd(), &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

}  // namespace

Helper::Helper(veska::platform::SpawnOptions options) {
  options.pipe_stdout = true;
  auto child = veska::platform::spawn_process(options);
  EXPECT_TRUE(child.ok()) << child.error();
  if (child.ok()) {
    child_ = std::move(child).value();
    first_line_ = first_line(*child_);
  }
}

void Helper::stop() {
  if (!child_) return;
  (void)child_->kill_tree();
  child_->wait();
  child_.reset();
}

std::unique_ptr<Helper> start_private_bus(const std::filesystem::path& dir) {
  return std::make_unique<Helper>(veska::platform::SpawnOptions{
      .program = "/usr/bin/dbus-daemon",
      .args = {"--session", "--nofork", "--print-address=1", "--address=unix:path=" + (dir / "bus").string()}});
}

std::unique_ptr<Helper> start_secret_service(const std::filesystem::path& program, const std::string& bus,
                                             const std::filesystem::path& items, bool stalled) {
  std::vector<std::string> args = {items.string()};
  if (stalled) args.push_back("stalled");
  auto service = std::make_unique<Helper>(veska::platform::SpawnOptions{
      .program = program,
      .args = std::move(args),
      .env_overlay = {{"DBUS_SESSION_BUS_ADDRESS", bus}}});
  EXPECT_EQ(service->first_line_written(), "ready");
  return service;
}

}  // namespace veska::testing
