/*
 * Tests OutputLog, which drains the reading end of a pipe into a log file on a TaskRunner. The
 * file starts with a line ending " UTC started" and then keeps the raw bytes unchanged, with
 * owner-only permissions. last_lines returns recent non-blank lines, cleaned and cut to length.
 * Past max_bytes the log moves its content to a ".1" file and starts afresh. FedLog holds the
 * writing end, and closing it ends the log's input. The last test checks tcp_port_taken against a
 * loopback server before and after it stops.
 */
#include "platform/output_log.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>

#include "platform/local_port.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

using veska::platform::OutputLog;
using veska::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// A pipe whose reading end goes to a new log; write() feeds it.
struct FedLog {
  // The pipe is created close-on-exec. The drain runs on pipe_drain_runner() unless a runner is
  // passed in.
  FedLog(const fs::path& path, std::uint64_t max_bytes,
         veska::platform::TaskRunner& drains = veska::platform::pipe_drain_runner()) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    writer = fds[1];
    // OutputLog gets the reading end, while writer stays with the test. "started" is the text of
    // the log's first line.
    log = OutputLog::start(fds[0], path, max_bytes, "started", drains);
  }
  void write(const std::string& text) const {
    EXPECT_EQ(::write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Closing the writer gives the reader end-of-file. wait_for_end returns false if the drain has
  // not reached it within 10 s.
  bool end() {
    ::close(writer);
    return log->wait_for_end(std::chrono::seconds(10));
  }
  int writer = -1;
  std::shared_ptr<OutputLog> log;
};

}  // namespace

TEST(OutputLog, KeepsWhatWasWrittenAndItsLastLines) {
  TempDir dir;
  FedLog fed(dir / "server.log", 1 << 20);
  // Worked example: the lines are "one", "", "  ", "two\r", the long line and "partial \xff" with
  // no newline. last_lines(3, 14) skips the two blank lines and drops "\r". It cuts the long line
  // to its first 14 bytes, "three is long ", and replaces \xff with U+FFFD.
  fed.write("one\n\n  \ntwo\r\nthree is long enough to be cut\npartial \xff");
  ASSERT_TRUE(fed.end());
  // Blank lines are passed over, a last line without its end counts, and
  // every line is valid UTF-8 and no longer than asked for.
  EXPECT_EQ(fed.log->last_lines(3, 14), (std::vector<std::string>{"two", "three is long ", "partial \xEF\xBF\xBD"}));
  // Asking for 10 lines returns all four that are not blank.
  EXPECT_EQ(fed.log->last_lines(10).size(), 4u);
  const std::string kept = dir.read("server.log");
  // The file keeps the bytes exactly as written, including "\r" and the invalid \xff.
  EXPECT_TRUE(kept.ends_with(" UTC started\none\n\n  \ntwo\r\nthree is long enough to be cut\npartial \xff")) << kept;
  EXPECT_EQ(fs::status(dir / "server.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(OutputLog, IsDrainedOnTheRunnerItIsHanded) {
  TempDir dir;
  veska::platform::TaskRunner drains(1);
  std::promise<void> release;
  // The runner's only worker is kept waiting on release, so the log's drain cannot start yet.
  drains.post([done = release.get_future().share()] { done.wait(); });
  FedLog fed(dir / "server.log", 1 << 20, drains);
  fed.write("kept\n");
  ::close(fed.writer);
  // The runner's one worker is busy: nothing has read the pipe yet.
  EXPECT_FALSE(fed.log->wait_for_end(std::chrono::milliseconds(200)));
  // Freeing the worker lets the queued drain read the pipe to its end.
  release.set_value();
  ASSERT_TRUE(fed.log->wait_for_end(std::chrono::seconds(10)));
  EXPECT_EQ(fed.log->last_lines(1), std::vector<std::string>{"kept"});
}

TEST(OutputLog, StartsAfreshPastItsLimitKeepingTheOneBefore) {
  TempDir dir;
  // Each line is 100 bytes with its newline. 25 of them come to 2500 bytes, more than the current
  // and ".1" files can hold together at 1000 each, so the oldest lines are dropped.
  const std::string line(99, 'x');
  {
    FedLog fed(dir / "server.log", 1000);
    for (int i = 0; i < 25; ++i) fed.write(line + "\n");
    fed.write("last\n");
    ASSERT_TRUE(fed.end());
    EXPECT_EQ(fed.log->last_lines(1), std::vector<std::string>{"last"});
  }
  const auto current = fs::file_size(dir / "server.log");
  const auto previous = fs::file_size(dir / "server.log.1");
  EXPECT_LE(current, 1000u);
  EXPECT_LE(previous, 1000u);
  EXPECT_TRUE(dir.read("server.log").ends_with("last\n"));
  // A new run adds to the same log, within the same limit.
  FedLog again(dir / "server.log", 1000);
  again.write("more\n");
  ASSERT_TRUE(again.end());
  EXPECT_TRUE(dir.read("server.log").ends_with("started\nmore\n"));
  EXPECT_LE(fs::file_size(dir / "server.log"), 1000u);
  // "last" may sit in either file, depending on whether the new run's lines made the log rotate
  // again.
  EXPECT_NE((dir.read("server.log") + dir.read("server.log.1")).find("last\n"), std::string::npos);
}

TEST(LocalPort, ATakenPortIsToldFromAFreeOne) {
  veska::testing::LoopbackServer server;
  server.start();
  // While the server listens, its port is taken. After stop, the same port must read as free.
  EXPECT_TRUE(veska::platform::tcp_port_taken("127.0.0.1", server.port()));
  server.stop();
  EXPECT_FALSE(veska::platform::tcp_port_taken("127.0.0.1", server.port()));
}
