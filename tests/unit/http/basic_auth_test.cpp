#include "http/basic_auth.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "http/response_headers.h"
#include "http/router.h"
#include "support/http_client.h"
#include "support/tls_files.h"
#include "web/healthz.h"

namespace quillmon::http {
namespace {

using testing::BcryptHashOf;

std::string BasicHeader(std::string_view credentials) {
  return testing::BasicAuthorization(credentials);
}

// The entry as the service builds it with a web configuration: extra
// headers, basic auth, then the routes (a fixed health answer and a
// blocking page).
class BasicAuthEntryTest : public ::testing::Test {
 protected:
  BasicAuthEntryTest() {
    auth_ = std::make_shared<BasicAuth>(std::vector<std::pair<std::string, std::string>>{
        {"alice", BcryptHashOf("wonderland")}, {"al", BcryptHashOf("x")}});
    pool_ =
        std::make_shared<PasswordCheckPool>(PasswordCheckPool::Limits{.checks = 3, .perClient = 2});
    Router router;
    router.Handle("/healthz", web::HealthzHandler("quillmon"));
    router.Handle(
        "/metrics", [](Request& request) { request.writer.Write("scraped\n"); },
        Router::Dispatch::Blocking);
    router.Use(ResponseHeadersStep({{"X-Frame-Options", "deny"}}));
    router.Use(BasicAuthStep(auth_, pool_));
    router_ = std::make_shared<Router>(std::move(router));
  }

  static std::unique_ptr<Request> NewRequest(std::string_view path,
                                             std::optional<std::string> authorization,
                                             std::string peer = "192.0.2.1") {
    auto request = std::make_unique<Request>();
    request->method = "GET";
    request->path = std::string(path);
    request->peer = std::move(peer);
    if (authorization) request->headers.emplace_back("authorization", *authorization);
    return request;
  }

  // Waits for a deferred step's decision, then goes on as the connection
  // does on the I/O thread.
  Router::Routed Finish(Request& request, const Router::Routing& deferredAt) {
    std::promise<Request::Completion> decided;
    auto completion = decided.get_future();
    std::exchange(request.deferred, nullptr)(
        [&decided](Request::Completion done) { decided.set_value(std::move(done)); });
    completion.get()(request);
    return router_->Resume(request, deferredAt).outcome;
  }

  // Serves a request as the connection does: on the I/O thread, through
  // the password check pool when its step defers, and on a worker for a
  // blocking route. `hashed` tells whether the check was deferred.
  std::unique_ptr<Request> Serve(std::string_view path, std::optional<std::string> authorization,
                                 bool* hashed = nullptr) {
    auto request = NewRequest(path, std::move(authorization));
    const Router::Routing routing = router_->Serve(*request);
    Router::Routed routed = routing.outcome;
    if (hashed != nullptr) *hashed = routed == Router::Routed::Deferred;
    if (routed == Router::Routed::Deferred) routed = Finish(*request, routing);
    EXPECT_NE(routed, Router::Routed::Deferred);
    if (routed == Router::Routed::NeedsWorker) router_->RunBlockingRoute(*request);
    return request;
  }

