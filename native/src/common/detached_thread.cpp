#include "common/detached_thread.h"

#include <atomic>
#include <system_error>
#include <thread>

namespace quorvel {
namespace {

void make_std_thread(std::function<void()>&& body) { std::thread(std::move(body)).detach(); }

std::atomic<ThreadMaker> g_thread_maker{make_std_thread};

}  // namespace

Result<void> start_detached_thread(std::function<void()> body) {
  try {
    g_thread_maker.load()(std::move(body));
  } catch (const std::system_error& e) {
    return err(e.what());
  }
  return {};
}

ThreadMaker replace_thread_maker(ThreadMaker maker) { return g_thread_maker.exchange(maker); }

}  // namespace quorvel
