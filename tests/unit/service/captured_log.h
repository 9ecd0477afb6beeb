#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace quillmon::service {

// What a step logged while the logger still writes to standard error.
inline std::string LoggedBy(const std::function<void()>& step) {
  ::testing::internal::CaptureStderr();
  step();
  return ::testing::internal::GetCapturedStderr();
}

// Each message appears in `log`, in the given order.
inline void ExpectLinesInOrder(const std::string& log, const std::vector<std::string>& messages) {
  std::size_t from = 0;
  for (const std::string& message : messages) {
    const std::size_t at = log.find(message, from);
    ASSERT_NE(at, std::string::npos) << "missing " << message << " in:\n" << log;
    from = at + message.size();
  }
}

}  // namespace quillmon::service