  // Holds a refusal to one complete answer whatever the reason for it, so a client can't tell an
  // unknown user from a wrong password by its contents.
  static void ExpectRefused(const Request& request) {
    EXPECT_EQ(request.writer.Status(), 401u);
    EXPECT_EQ(request.writer.Header("WWW-Authenticate"), "Basic");
    EXPECT_EQ(request.writer.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(request.writer.Header("X-Frame-Options"), "deny");
    EXPECT_EQ(request.writer.Body(), "Unauthorized\n");
  }

  std::shared_ptr<BasicAuth> auth_;
  std::shared_ptr<PasswordCheckPool> pool_;
  std::shared_ptr<Router> router_;
};

TEST_F(BasicAuthEntryTest, MissingOrMalformedCredentialsAreRefusedOnTheIoThread) {
  // The last entry carries the right credentials under another scheme; substr(6) cuts off "Basic "
  // and leaves the encoded part.
  const std::optional<std::string> headers[] = {
      std::nullopt,
      "",
      "Bearer abc",
      "Basic",
      "Basic !!!!",
      "Basic YWxpY2U",       // unpadded
      BasicHeader("alice"),  // no colon
      "Digest " + BasicHeader("alice:wonderland").substr(6),
  };
  for (const auto& header : headers) {
    for (std::string_view path : {"/healthz", "/metrics", "/"}) {
      SCOPED_TRACE(std::string(path) + " " + header.value_or("(none)"));
      // Starts as true so that the expectation below fails unless Serve really writes false.
      bool onWorker = true;
      const auto request = Serve(path, header, &onWorker);
      EXPECT_FALSE(onWorker);
      ExpectRefused(*request);
    }
  }
}

TEST_F(BasicAuthEntryTest, RightPasswordIsHashedOnceOnThePoolThenServedFromTheCache) {
  bool onWorker = false;
  auto first = Serve("/healthz", BasicHeader("alice:wonderland"), &onWorker);
  EXPECT_TRUE(onWorker);
  EXPECT_EQ(first->writer.Status(), 200u);
  EXPECT_EQ(first->writer.Header("X-Frame-Options"), "deny");
  EXPECT_NE(first->writer.Body().find("quillmon is running normally."), std::string::npos);
  EXPECT_EQ(auth_->CachedPairs(), 1u);

  // The scheme's name is matched without regard to case.
  auto second = Serve("/healthz", "basic " + BasicHeader("alice:wonderland").substr(6), &onWorker);
  EXPECT_FALSE(onWorker);
  EXPECT_EQ(second->writer.Status(), 200u);

  // A blocking route still runs off the I/O thread, after a cached check
  // and after one that needed the hash.
  auto page = Serve("/metrics", BasicHeader("alice:wonderland"));
  EXPECT_EQ(page->writer.Body(), "scraped\n");
  EXPECT_EQ(auth_->CachedPairs(), 1u);
}

TEST_F(BasicAuthEntryTest, WrongPasswordsAndUnknownUsersAreRefusedAndNotRemembered) {
  // These headers are all well formed, so the first pass can't settle them and a worker is needed,
  // for unknown users as well as for wrong passwords. The last one gives its length of 18
  // explicitly: without it the string would end at the zero byte and turn into alice's right
  // password.
  const std::string wrong[] = {
      BasicHeader("alice:Wonderland"),
      BasicHeader("alice:"),
      BasicHeader("bob:wonderland"),
      BasicHeader(":wonderland"),
      // The pair must not join to the same bytes as alice's.
      BasicHeader("al:icewonderland"),
      BasicHeader(std::string("alice:wonderland\0x", 18)),
  };
  // The second round must need the worker again, which shows that a refusal isn't answered from
  // memory.
  for (int round = 0; round < 2; ++round) {
    for (const auto& header : wrong) {
      SCOPED_TRACE(header);
      bool onWorker = false;
      const auto request = Serve("/metrics", header, &onWorker);
      EXPECT_TRUE(onWorker);
      ExpectRefused(*request);
    }
  }
  EXPECT_EQ(auth_->CachedPairs(), 0u);
}

TEST_F(BasicAuthEntryTest, ChecksBeyondThePoolsBoundsAreRefusedAtOnceWithoutAHash) {
  // Admitted and not yet run: the test holds their deferred steps.
  const std::string wrongAlice = BasicHeader("alice:Wonderland");
  const std::string unknown = BasicHeader("mallory:wonderland");
  auto first = NewRequest("/metrics", wrongAlice, "192.0.2.7");
  auto second = NewRequest("/metrics", unknown, "192.0.2.7");
  const Router::Routing firstAt = router_->Serve(*first);
  const Router::Routing secondAt = router_->Serve(*second);
  ASSERT_EQ(firstAt.outcome, Router::Routed::Deferred);
  ASSERT_EQ(secondAt.outcome, Router::Routed::Deferred);

  // A third from the same address is past its budget, whoever it names;
  // another address still gets the pool's last place.
  for (const std::string& header : {wrongAlice, unknown, BasicHeader("alice:wonderland")}) {
    auto refused = NewRequest("/metrics", header, "192.0.2.7");
    ASSERT_EQ(router_->Serve(*refused).outcome, Router::Routed::Answered);
    EXPECT_EQ(refused->writer.Status(), 429u);
    EXPECT_EQ(refused->writer.Body(), "429 Too Many Requests: password checks are busy\n");
    EXPECT_EQ(refused->writer.Header("Retry-After"), "1");
    EXPECT_EQ(refused->writer.Header("X-Frame-Options"), "deny");
  }
  auto third = NewRequest("/metrics", BasicHeader("alice:wonderland"), "192.0.2.8");
  const Router::Routing thirdAt = router_->Serve(*third);
  ASSERT_EQ(thirdAt.outcome, Router::Routed::Deferred);
  // The pool is full for every address now.
  auto full = NewRequest("/metrics", BasicHeader("alice:wonderland"), "192.0.2.9");
  ASSERT_EQ(router_->Serve(*full).outcome, Router::Routed::Answered);
  EXPECT_EQ(full->writer.Status(), 429u);
  EXPECT_EQ(auth_->CachedPairs(), 0u);

  // Each admitted check ends with its verdict, and gives its place back.
  EXPECT_EQ(Finish(*first, firstAt), Router::Routed::Answered);
  ExpectRefused(*first);
  EXPECT_EQ(Finish(*second, secondAt), Router::Routed::Answered);
  ExpectRefused(*second);
  EXPECT_EQ(Finish(*third, thirdAt), Router::Routed::NeedsWorker);
  EXPECT_EQ(auth_->CachedPairs(), 1u);
  auto again = Serve("/metrics", wrongAlice);
  ExpectRefused(*again);
  // A verified pair never waits for the pool, however busy it is.
  auto held = {NewRequest("/healthz", wrongAlice, "192.0.2.20"),
               NewRequest("/healthz", wrongAlice, "192.0.2.21"),
               NewRequest("/healthz", wrongAlice, "192.0.2.22")};
  for (const auto& request : held) ASSERT_EQ(router_->Serve(*request).outcome, Router::Routed::Deferred);
  bool hashed = true;
  auto cached = Serve("/metrics", BasicHeader("alice:wonderland"), &hashed);
  EXPECT_FALSE(hashed);
  EXPECT_EQ(cached->writer.Body(), "scraped\n");
  for (const auto& request : held) {
    std::exchange(request->deferred, nullptr)([](Request::Completion) {});
  }
}

TEST(BasicAuthTest, CacheKeepsPairsApart) {
  // User "a" with "bc" and user "ab" with "c" both join to "abc", so a cache keyed on the plain
  // joined text would mix them up.
  BasicAuth auth({{"a", BcryptHashOf("bc")}, {"ab", BcryptHashOf("other")}});
  // CheckCached never admits a pair by itself here: it asks for the hash until a successful Check
  // has stored the pair.
  EXPECT_EQ(auth.CheckCached(BasicHeader("a:bc")), BasicAuth::Outcome::NeedsHash);
  EXPECT_TRUE(auth.Check(BasicHeader("a:bc")));
  EXPECT_EQ(auth.CheckCached(BasicHeader("a:bc")), BasicAuth::Outcome::Allowed);
  EXPECT_EQ(auth.CheckCached(BasicHeader("ab:c")), BasicAuth::Outcome::NeedsHash);
  EXPECT_FALSE(auth.Check(BasicHeader("ab:c")));
  EXPECT_EQ(auth.CheckCached(BasicHeader("a:bcd")), BasicAuth::Outcome::NeedsHash);
  // A second instance has a key of its own.
  BasicAuth other({{"a", BcryptHashOf("bc")}});
  EXPECT_EQ(other.CheckCached(BasicHeader("a:bc")), BasicAuth::Outcome::NeedsHash);
}

// Scrapes check credentials on the I/O thread while workers hash and fill
// the cache.
TEST(BasicAuthConcurrencyTest, CheckersAndHashersShareTheCache) {
  BasicAuth auth({{"alice", BcryptHashOf("wonderland")}});
  const std::string right = BasicHeader("alice:wonderland");
  const std::string wrong = BasicHeader("alice:looking-glass");
  std::atomic<int> refusedRight{0};
  std::atomic<int> allowedWrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) {
        // Threads 0 and 2 only look in the cache, while 1 and 3 run the full check that fills it.
        if (t % 2 == 0) {
          // NeedsHash is a valid answer for either header, since it depends on whether a hashing
          // thread has finished yet. Only a definite wrong verdict is counted.
          if (auth.CheckCached(right) == BasicAuth::Outcome::Denied) ++refusedRight;
          if (auth.CheckCached(wrong) == BasicAuth::Outcome::Allowed) ++allowedWrong;
        } else {
          if (!auth.Check(right)) ++refusedRight;
          if (auth.Check(wrong)) ++allowedWrong;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(refusedRight.load(), 0);
  EXPECT_EQ(allowedWrong.load(), 0);
  // The two hashing threads accept the right pair 40 times between them, yet it takes up one
  // entry.
  EXPECT_EQ(auth.CachedPairs(), 1u);
  EXPECT_EQ(auth.CheckCached(right), BasicAuth::Outcome::Allowed);
}

}  // namespace
}  // namespace quillmon::http
