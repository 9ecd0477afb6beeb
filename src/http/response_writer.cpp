/*
 * Gathers an answer in memory as a status, a header list and a body held in one of two ways: a
 * string the answer owns, or a shared string that is read without a copy. The write functions keep
 * at most one of the two filled and settle the status at 200 if none was set before.
 * LogWriteFailure stands apart and needs no writer.
 */
#include "http/response_writer.h"

#include <strings.h>

#include <algorithm>
#include <chrono>

#include "log/log_throttle.h"

namespace quillmon::http {
bool HeaderNameEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

void ResponseWriter::SetHeader(std::string_view name, std::string_view value) {
  DeleteHeader(name);
  headers_.emplace_back(name, value);
}

void ResponseWriter::DeleteHeader(std::string_view name) {
  std::erase_if(headers_,
                [name](const auto& header) { return HeaderNameEqual(header.first, name); });
}

void ResponseWriter::WriteHeader(unsigned status) {
  if (!status_) status_ = status;
}

void ResponseWriter::Write(std::string_view bytes) {
  WriteHeader(200);
  // Appending needs a string of the answer's own, so the shared text is copied once and its
  // pointer dropped.
  if (shared_) body_ = *std::exchange(shared_, nullptr);
  body_.append(bytes);
}

void ResponseWriter::Write(std::string&& bytes) {
  if (body_.empty() && !shared_) {
    WriteHeader(200);
    body_ = std::move(bytes);
    return;
  }
  Write(std::string_view(bytes));
}

void ResponseWriter::WriteShared(std::shared_ptr<const std::string> bytes) {
  if (!body_.empty() || shared_) {
    Write(std::string_view(*bytes));
    return;
  }
  WriteHeader(200);
  shared_ = std::move(bytes);
}

void ResponseWriter::ClearAnswer() {
  status_.reset();
  headers_.clear();
  body_.clear();
  body_.shrink_to_fit();
  shared_.reset();
}

std::optional<std::string_view> ResponseWriter::Header(std::string_view name) const {
  for (const auto& [key, value] : headers_) {
    if (HeaderNameEqual(key, name)) return value;
  }
  return std::nullopt;
}

void ResponseWriter::WriteFailed(const Error& error) const {
  if (onWriteFailure_) onWriteFailure_(error);
}

void LogWriteFailure(log::Fields fields, std::string message,
                     const std::source_location& location) {
  // Being static, this one throttle serves the callers on all connections together.
  static log::LogThrottle throttle(std::chrono::seconds(1));
  throttle.Write(log::Level::Error, std::move(fields), std::move(message), location);
}

}  // namespace quillmon::http
