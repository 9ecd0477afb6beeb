#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/password_check_pool.h"
#include "http/request.h"

namespace quillmon::http {

// Basic authentication against bcrypt hashes. A full bcrypt costs tens of
// milliseconds, so a verified (user, password) pair is remembered: as a
// keyed hash of the pair under a key made afresh for each process, never
// the password itself. Safe for use from several threads.
class BasicAuth {
 public:
  enum class Outcome { Allowed, Denied, NeedsHash };

  // `users`: user name and bcrypt hash. Needs at least one user.
  explicit BasicAuth(std::vector<std::pair<std::string, std::string>> users);

  // Cheap, for the I/O thread: Allowed for a pair verified before, Denied
  // for a missing or malformed Authorization header, NeedsHash when only a
  // full bcrypt can tell.
  Outcome CheckCached(std::optional<std::string_view> authorization) const;
  // The full check: a bcrypt on a cache miss, which a success fills. A name
  // that is no user costs a bcrypt too, so timing does not tell users apart.
  bool Check(std::optional<std::string_view> authorization);

  // How many verified pairs are remembered.
  std::size_t CachedPairs() const;

  // Remembered pairs beyond this many empty the cache.
  static constexpr std::size_t kMaxCachedPairs = 1024;

 private:
  using PairKey = std::array<unsigned char, 32>;
  struct Credentials {
    std::string user;
    std::string password;
  };
  static std::optional<Credentials> parse(std::optional<std::string_view> authorization);
  PairKey keyOf(const Credentials& credentials) const;
  const std::string* hashOf(std::string_view user) const;

  std::vector<std::pair<std::string, std::string>> users_;
  std::array<unsigned char, 32> secret_{};
  mutable std::mutex mu_;  // guards verified_
  std::set<PairKey> verified_;
};

// The middleware step: a request without valid credentials is answered 401
// "Unauthorized" with "WWW-Authenticate: Basic" and is not routed. A pair
// verified before goes on at once. Any other pair is checked on `pool`
// (Request::deferred); when the pool has no room for it, the request is
// answered 429 at once, without a hash and whatever the user name, so that
// a flood of wrong passwords neither takes more than the pool's core nor
// tells users apart by timing. Requests for exactly one of `openPaths` pass
// without credentials.
HandlerFunc BasicAuthStep(std::shared_ptr<BasicAuth> auth, std::shared_ptr<PasswordCheckPool> pool,
                          std::vector<std::string> openPaths = {});

}  // namespace quillmon::http
