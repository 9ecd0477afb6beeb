#include "http/password_check_pool.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <vector>

namespace quillmon::http {
namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

class PasswordCheckPoolTest : public ::testing::Test {
 protected:
  // Runs a check from `client` with the given outcome and waits for it.
  void CheckOnce(std::string_view client, bool right) {
    auto admission = pool_.Admit(client);
    ASSERT_TRUE(admission.has_value()) << admission.error().Message();
    std::promise<bool> decided;
    ASSERT_TRUE(pool_.Run(
        std::move(*admission), [right] { return right; },
        [&decided](bool allowed) { decided.set_value(allowed); }));
    EXPECT_EQ(decided.get_future().get(), right);
  }

  steady_clock::time_point now_{};
  PasswordCheckPool pool_{
      {.checks = 4, .perClient = 2, .reserved = 2, .failureMemory = seconds(60)},
      [this] { return now_; }};
};

TEST_F(PasswordCheckPoolTest, AddressesThatFailedLatelyGetOnlyTheSharedPlaces) {
  CheckOnce("192.0.2.1", false);
  CheckOnce("192.0.2.2", false);
  std::vector<PasswordCheckPool::Admission> held;
  const auto admit = [&](std::string_view client) {
    auto admission = pool_.Admit(client);
    if (admission) held.push_back(std::move(*admission));
    return admission.has_value();
  };
  EXPECT_TRUE(admit("192.0.2.1"));
  EXPECT_TRUE(admit("192.0.2.1"));
  EXPECT_FALSE(admit("192.0.2.1"));  // its own budget
  EXPECT_FALSE(admit("192.0.2.2"));  // the shared places are taken
  // Addresses without a failure still find the reserved places.
  EXPECT_TRUE(admit("198.51.100.1"));
  EXPECT_TRUE(admit("198.51.100.2"));
  EXPECT_FALSE(admit("198.51.100.3"));
  const auto refused = pool_.Admit("198.51.100.3");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Message(), "4 password checks in progress, the most allowed at once");

  // Places come back when admissions end.
  held.clear();
  EXPECT_TRUE(admit("192.0.2.2"));
  EXPECT_TRUE(admit("192.0.2.2"));
  EXPECT_FALSE(admit("192.0.2.1"));
  held.clear();

  // A failure is forgotten after a while, or at the next right password.
  now_ += seconds(61);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(admit("192.0.2.2"));
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(admit("198.51.100.4"));
  held.clear();
  CheckOnce("192.0.2.1", false);
  CheckOnce("192.0.2.1", true);
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(admit("192.0.2.1"));
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(admit("198.51.100.5"));
}

}  // namespace
}  // namespace quillmon::http
