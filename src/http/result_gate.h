#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>

#include <mutex>
#include <optional>
#include <utility>

namespace quillmon::http {

// How work on another thread hands its result back to the I/O thread. Once
// the server has gone (Close), results are dropped on the worker's side: a
// straggling scrape must never touch an io_context that no longer exists.
class ResultGate {
 public:
  explicit ResultGate(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

  template <typename Handler>
  void Post(Handler&& handler) {
    std::lock_guard lock(mu_);
    if (executor_) boost::asio::post(*executor_, std::forward<Handler>(handler));
  }

  void Close() {
    std::lock_guard lock(mu_);
    executor_.reset();
  }

 private:
  std::mutex mu_;
  std::optional<boost::asio::any_io_executor> executor_;
};

}  // namespace quillmon::http
