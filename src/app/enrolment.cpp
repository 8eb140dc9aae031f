/*
 * One mutex guards start_ and begun_, so begin runs the start at most once across threads.
 */
#include "app/enrolment.h"

namespace veska {

void Enrolment::set_start(Start start) {
  std::lock_guard lock(mutex_);
  start_ = std::move(start);
}

void Enrolment::begin(const platform::AppHandle& app) {
  std::lock_guard lock(mutex_);
  if (begun_) return;
  begun_ = true;
  if (start_) start_(app);
}

}  // namespace veska
