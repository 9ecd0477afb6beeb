#include "http/password_check_pool.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

namespace quillmon::http {

struct PasswordCheckPool::Admission::Counts {
  std::mutex mu;
  std::size_t admitted = 0;
  std::map<std::string, std::size_t, std::less<>> byClient;
};

PasswordCheckPool::Admission::Admission(std::shared_ptr<Counts> counts, std::string client)
    : counts_(std::move(counts)), client_(std::move(client)) {}

PasswordCheckPool::Admission::~Admission() {
  if (!counts_) return;  // moved from
  std::lock_guard lock(counts_->mu);
  --counts_->admitted;
  const auto found = counts_->byClient.find(client_);
  if (--found->second == 0) counts_->byClient.erase(found);
}

PasswordCheckPool::PasswordCheckPool(Limits limits)
    : limits_(limits),
      counts_(std::make_shared<Admission::Counts>()),
      threads_(1, "password check") {}

Result<PasswordCheckPool::Admission> PasswordCheckPool::Admit(std::string_view client) {
  std::lock_guard lock(counts_->mu);
  if (counts_->admitted >= limits_.checks) {
    return Fail(Error(fmt::format("{} password checks in progress, the most allowed at once",
                                  counts_->admitted)));
  }
  auto found = counts_->byClient.find(client);
  if (found == counts_->byClient.end()) {
    found = counts_->byClient.emplace(std::string(client), 0).first;
  } else if (found->second >= limits_.perClient) {
    return Fail(Error(
        fmt::format("{} password checks from one client in progress, the most one client may have",
                    found->second)));
  }
  ++found->second;
  ++counts_->admitted;
  return Admission(counts_, std::string(client));
}

Result<void> PasswordCheckPool::Run(Admission admission, Check check, Decided decided) {
  return threads_.Submit([admission = std::optional<Admission>(std::move(admission)),
                          check = std::move(check), decided = std::move(decided)]() mutable {
    const bool result = check();
    // The place is free before anyone learns of the result.
    admission.reset();
    decided(result);
  });
}

}  // namespace quillmon::http
