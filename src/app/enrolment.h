#pragma once
// "Using Veska enrolls this computer in the network": the control-plane task,
// which registers the computer and reports its processor, memory and sharing
// settings, starts only once the user has accepted the terms. Setup begins it
// when they were accepted in an earlier run; the page's acceptance begins it
// otherwise. Until then nothing about the computer leaves it.
#include <functional>
#include <mutex>

#include "platform/app_handle.h"

namespace veska {

class Enrolment {
 public:
  using Start = std::function<void(const platform::AppHandle&)>;

  // What begin() runs; set by setup before the state is shared.
  void set_start(Start start);
  // Runs the start the first time it is called; later calls do nothing.
  void begin(const platform::AppHandle& app);

 private:
  std::mutex mutex_;
  Start start_;
  bool begun_ = false;
};

}  // namespace veska
