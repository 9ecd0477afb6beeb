#pragma once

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
// workers. What may wait is bounded twice: checks admitted and not finished
// (running or waiting) in all, and per client address, so that one client
// cannot fill the queue before another's turn. A check beyond either bound
// is refused at once, before anything about its credentials is looked at.
class PasswordCheckPool {
 public:
  struct Limits {
    std::size_t checks = 8;     // admitted and not finished, all clients together
    std::size_t perClient = 2;  // of those, from one client address
  };

  // Room for one check, held from admission until the check has ended (or
  // the admission is dropped unused).
  class Admission {
   public:
    Admission(Admission&&) noexcept = default;
    Admission& operator=(Admission&&) noexcept = default;
    ~Admission();

   private:
    friend class PasswordCheckPool;
    struct Counts;
    Admission(std::shared_ptr<Counts> counts, std::string client);
    std::shared_ptr<Counts> counts_;
    std::string client_;
  };

  explicit PasswordCheckPool(Limits limits);

  // Room for a check from `client`; the error says which bound is full.
  Result<Admission> Admit(std::string_view client);
  using Check = std::move_only_function<bool()>;
  using Decided = std::move_only_function<void(bool)>;
  // Runs `check` on the pool's thread, lets the admission go, then calls
  // `decided` with the check's result, there too. Fails, dropping both
  // unrun, only when the thread cannot be started.
  Result<void> Run(Admission admission, Check check, Decided decided);

 private:
  const Limits limits_;
  std::shared_ptr<Admission::Counts> counts_;
  FixedThreadPool threads_;  // last: its thread ends before the counts go
};

}  // namespace quillmon::http
