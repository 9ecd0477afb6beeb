/*
 * Reads attribute files by one of three routes, chosen from the FilePath: through the held files
 * of its Dir, relative to that Dir's open descriptor, or by the joined path. The single-read
 * functions all go through ReadAttributeOnceInto and the whole-attribute ones through
 * ReadWholeAttribute, so trimming, number parsing and the optional forms behave alike on every
 * route. Errors are passed up with their kind and errno, which IsAbsent and ReadFailedWith then
 * sort.
 */
#include "collectors/sysfs.h"

#include <algorithm>
#include <array>
#include <limits>

#include "util/file_read.h"
#include "util/number_parse.h"

namespace quillmon::sysfs {

// Keeps a pointer to `dir` and views of its path and of `name`, copying neither, so both must
// outlive this object. The descriptor is taken now; -1 from a Dir that did not open leads to the
// joined path when no files are held.
FilePath::FilePath(const Dir& dir, const char* name)
    : inDir_(&dir), dir_(dir.Path()), name_(name), dirFd_(dir.Fd()) {}

const std::string& FilePath::Joined() const {
  if (whole_ != nullptr) return *whole_;
  // One buffer per thread keeps its capacity between calls, so later joins rarely allocate. The
  // next join on this thread overwrites it: copy the result to keep it longer.
  thread_local std::string joined;
  joined.assign(dir_).append(1, '/').append(name_);
  return joined;
}

namespace {

// The held files `path` is read through, or null.
HeldFiles* HeldFilesOf(const FilePath& path) {
  const Dir* dir = path.InDir();
  return dir != nullptr ? dir->Held() : nullptr;
}

// The open that a name the directory's listing lacks would fail with.
Error Missing(const FilePath& path) {
  return Error::Path("open", path.Joined(), ENOENT);
}

}  // namespace

Result<std::string_view> ReadAttributeOnceInto(const FilePath& path,
                                               std::span<char, kAttributeSize> buffer) {
  HeldFiles* held = HeldFilesOf(path);
  // Must come before the read: a name the listing lacks fails with ENOENT here, without a system
  // call, and callers see the same error as from a failed open.
  if (held != nullptr && path.InDir()->ListedWithout(path.Name())) return Fail(Missing(path));
  auto got = held != nullptr ? held->ReadOnce(*path.InDir()->HeldDirectory(), path.DirFd(),
                                              path.Name(), path.Joined(), buffer)
             : path.DirFd() >= 0
                 ? CurrentFileReader().ReadOnceAt(path.DirFd(), path.Name(), path.Joined(), buffer)
                 : ReadOnce(path.Joined(), buffer);
  if (!got) return Fail(got.error());
  return std::string_view(buffer.data(), *got);
}

namespace {

using AttributeBuffer = std::array<char, kAttributeSize>;

// The result views `buffer`, which is why each caller owns the array and parses or copies the text
// before returning.
Result<std::string_view> ReadTrimmed(const FilePath& path, AttributeBuffer& buffer) {
  auto content = ReadAttributeOnceInto(path, buffer);
  if (!content) return Fail(content.error());
  return TrimSpace(*content);
}

}  // namespace

Result<std::string> ReadAttributeOnce(const FilePath& path) {
  AttributeBuffer buffer;
  auto text = ReadTrimmed(path, buffer);
  if (!text) return Fail(text.error());
  return std::string(*text);
}

Result<std::int64_t> ReadIntAttributeOnce(const FilePath& path, NumberBase base) {
  AttributeBuffer buffer;
  auto text = ReadTrimmed(path, buffer);
  if (!text) return Fail(text.error());
  return base == NumberBase::Decimal ? ParseDecimalInt(*text) : ParseIntAnyBase(*text);
}

Result<std::uint64_t> ReadUintAttributeOnce(const FilePath& path, NumberBase base) {
  AttributeBuffer buffer;
  auto text = ReadTrimmed(path, buffer);
  if (!text) return Fail(text.error());
  return base == NumberBase::Decimal ? ParseDecimalUint(*text) : ParseUintAnyBase(*text);
}

Result<std::string> ReadWholeAttribute(const FilePath& path) {
  constexpr std::size_t kAnyLength = std::numeric_limits<std::size_t>::max();
  if (HeldFiles* held = HeldFilesOf(path)) {
    if (path.InDir()->ListedWithout(path.Name())) return Fail(Missing(path));
    // A short read counts as the end here, which saves the extra read that would return nothing.
    return held->ReadWhole(*path.InDir()->HeldDirectory(), path.DirFd(), path.Name(), path.Joined(),
                           kAnyLength, FileEnd::AtShortRead);
  }
  if (path.DirFd() >= 0) {
    return CurrentFileReader().ReadWholeAt(path.DirFd(), path.Name(), path.Joined(), kAnyLength,
                                           FileEnd::AtShortRead);
  }
  return ReadWhole(path.Joined(), kAnyLength, FileEnd::AtShortRead);
}

Result<std::int64_t> ReadIntWholeAttribute(const FilePath& path) {
  auto content = ReadWholeAttribute(path);
  if (!content) return Fail(content.error());
  return ParseDecimalInt(TrimSpace(*content));
}

Result<std::uint64_t> ReadUintWholeAttribute(const FilePath& path) {
  auto content = ReadWholeAttribute(path);
  if (!content) return Fail(content.error());
  return ParseDecimalUint(TrimSpace(*content));
}

Result<std::string> ReadFileToEnd(const std::string& path) {
  return ReadWhole(path);
}

bool IsAbsent(const Error& error, std::span<const int> absentWhen) {
  return std::any_of(absentWhen.begin(), absentWhen.end(),
                     [&](int errnum) { return error.Is(errnum); });
}

bool ReadFailedWith(const Error& error, std::span<const int> errnos) {
  // The kind check sets this apart from IsAbsent: ENOENT from a failed open has kind Path, so it
  // gives false here even when `errnos` lists ENOENT.
  return error.Kind() == ErrorKind::System && IsAbsent(error, errnos);
}

Result<std::optional<std::string>> ReadOptionalAttributeOnce(const FilePath& path,
                                                             std::span<const int> absentWhen) {
  return Optional(ReadAttributeOnce(path), absentWhen);
}

Result<std::optional<std::uint64_t>> ReadOptionalUintAttributeOnce(
    const FilePath& path, std::span<const int> absentWhen) {
  // With kMissing, an ENOENT becomes an empty optional, while EACCES is still returned as an
  // error.
  return Optional(ReadUintAttributeOnce(path, NumberBase::Decimal), absentWhen);
}

}  // namespace quillmon::sysfs
