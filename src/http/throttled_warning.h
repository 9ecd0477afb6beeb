#pragma once

#include <chrono>
#include <string_view>

namespace quillmon::http {

// A warning logged at most once a second however often it happens; the
// next line says how many were left out. For one thread only.
class ThrottledWarning {
 public:
  void Log(std::string_view text);

 private:
  std::chrono::steady_clock::time_point last_{};
  bool logged_ = false;
  unsigned long suppressed_ = 0;
};

}  // namespace quillmon::http
