/*
 * Keeps a token count between zero and a fixed capacity with compare-and-swap loops instead of a
 * lock.
 */
#include "http/token_bucket.h"

namespace quillmon::http {

TokenBucket::TokenBucket(std::int64_t capacity) : capacity_(capacity), tokens_(capacity) {}

bool TokenBucket::TryTake() {
  std::int64_t available = tokens_.load(std::memory_order_relaxed);
  while (available > 0) {
    // A failed exchange reloads `available`, so the loop checks the limit again before retrying.
    // Relaxed order protects the count alone, not other data.
    if (tokens_.compare_exchange_weak(available, available - 1, std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

void TokenBucket::Add() {
  std::int64_t available = tokens_.load(std::memory_order_relaxed);
  while (available < capacity_) {
    if (tokens_.compare_exchange_weak(available, available + 1, std::memory_order_relaxed)) {
      return;
    }
  }
}

}  // namespace quillmon::http
