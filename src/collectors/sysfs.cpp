#include "collectors/sysfs.h"

#include "util/resource_shortage.h"

#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>

#include "util/file_read.h"
#include "util/resource_shortage.h"

namespace quillmon::sysfs {
namespace {

constexpr std::size_t kAttributeReadSize = 128;

char Lower(char c) {
  return static_cast<char>(c | 0x20);
}

// Underscores are only allowed between digits, or between a base prefix and
// a digit.
bool UnderscoresOk(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

// Digits of `digits` in `base`; `anyBase` allows underscores. `function` and
// `original` name the error.
Result<std::uint64_t> ParseDigits(std::string_view digits, unsigned base, bool anyBase,
                                  std::string_view function, std::string_view original) {
  const auto syntax = [&] {
    return Fail(Error::NumberFormat(function, original, "invalid syntax"));
  };
  std::uint64_t value = 0;
  bool sawDigit = false;
  bool overflow = false;
  for (const char c : digits) {
    unsigned digit;
    if (c == '_' && anyBase) {
      continue;
    } else if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      digit = static_cast<unsigned>(Lower(c) - 'a' + 10);
    } else {
      return syntax();
    }
    if (digit >= base) return syntax();
    sawDigit = true;
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / base) overflow = true;
    value = value * base + digit;
  }
  if (!sawDigit && !digits.empty()) return syntax();
  if (anyBase && !UnderscoresOk(original)) return syntax();
  if (overflow) return Fail(Error::NumberFormat(function, original, "value out of range"));
  return value;
}

Result<std::uint64_t> ParseUnsigned(std::string_view text, bool anyBase, std::string_view function,
                                    std::string_view original) {
  if (text.empty()) return Fail(Error::NumberFormat(function, original, "invalid syntax"));
  unsigned base = 10;
  if (anyBase && text[0] == '0') {
    if (text.size() >= 3 && Lower(text[1]) == 'x') {
      base = 16, text.remove_prefix(2);
    } else if (text.size() >= 3 && Lower(text[1]) == 'o') {
      base = 8, text.remove_prefix(2);
    } else if (text.size() >= 3 && Lower(text[1]) == 'b') {
      base = 2, text.remove_prefix(2);
    } else {
      base = 8, text.remove_prefix(1);
    }
  }
  return ParseDigits(text, base, anyBase, function, original);
}

Result<std::int64_t> ParseSigned(std::string_view text, bool anyBase) {
  constexpr std::string_view function = "ParseInt";
  if (text.empty()) return Fail(Error::NumberFormat(function, text, "invalid syntax"));
  const std::string_view original = text;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  auto magnitude = ParseUnsigned(text, anyBase, function, original);
  if (!magnitude) return Fail(magnitude.error());
  constexpr std::uint64_t cutoff = std::uint64_t{1} << 63;
  if ((!negative && *magnitude >= cutoff) || (negative && *magnitude > cutoff)) {
    return Fail(Error::NumberFormat(function, original, "value out of range"));
  }
  return negative ? static_cast<std::int64_t>(~*magnitude + 1)
                  : static_cast<std::int64_t>(*magnitude);
}

EntryType FromMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::Regular;
  if (S_ISDIR(mode)) return EntryType::Directory;
  if (S_ISLNK(mode)) return EntryType::Symlink;
  return EntryType::Other;
}

// The entry's own type; file systems that leave d_type unknown are asked
// with an lstat. An entry that vanished in between counts as Other.
EntryType EntryTypeOf(DIR* dir, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG:
      return EntryType::Regular;
    case DT_DIR:
      return EntryType::Directory;
    case DT_LNK:
      return EntryType::Symlink;
    case DT_UNKNOWN:
      break;
    default:
      return EntryType::Other;
  }
  struct stat st {};
  if (::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryType::Other;
  return FromMode(st.st_mode);
}

}  // namespace

Result<std::string> ReadAttribute(const std::string& path) {
  auto content = ReadOnce(path, kAttributeReadSize);
  if (!content) return Fail(content.error());
  return std::string(TrimSpace(*content));
}

Result<std::int64_t> ParseIntAnyBase(std::string_view text) {
  return ParseSigned(text, true);
}

Result<std::uint64_t> ParseUintAnyBase(std::string_view text) {
  return ParseUnsigned(text, true, "ParseUint", text);
}

Result<std::int64_t> ParseDecimalInt(std::string_view text) {
  return ParseSigned(text, false);
}

Result<std::uint64_t> ParseDecimalUint(std::string_view text) {
  return ParseUnsigned(text, false, "ParseUint", text);
}

Result<std::int64_t> ReadIntFile(const std::string& path) {
  auto content = ReadWhole(path);
  if (!content) return Fail(content.error());
  return ParseDecimalInt(TrimSpace(*content));
}

Result<std::uint64_t> ReadUintFile(const std::string& path) {
  auto content = ReadWhole(path);
  if (!content) return Fail(content.error());
  return ParseDecimalUint(TrimSpace(*content));
}

Result<std::vector<std::string>> ListDir(const std::string& path) {
  auto entries = ListDirEntries(path);
  if (!entries) return Fail(entries.error());
  std::vector<std::string> names;
  names.reserve(entries->size());
  for (DirEntry& entry : *entries) names.push_back(std::move(entry.name));
  return names;
}

Result<std::vector<DirEntry>> ListDirEntries(const std::string& path) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
  if (!dir) return Fail(Error::Path("open", path, errno));
  std::vector<DirEntry> entries;
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::string(name), EntryTypeOf(dir.get(), *entry)});
    errno = 0;
  }
  if (errno != 0) return Fail(Error::Path("readdirent", path, errno));
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return entries;
}

Result<void> CheckDirectory(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(Error::Path("stat", path, errno));
  if (!S_ISDIR(st.st_mode)) return Fail(Error::Path("stat", path, ENOTDIR));
  return Ok();
}

Result<std::vector<std::string>> Glob(const std::string& pattern) {
  glob_t matches{};
  // A directory that cannot be opened is passed over, as before; one that
  // cannot be opened for lack of descriptors makes the scrape incomplete.
  const auto onError = [](const char* path, int errnum) {
    (void)Error::Path("open", path, errnum);  // noted if resources ran out
    return 0;
  };
  const int rc = ::glob(pattern.c_str(), 0, onError, &matches);
  std::vector<std::string> paths;
  if (rc == 0) paths.assign(matches.gl_pathv, matches.gl_pathv + matches.gl_pathc);
  ::globfree(&matches);
  if (rc != 0 && rc != GLOB_NOMATCH) {
    if (rc == GLOB_NOSPACE) NoteSystemFailure(ENOMEM, "glob: out of memory");
    return Fail(
        Error(rc == GLOB_NOSPACE ? "glob: out of memory" : "glob: read error on " + pattern));
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

Root::Root(std::string path)
    : path_(std::move(path)),
      foundAtConstruction_(CheckDirectory(path_).has_value()),
      found_(foundAtConstruction_) {}

bool Root::Found() {
  if (found_.load(std::memory_order_acquire)) return true;
  if (!CheckDirectory(path_)) return false;
  // Several scrapes may get here together; each stores the same value.
  found_.store(true, std::memory_order_release);
  return true;
}

}  // namespace quillmon::sysfs
