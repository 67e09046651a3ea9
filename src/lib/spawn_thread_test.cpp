#include "lib/spawn_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <memory>
#include <thread>

#include "ext/companion_listener.h"
#include "lib/reader.h"
#include "lm/worker_pool.h"
#include "platform/fake_shell.h"

namespace brivel {
namespace {

// Every later thread asks for a stack no system can map, so creating one fails.
void refuse_threads() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::size_t{1} << 47);
  pthread_setattr_default_np(&attr);
  pthread_attr_destroy(&attr);
}

TEST(SpawnThread, RunsTheBody) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  spawn_thread_or_die([done] { done->store(true); });
  for (int i = 0; i < 500 && !done->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(done->load());
}

TEST(SpawnThreadDeathTest, BackgroundThreadsThatCannotStartEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const char* expected = "failed to spawn thread: Resource temporarily unavailable \\(os error 11\\)";
  EXPECT_DEATH(
      {
        refuse_threads();
        (void)start_listener("0123456789abcdef0123456789abcdef", nullptr);
      },
      expected);
  EXPECT_DEATH(
      {
        refuse_threads();
        FakeShell shell;
        (void)start_reader(shell, std::make_shared<Live>(true), nullptr, [] { return WindowReader{}; });
      },
      expected);
}

// A scoring request when no worker can start is answered with the error, not a crash or a hang.
TEST(SpawnThreadDeathTest, WorkerPoolThatCannotStartRefusesTheJob) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        refuse_threads();
        auto queued = run_on_worker_pool([] {});
        std::fprintf(stderr, "%s\n", queued ? "queued" : queued.error().message.c_str());
        std::exit(queued ? 1 : 0);
      },
      testing::ExitedWithCode(0), "failed to spawn thread: Resource temporarily unavailable \\(os error 11\\)");
}

}  // namespace
}  // namespace brivel
