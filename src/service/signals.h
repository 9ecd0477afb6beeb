#pragma once

#include <functional>
#include <string_view>
#include <thread>

#include "util/unique_fd.h"

namespace quillmon::service {

// Blocks SIGINT and SIGTERM in the calling thread and so in every thread it
// starts later. Called first thing, before any thread exists: the signals are
// then only ever taken by the watcher, and one that comes before the watcher
// starts waits for it instead of killing the process half set up.
void BlockTerminationSignals();

// The signal's name as the log shows it: "interrupt", "terminated".
std::string_view SignalName(int signal);

// Waits on a thread of its own for the first SIGINT or SIGTERM (which must be
// blocked, see above), logs "service received signal: <name>" and calls the
// callback once. Later signals stay blocked and are ignored, so a second
// signal during the stop does nothing.
class SignalWatcher {
 public:
  SignalWatcher() = default;
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;
  // Ends the wait, if no signal has come, and joins the thread.
  ~SignalWatcher();

  void HandleSignals(std::function<void()> callback);

 private:
  void watch(std::function<void()> callback);

  UniqueFd signals_;
  UniqueFd wake_;
  std::thread thread_;
};

}  // namespace quillmon::service
