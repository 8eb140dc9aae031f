#pragma once
// Runs pieces of work on worker threads that it starts as they are needed, up
// to a bound, and keeps while it lives: no thread per piece. Pieces start in
// the order they were handed in. With one worker, each starts once the one
// before it has ended: never two at once. A piece that throws is noted on
// standard error and the worker goes on.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace veska::platform {

class TaskRunner {
 public:
  explicit TaskRunner(std::size_t max_workers);
  // Lets the pieces handed in run to their end, then joins the workers. The
  // application's runners are never destroyed: their workers live as long as
  // the process.
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Hands in `work`; a free worker takes it, or a new one while there are
  // fewer than the bound, otherwise it waits for the first worker to finish.
  // Throws std::system_error when no thread can be started and none runs.
  void post(std::function<void()> work);

  // The workers started so far.
  std::size_t workers() const;
  // Those of them waiting for a piece.
  std::size_t idle_workers() const;

 private:
  void run();

  const std::size_t max_workers_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace veska::platform
