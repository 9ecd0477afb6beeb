#pragma once

#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include "util/unique_fd.h"

namespace quillmon::service {

// Sets the process's signal handling; called first thing, before any thread
// exists. SIGINT, SIGTERM and SIGHUP are blocked in the calling thread and so
// in every thread it starts later: they are only ever taken by the
// SignalWatcher, and one that comes before the watcher starts waits for it
// instead of killing the process half set up. SIGPIPE (a log pipe whose
// reader went away), SIGUSR1, SIGUSR2 and SIGALRM are ignored: none of them
// means anything to the service, and their default action would end it.
void SetUpSignalHandling();

// The signal's name as the log shows it: "interrupt", "terminated",
// "hangup".
std::string_view SignalName(int signal);

// What a stop signal does while set-up still runs (nothing is serving yet,
// and the set-up may be blocked for good on a named pipe): by default it
// writes "set-up stopped by signal: <name>" to standard error and ends the
// process with status 1.
using SetUpStop = std::function<void(int signal)>;
[[noreturn]] void EndSetUp(int signal);

// Watches, on a thread of its own from construction on, for the signals
// that SetUpSignalHandling blocked:
// - SIGHUP reopens the log file (the way an outside rotation is followed)
//   and logs one info line;
// - the first SIGINT or SIGTERM after HandleSignals logs "service received
//   signal: <name>" and calls the callback once; later ones are ignored, so a
//   second signal during the stop does nothing;
// - a SIGINT or SIGTERM before HandleSignals calls `setUpStop`.
class SignalWatcher {
 public:
  explicit SignalWatcher(SetUpStop setUpStop = EndSetUp);
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;
  // Ends the wait and joins the thread.
  ~SignalWatcher();

  // Set-up is over: stop signals call `callback` from now on.
  void HandleSignals(std::function<void()> callback);

 private:
  void watch();
  void stop(int signal);

  SetUpStop setUpStop_;
  std::mutex mutex_;
  std::function<void()> callback_;  // guarded by mutex_
  bool stopping_ = false;           // guarded by mutex_
  UniqueFd signals_;
  UniqueFd wake_;
  std::thread thread_;
};

}  // namespace quillmon::service
