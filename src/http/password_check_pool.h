#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "http/fixed_thread_pool.h"
#include "util/error.h"

namespace quillmon::http {

// Where password hashes are checked: one thread of its own, so that a flood
// of wrong passwords costs at most one core and never takes the scrape
// workers. What may wait is bounded: checks admitted and not finished
// (running or waiting) in all, and per client address, so that one client
// cannot fill the queue before another's turn. A few of the places are kept
// for addresses whose last check did not fail lately: a flood of wrong
// passwords from many addresses cannot keep out a valid user whose pair is
// not cached yet (after a restart). A check beyond these bounds is refused
// at once, before anything about its credentials is looked at.
class PasswordCheckPool {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  struct Limits {
    std::size_t checks = 8;     // admitted and not finished, all clients together
    std::size_t perClient = 2;  // of those, from one client address
    // Of `checks`, the places only an address without a recent failed
    // check may take; "recent" is within `failureMemory`.
    std::size_t reserved = 2;
    std::chrono::seconds failureMemory{60};
  };
  // Addresses with a recent failed check remembered at once; beyond it the
  // longest-remembered is forgotten.
  static constexpr std::size_t kMaxFailedClients = 4096;

  // Room for one check, held from admission until the check has ended (or
  // the admission is dropped unused).
  class Admission {
   public:
    Admission(Admission&&) noexcept = default;
    Admission& operator=(Admission&&) noexcept = default;
    ~Admission();

   private:
    friend class PasswordCheckPool;
    struct State;
    Admission(std::shared_ptr<State> state, std::string client);
    std::shared_ptr<State> state_;
    std::string client_;
  };

  explicit PasswordCheckPool(Limits limits, Clock clock = std::chrono::steady_clock::now);

  // Room for a check from `client`; the error says which bound is full.
  Result<Admission> Admit(std::string_view client);
  using Check = std::move_only_function<bool()>;
  using Decided = std::move_only_function<void(bool)>;
  // Runs `check` (true: the credentials are right) on the pool's thread,
  // remembers a failure of the admission's client, lets the admission go,
  // then calls `decided` with the result, there too. Fails, dropping both
  // unrun, only when the thread cannot be started.
  Result<void> Run(Admission admission, Check check, Decided decided);

 private:
  void remember(const std::string& client, bool allowed);

  const Limits limits_;
  Clock now_;
  std::shared_ptr<Admission::State> state_;
  FixedThreadPool threads_;  // last: its thread ends before the rest goes
};

}  // namespace quillmon::http
