/*
 * Runs password checks on a single thread and limits how many may be waiting or running, in total
 * and per client. Admit takes a place and returns an Admission that holds it; Run moves that into
 * the queued job, and its destructor gives the place back. Clients whose last check failed
 * recently get fewer places, so that the reserved ones stay open to others. The counts live in a
 * shared State, which an Admission keeps alive even past the pool.
 */
#include "http/password_check_pool.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace quillmon::http {

struct PasswordCheckPool::Admission::State {
  std::mutex mu;
  std::size_t admitted = 0;
  std::map<std::string, std::size_t, std::less<>> byClient;
  // When each address's last check failed, while that is recent.
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> failedAt;
};

PasswordCheckPool::Admission::Admission(std::shared_ptr<State> state, std::string client)
    : state_(std::move(state)), client_(std::move(client)) {}

PasswordCheckPool::Admission::~Admission() {
  if (!state_) return;  // moved from
  std::lock_guard lock(state_->mu);
  --state_->admitted;
  const auto found = state_->byClient.find(client_);
  // Entries go at zero, so the map holds only clients with a check in progress.
  if (--found->second == 0) state_->byClient.erase(found);
}

PasswordCheckPool::PasswordCheckPool(Limits limits, Clock clock)
    : limits_(limits),
      now_(std::move(clock)),
      state_(std::make_shared<Admission::State>()),
      threads_(1, "password check") {}

Result<PasswordCheckPool::Admission> PasswordCheckPool::Admit(std::string_view client) {
  const auto now = now_();
  std::lock_guard lock(state_->mu);
  std::size_t places = limits_.checks;
  if (const auto failed = state_->failedAt.find(client); failed != state_->failedAt.end()) {
    if (now - failed->second < limits_.failureMemory) {
      // With 8 checks and 2 reserved, a client that failed recently is refused once 6 are
      // admitted. The min keeps the unsigned subtraction from wrapping.
      places -= std::min(limits_.reserved, places);
    } else {
      state_->failedAt.erase(failed);
    }
  }
  // Tested before the client's entry is created, so a refusal here leaves no empty entry behind.
  if (state_->admitted >= places) {
    return Fail(Error(
        fmt::format("{} password checks in progress, the most allowed at once", state_->admitted)));
  }
  auto found = state_->byClient.find(client);
  if (found == state_->byClient.end()) {
    found = state_->byClient.emplace(std::string(client), 0).first;
  } else if (found->second >= limits_.perClient) {
    return Fail(Error(
        fmt::format("{} password checks from one client in progress, the most one client may have",
                    found->second)));
  }
  ++found->second;
  ++state_->admitted;
  return Admission(state_, std::string(client));
}

void PasswordCheckPool::remember(const std::string& client, bool allowed) {
  const auto now = now_();
  std::lock_guard lock(state_->mu);
  auto& failedAt = state_->failedAt;
  if (allowed) {
    failedAt.erase(client);
    return;
  }
  // At the cap, a new address replaces the one whose failure is oldest; an address already present
  // only has its time updated.
  if (failedAt.size() >= kMaxFailedClients && !failedAt.contains(client)) {
    failedAt.erase(std::ranges::min_element(
        failedAt, [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  failedAt.insert_or_assign(client, now);
}

Result<void> PasswordCheckPool::Run(Admission admission, Check check, Decided decided) {
  return threads_.Submit([this, admission = std::optional<Admission>(std::move(admission)),
                          check = std::move(check), decided = std::move(decided)]() mutable {
    const bool allowed = check();
    remember(admission->client_, allowed);
    // The place is free before anyone learns of the result.
    admission.reset();
    decided(allowed);
  });
}

}  // namespace quillmon::http
