/*
 * Builds the error values that failing calls return. System and Path turn an errno into text and
 * hand it with the message to NoteSystemFailure as the error is made. Wrap only adds context and
 * copies the rest, so wrapping does not report a failure again.
 */
#include "util/error.h"

#include "util/go_quote.h"
#include "util/resource_shortage.h"

#include <cctype>
#include <cstring>

#include <fmt/format.h>

namespace quillmon {

Error::Error(std::string message, ErrorKind kind, int errnum, std::string path)
    : message_(std::move(message)), kind_(kind), errnum_(errnum), path_(std::move(path)) {}

std::string ErrnoText(int errnum) {
  std::string text = std::strerror(errnum);
  // A capital second letter suggests an acronym, so such a text keeps its first letter as it is.
  if (!text.empty() && !(text.size() > 1 && std::isupper(static_cast<unsigned char>(text[1])))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error Error::System(int errnum) {
  Error error(ErrnoText(errnum), ErrorKind::System, errnum);
  NoteSystemFailure(errnum, error.message_);
  return error;
}

Error Error::Path(std::string_view op, std::string path, int errnum) {
  // The message is formatted first because `path` is moved into the error below.
  std::string message = fmt::format("{} {}: {}", op, path, ErrnoText(errnum));
  NoteSystemFailure(errnum, message);
  return Error(std::move(message), ErrorKind::Path, errnum, std::move(path));
}

Error Error::NumberFormat(std::string_view function, std::string_view text,
                          std::string_view reason) {
  return Error(fmt::format("strconv.{}: parsing {}: {}", function, GoQuote(text), reason),
               ErrorKind::NumberFormat);
}

Error Error::Wrap(std::string_view context) const {
  return Error(fmt::format("{}: {}", context, message_), kind_, errnum_, path_);
}

}  // namespace quillmon
