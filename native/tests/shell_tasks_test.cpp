// The shell's task runtime, which runs the asynchronous commands.
#include "shell/task_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/out_of_threads.h"

namespace quorvel::shell {
namespace {

TEST(TaskRuntime, ATaskWithoutAThreadIsRefusedUnrun) {
  std::atomic<bool> ran{false};
  {
    // RunningOutOfThreads(0) makes thread creation fail inside this scope. spawn_task must report
    // that failure with the thread error text and never run the work inline, which ran staying
    // false confirms.
    test::RunningOutOfThreads none(0);
    auto refused = spawn_task([&] { ran = true; });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "could not start the task thread: " + test::RunningOutOfThreads::no_thread());
  }
  EXPECT_FALSE(ran);
  // With the limit gone, the task runs on its own thread, and the loop waits up to 1000 × 10 ms
  // for it.
  ASSERT_TRUE(spawn_task([&] { ran = true; }));
  for (int i = 0; i < 1000 && !ran; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace quorvel::shell
