/*
 * Builds one answer in memory. Each body write also settles the status, so it is fixed no later
 * than the first bytes. The write methods hold the body either as the answer's own string or as
 * shared bytes; a further write to a shared body first copies it into the own string.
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
  answer_.headers.emplace_back(name, value);
}

void ResponseWriter::DeleteHeader(std::string_view name) {
  std::erase_if(answer_.headers,
                [name](const auto& header) { return HeaderNameEqual(header.first, name); });
}

void ResponseWriter::WriteHeader(unsigned status) {
  // After WriteHeader(404), the 200 that Write passes is dropped here and the answer stays 404.
  if (statusWritten_) return;
  answer_.status = status;
  statusWritten_ = true;
}

void ResponseWriter::Write(std::string_view bytes) {
  WriteHeader(200);
  // The pointer taken out by the exchange lives until the copy is made, so the bytes cannot go
  // early.
  if (answer_.sharedBody) answer_.body = *std::exchange(answer_.sharedBody, nullptr);
  answer_.body.append(bytes);
}

void ResponseWriter::Write(std::string&& bytes) {
  if (answer_.body.empty() && !answer_.sharedBody) {
    WriteHeader(200);
    answer_.body = std::move(bytes);
    return;
  }
  // The view picks the copying overload, which appends.
  Write(std::string_view(bytes));
}

void ResponseWriter::WriteShared(std::shared_ptr<const std::string> bytes) {
  if (!answer_.body.empty() || answer_.sharedBody) {
    Write(std::string_view(*bytes));
    return;
  }
  WriteHeader(200);
  answer_.sharedBody = std::move(bytes);
}

void ResponseWriter::Adopt(HttpAnswer answer) {
  answer_ = std::move(answer);
  // Keeps a later Write from turning the adopted status into 200.
  statusWritten_ = true;
}

void ResponseWriter::ClearAnswer() {
  answer_ = HttpAnswer();
  statusWritten_ = false;
}

std::optional<std::string_view> ResponseWriter::Header(std::string_view name) const {
  for (const auto& [key, value] : answer_.headers) {
    if (HeaderNameEqual(key, name)) return value;
  }
  return std::nullopt;
}

void ResponseWriter::WriteFailed(const Error& error) const {
  if (onWriteFailure_) onWriteFailure_(error);
}

void LogWriteFailure(log::Fields fields, std::string message,
                     const std::source_location& location) {
  static log::LogThrottle throttle(std::chrono::seconds(1));
  throttle.Write(log::Level::Error, std::move(fields), std::move(message), location);
}

}  // namespace quillmon::http
