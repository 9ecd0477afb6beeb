/*
 * Checks Basic credentials in two stages, so that the slow bcrypt runs on a pool and not in the
 * request handler. The handler from BasicAuthStep first asks CheckCached, which only decodes the
 * header and looks up a keyed hash. An unknown pair needs a place in the pool, and then a deferred
 * step runs Check there and answers through the request's completion callback. Both stages share
 * the set of verified pairs, guarded by a mutex, and Check adds to it after a bcrypt match.
 */
#include "http/basic_auth.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "http/bcrypt.h"
#include "http/error_answer.h"
#include "log/log_throttle.h"
#include "util/base64.h"

namespace quillmon::http {

BasicAuth::BasicAuth(std::vector<std::pair<std::string, std::string>> users)
    : users_(std::move(users)) {
  // Without a random key the cache could not be keyed safely.
  if (RAND_bytes(secret_.data(), static_cast<int>(secret_.size())) != 1) std::abort();
}

// Splits at the first colon, so a password may contain colons: "alice:a:b" gives user "alice" and
// password "a:b". An empty user or password is accepted here and left to the later checks. A
// header shorter than the scheme is compared as it is, since substr stops at its end.
std::optional<BasicAuth::Credentials> BasicAuth::parse(
    std::optional<std::string_view> authorization) {
  constexpr std::string_view kScheme = "Basic ";
  // The scheme's name is matched without regard to case, as header names are.
  if (!authorization || !HeaderNameEqual(authorization->substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  auto decoded = DecodeBase64(authorization->substr(kScheme.size()));
  if (!decoded) return std::nullopt;
  const std::size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return Credentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

// For example, ("ab", "c") becomes "2:abc" and ("a", "bc") becomes "1:abc"; without the length
// both would be "abc" and share a cache entry.
BasicAuth::PairKey BasicAuth::keyOf(const Credentials& credentials) const {
  // The user name's length first, so that no other pair joins to the same
  // bytes.
  std::string message = std::to_string(credentials.user.size()) + ":" + credentials.user;
  message += credentials.password;
  PairKey key{};
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), key.data(), &length);
  // The joined message holds the password in plain text, so it is wiped before its memory is
  // freed.
  OPENSSL_cleanse(message.data(), message.size());
  return key;
}

// The pointer refers into users_, which is not changed after construction, so it needs no lock and
// stays valid as long as this object. If a name is listed twice, the first entry counts.
const std::string* BasicAuth::hashOf(std::string_view user) const {
  for (const auto& [name, hash] : users_) {
    if (name == user) return &hash;
  }
  return nullptr;
}

BasicAuth::Outcome BasicAuth::CheckCached(std::optional<std::string_view> authorization) const {
  const auto credentials = parse(authorization);
  if (!credentials) return Outcome::Denied;
  const PairKey key = keyOf(*credentials);
  std::lock_guard lock(mu_);
  return verified_.contains(key) ? Outcome::Allowed : Outcome::NeedsHash;
}

bool BasicAuth::Check(std::optional<std::string_view> authorization) {
  const auto credentials = parse(authorization);
  if (!credentials) return false;
  const PairKey key = keyOf(*credentials);
  {
    // The lock ends before the bcrypt, so a slow check does not hold up CheckCached. Two threads
    // may then hash the same new pair at once; the second insert changes nothing.
    std::lock_guard lock(mu_);
    if (verified_.contains(key)) return true;
  }
  const std::string* hash = hashOf(credentials->user);
  if (hash == nullptr) {
    // The result is dropped on purpose: even a password that matches the first user's hash must
    // not admit an unknown name.
    if (!users_.empty()) (void)BcryptMatches(credentials->password, users_.front().second);
    return false;
  }
  if (!BcryptMatches(credentials->password, *hash)) return false;
  std::lock_guard lock(mu_);
  // At 1024 pairs the whole set is dropped and the new pair starts it again; each dropped pair
  // costs one more bcrypt at its next use.
  if (verified_.size() >= kMaxCachedPairs) verified_.clear();
  verified_.insert(key);
  return true;
}

std::size_t BasicAuth::CachedPairs() const {
  std::lock_guard lock(mu_);
  return verified_.size();
}

namespace {

void RefuseCredentials(Request& request) {
  request.error = Error("Unauthorized");
  request.writer.SetHeader("WWW-Authenticate", "Basic");
  WriteError(request.writer, "Unauthorized", 401);
}

// Lines a client causes at will: one per kind and second.
struct AuthLog {
  log::LogThrottle throttle{std::chrono::seconds(1)};
};

}  // namespace

HandlerFunc BasicAuthStep(std::shared_ptr<BasicAuth> auth, std::shared_ptr<PasswordCheckPool> pool,
                          std::vector<std::string> openPaths) {
  // Shared by the handler and its deferred checks, so that they all count against one throttle.
  auto authLog = std::make_shared<AuthLog>();
  return [auth = std::move(auth), pool = std::move(pool), authLog,
          openPaths = std::move(openPaths)](Request& request) {
    // The exact path the router matches: "//healthz" still needs credentials.
    if (std::ranges::find(openPaths, request.path) != openPaths.end()) return;
    const auto authorization = request.Header("Authorization");
    const BasicAuth::Outcome outcome = auth->CheckCached(authorization);
    if (outcome == BasicAuth::Outcome::Allowed) return;
    if (outcome == BasicAuth::Outcome::Denied) return RefuseCredentials(request);
    auto admission = pool->Admit(request.peer);
    if (!admission) {
      authLog->throttle.WriteKind(
          log::Level::Warning, "password check refused", {{"peer", request.peer}},
          fmt::format("Password check refused with 429: {}", admission.error().Message()));
      request.error = admission.error();
      request.writer.SetHeader("Retry-After", "1");
      WriteError(request.writer, "429 Too Many Requests: password checks are busy", 429);
      return;
    }
    // NeedsHash implies that the header was present, so dereferencing it is valid. The header and
    // peer are copied because the check may finish after this handler has returned. The lambda is
    // mutable because it moves the admission on to the pool.
    request.deferred = [auth, pool, authLog, admission = std::move(*admission),
                        credentials = std::string(*authorization),
                        peer = request.peer](Request::Done done) mutable {
      // Called once: by the check, or here when it cannot run.
      auto reply = std::make_shared<Request::Done>(std::move(done));
      auto ran = pool->Run(
          std::move(admission),
          [auth, credentials = std::move(credentials)] { return auth->Check(credentials); },
          [reply, authLog, peer = std::move(peer)](bool allowed) {
            (*reply)([allowed, authLog, peer](Request& request) {
              // An accepted pair leaves the request untouched, with no error set and no answer
              // written.
              if (allowed) return;
              authLog->throttle.WriteKind(log::Level::Warning, "wrong credentials",
                                          {{"peer", peer}},
                                          "Basic auth refused a wrong user name or password");
              RefuseCredentials(request);
            });
          });
      if (!ran) {
        (*reply)([error = ran.error()](Request& request) {
          request.error = error;
          WriteError(request.writer, fmt::format("503 Service Unavailable: {}", error.Message()),
                     503);
        });
      }
    };
  };
}

}  // namespace quillmon::http
