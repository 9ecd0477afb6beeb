#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/logger.h"
#include "util/error.h"
#include "util/http_answer.h"

namespace quillmon::http {

// Header names compare without regard to ASCII case.
bool HeaderNameEqual(std::string_view a, std::string_view b);

// Collects one answer: status, headers and body. The connection sends it
// once the handler has returned; a HEAD request gets the headers only.
class ResponseWriter {
 public:
  // Sets a header, replacing an earlier value of the same name.
  void SetHeader(std::string_view name, std::string_view value);
  void DeleteHeader(std::string_view name);
  // The first status written counts; a Write without one answers 200.
  void WriteHeader(unsigned status);
  void Write(std::string_view bytes);
  void Write(const char* bytes) { Write(std::string_view(bytes)); }
  // Takes a whole body without copying it (a scrape's page).
  void Write(std::string&& bytes);
  // Sends fixed bytes that outlive the answer (the icon, the landing page)
  // without copying them.
  void WriteShared(std::shared_ptr<const std::string> bytes);
  // Takes a whole answer made elsewhere (the metrics page) in place of
  // anything written so far.
  void Adopt(HttpAnswer answer);

  unsigned Status() const { return answer_.status; }
  const HeaderList& Headers() const { return answer_.headers; }
  std::optional<std::string_view> Header(std::string_view name) const;
  std::string_view Body() const { return answer_.Body(); }

  // What the connection sends.
  HttpAnswer TakeAnswer() { return std::move(answer_); }

  // Forgets status, headers and body written so far (the write-failure hook
  // stays), so that a handler that failed half-way can be answered afresh.
  void ClearAnswer();

  // Called when sending the answer to the client fails.
  void OnWriteFailure(std::function<void(const Error&)> hook) { onWriteFailure_ = std::move(hook); }
  void WriteFailed(const Error& error) const;

 private:
  HttpAnswer answer_;
  bool statusWritten_ = false;
  std::function<void(const Error&)> onWriteFailure_;
};

// Logs at error level that an answer could not be sent to its client. A
// burst of clients that go away early would otherwise write a line each:
// each message text is logged at most once a second, and the line after a
// burst counts the repeats held back as "suppressed".
void LogWriteFailure(log::Fields fields, std::string message,
                     const std::source_location& location = std::source_location::current());

}  // namespace quillmon::http
