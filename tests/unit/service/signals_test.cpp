/*
 * Sends real signals to the test process and checks where SignalWatcher routes them: to a set-up
 * action before HandleSignals, to the callback after it, or to the logger for SIGHUP. The fixture
 * prepares signal handling before a test body runs and drains leftovers after it, because pending
 * signals belong to the process and outlive a watcher. Results come back through promises with a
 * ten-second limit, so a lost signal fails the test instead of hanging it.
 */
#include "service/signals.h"

#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "log/file_rotator.h"
#include "log/logger.h"
#include "support/fixture_tree.h"
#include "util/file_read.h"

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
  // A zero timeout makes sigtimedwait poll: it returns the signal number while one is pending and
  // -1 once none is left, which ends the loop.
  const timespec now{};
  while (::sigtimedwait(&set, nullptr, &now) > 0) {
  }
}

class SignalWatcherTest : public ::testing::Test {
 protected:
  // Has to come before a test sends anything, since the default action of SIGINT, SIGTERM and
  // SIGHUP ends the process.
  SignalWatcherTest() { SetUpSignalHandling(); }
  ~SignalWatcherTest() override { DrainPendingSignals(); }
};

TEST_F(SignalWatcherTest, ConcurrentFirstSignalIsLoggedAndCallsBackOnce) {
  const struct {
    int signal;
    std::string_view name;
    // Standard signals do not queue, so three SIGINTs may arrive as one or as several. The
    // callback count must be 1 either way.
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
        // A second set_value would throw, so the promise is set on the first call and the counter
        // records extra ones.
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
    // The first and the last match are at the same position, so the line was logged once.
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
    // A surplus signal from this case would otherwise be taken by the next case's watcher.
    DrainPendingSignals();
  }
}

// The watcher's destructor has to return although no signal ever came; a watcher that still waited
// for one would hang here.
TEST_F(SignalWatcherTest, ConcurrentWatcherWithoutASignalEndsWithItsOwner) {
  std::atomic<int> calls{0};
  {
    SignalWatcher watcher;
    watcher.HandleSignals([&] { ++calls; });
  }
  EXPECT_EQ(calls.load(), 0);
}

// Before HandleSignals, set-up still runs: a stop signal goes to the set-up
// action (which ends the process in the service), and only the ones after
// HandleSignals reach the callback.
TEST_F(SignalWatcherTest, ConcurrentStopSignalDuringSetUpGoesToTheSetUpAction) {
  std::promise<int> setUpStopped;
  std::promise<void> called;
  std::atomic<int> calls{0};
  {
    SignalWatcher watcher([&](int signal) { setUpStopped.set_value(signal); });
    ::kill(::getpid(), SIGTERM);
    auto stopped = setUpStopped.get_future();
    // Waits until SIGTERM has been handled before HandleSignals is called; otherwise it could
    // still be pending and reach the callback.
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(stopped.get(), SIGTERM);

    watcher.HandleSignals([&] {
      if (calls.fetch_add(1) == 0) called.set_value();
    });
    ::kill(::getpid(), SIGINT);
    ASSERT_EQ(called.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  EXPECT_EQ(calls.load(), 1);
}

// The way an outside rotation is followed: the file is moved away, SIGHUP
// makes the logger open the path afresh, and the info line is the new
// file's first. The watcher goes on watching for the stop.
TEST_F(SignalWatcherTest, ConcurrentHangupReopensTheLogFile) {
  testing::FixtureTree tree;
  const std::string path = tree.Path("q.log");
  log::Init(log::NewFileRotator(path, 1 << 20, std::chrono::hours(1)), "info");
  log::Infof("before the rotation");
  // A rename leaves the open descriptor on the moved file, so nothing exists at path until the
  // logger opens it again. The loop below relies on that.
  std::filesystem::rename(path, path + ".1");

  std::promise<void> called;
  {
    SignalWatcher watcher;
    watcher.HandleSignals([&] { called.set_value(); });
    ::kill(::getpid(), SIGHUP);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // SIGTERM is held back until the hangup has taken effect, which fixes the order of the two log
    // lines. On a timeout the test goes on and the check of the reopened file reports it.
    while (!std::filesystem::exists(path) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(::getpid(), SIGTERM);
    ASSERT_EQ(called.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  // Restored before the assertions, which could leave the test early with the logger still on this
  // file.
  log::InitDefaultLog();
  const auto reopened = ReadWhole(path);
  ASSERT_TRUE(reopened.has_value()) << "the log file was not opened afresh";
  EXPECT_THAT(*reopened, ::testing::StartsWith("[INFO] "));
  EXPECT_THAT(*reopened, HasSubstr("]:  service received signal: hangup, log file reopened\n"));
  EXPECT_THAT(*reopened, HasSubstr("]:  service received signal: terminated\n"));
  const auto moved = ReadWhole(path + ".1");
  ASSERT_TRUE(moved.has_value());
  EXPECT_THAT(*moved, HasSubstr("before the rotation"));
  EXPECT_THAT(*moved, ::testing::Not(HasSubstr("hangup")));
}

TEST(SignalNameTest, NamesTheWatchedSignals) {
  EXPECT_EQ(SignalName(SIGINT), "interrupt");
  EXPECT_EQ(SignalName(SIGTERM), "terminated");
  EXPECT_EQ(SignalName(SIGHUP), "hangup");
}

}  // namespace
}  // namespace quillmon::service
