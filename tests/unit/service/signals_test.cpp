#include "service/signals.h"

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

namespace quillmon::service {
namespace {

using ::testing::HasSubstr;

// Throws away signals the watcher left pending, so they reach no later test.
void DrainPendingSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  const timespec now{};
  while (::sigtimedwait(&set, nullptr, &now) > 0) {
  }
}

class SignalWatcherTest : public ::testing::Test {
 protected:
  SignalWatcherTest() { SetUpSignalHandling(); }
  ~SignalWatcherTest() override { DrainPendingSignals(); }
};

TEST_F(SignalWatcherTest, ConcurrentFirstSignalIsLoggedAndCallsBackOnce) {
  const struct {
    int signal;
    std::string_view name;
    int sent;
  } cases[] = {
      {SIGTERM, "terminated", 1},
      {SIGINT, "interrupt", 1},
      {SIGINT, "interrupt", 3},
  };
  for (const auto& c : cases) {
    std::atomic<int> calls{0};
    std::promise<void> called;
    ::testing::internal::CaptureStderr();
    {
      SignalWatcher watcher;
      watcher.HandleSignals([&] {
        if (calls.fetch_add(1) == 0) called.set_value();
      });
      for (int i = 0; i < c.sent; ++i) ::kill(::getpid(), c.signal);
      ASSERT_EQ(called.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready)
          << c.name;
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls.load(), 1) << c.name;
    const std::string line = "service received signal: " + std::string(c.name);
    EXPECT_THAT(log, HasSubstr(line));
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
    DrainPendingSignals();
  }
}

TEST_F(SignalWatcherTest, ConcurrentWatcherWithoutASignalEndsWithItsOwner) {
  std::atomic<int> calls{0};
  {
    SignalWatcher watcher;
    watcher.HandleSignals([&] { ++calls; });
  }
  EXPECT_EQ(calls.load(), 0);
}

TEST(SignalNameTest, NamesTheTerminationSignals) {
  EXPECT_EQ(SignalName(SIGINT), "interrupt");
  EXPECT_EQ(SignalName(SIGTERM), "terminated");
}

}  // namespace
}  // namespace quillmon::service
