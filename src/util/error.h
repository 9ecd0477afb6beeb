#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quillmon {

// What produced an error: callers of the sysfs readers decide by this whether
// a failure skips one device or ends a whole listing.
enum class ErrorKind {
  Other,         // a plain message
  Path,          // an operation on a named file failed (open, stat, read ...)
  System,        // a bare system error from a call on an open descriptor
  NumberFormat,  // text that does not parse as a number
};

// An error value: its text, and when it came from the system, the errno.
// Wrapping with context keeps the kind, errno and path of the inner error.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Other, int errnum = 0,
                 std::string path = {});

  // "no such file or directory": the errno's text the way Go prints it.
  static Error System(int errnum);
  // "open /sys/x: no such file or directory"
  static Error Path(std::string_view op, std::string path, int errnum);
  // strconv-style: `strconv.ParseInt: parsing "abc": invalid syntax`, with
  // `function` "ParseInt" or "ParseUint" and `reason` "invalid syntax" or
  // "value out of range".
  static Error NumberFormat(std::string_view function, std::string_view text,
                            std::string_view reason);

  // A new error "<context>: <this message>" that keeps kind, errno and path.
  Error Wrap(std::string_view context) const;

  const std::string& Message() const { return message_; }
  ErrorKind Kind() const { return kind_; }
  int Errno() const { return errnum_; }
  const std::string& PathName() const { return path_; }
  bool Is(int errnum) const { return errnum_ != 0 && errnum_ == errnum; }

 private:
  std::string message_;
  ErrorKind kind_ = ErrorKind::Other;
  int errnum_ = 0;
  std::string path_;
};

// The errno's description in lower case, as Go's syscall errors read.
std::string ErrnoText(int errnum);

template <typename T>
using Result = std::expected<T, Error>;

// A Result<void> success, spelled out for readability at call sites.
inline Result<void> Ok() { return {}; }

inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace quillmon
