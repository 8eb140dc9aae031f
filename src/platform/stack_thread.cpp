/*
 * Runs a job on a pthread with a chosen stack size and blocks until the job returns.
 */
#include "platform/stack_thread.h"

#include <pthread.h>

#include "platform/os_error.h"

namespace veska::platform {

Status run_with_stack(std::size_t stack_bytes, const std::function<void()>& job) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  const int created = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        (*static_cast<const std::function<void()>*>(data))();
        return nullptr;
      },
      const_cast<std::function<void()>*>(&job));
  pthread_attr_destroy(&attributes);
  // pthread_create returns its error code instead of setting errno.
  if (created != 0) return os_error(created);
  pthread_join(thread, nullptr);
  return ok_status();
}

}  // namespace veska::platform
