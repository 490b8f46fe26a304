#include <pthread.h>

#include <cstring>

#include "platform/platform.h"

namespace quorvel::platform {
namespace {

void* trampoline(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr); e != 0) return err(std::strerror(e));
  int e = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (e == 0) e = pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&fn));
  pthread_attr_destroy(&attr);
  if (e != 0) return err(std::strerror(e));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace quorvel::platform
