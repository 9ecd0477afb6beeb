#pragma once

#include <atomic>
#include <cstdint>

namespace quillmon::http {

// A bucket of up to `capacity` tokens that starts full. Taking and adding are
// single atomic steps that never wait, so any number of threads may take
// while one adds; no two takers ever get the same token.
class TokenBucket {
 public:
  explicit TokenBucket(std::int64_t capacity);

  // Takes one token; false when the bucket is empty.
  bool TryTake();
  // Puts one token back; dropped when the bucket is full.
  void Add();

 private:
  const std::int64_t capacity_;
  std::atomic<std::int64_t> tokens_;
};

}  // namespace quillmon::http
