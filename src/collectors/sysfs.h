#pragma once

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "collectors/held_files.h"
#include "util/error.h"
#include "util/unique_fd.h"

// Reading sysfs: the one place where collectors read attributes, list
// directories and resolve links. Errors keep the path and the errno so a
// collector can tell "skip this device" from "stop".
namespace quillmon::sysfs {

// ---- Attributes -----------------------------------------------------------

class Dir;

// The path of a file to read: a whole path, or a directory and a name in it
// (`{dir, "temp"}`), joined only when the file is opened, in a buffer the
// calling thread keeps: reading a device's attributes allocates no paths.
// A name in a Dir is opened relative to it.
class FilePath {
 public:
  FilePath(const std::string& path) : whole_(&path) {}  // a whole path converts
  FilePath(std::string_view dir, std::string_view name) : dir_(dir), name_(name) {}
  FilePath(const Dir& dir, const char* name);

  // The path; a joined one stays valid until this thread joins the next.
  const std::string& Joined() const;
  // The open directory the name is in, or -1.
  int DirFd() const { return dirFd_; }
  // With DirFd() open: the name in it, NUL-terminated.
  const char* Name() const { return name_.data(); }
  // The Dir the name is in, or null.
  const Dir* InDir() const { return inDir_; }

 private:
  const std::string* whole_ = nullptr;
  const Dir* inDir_ = nullptr;
  std::string_view dir_;
  std::string_view name_;
  int dirFd_ = -1;
};

// The most a driver's attribute is read at once. Longer content is cut, so a
// misbehaving driver cannot make a scrape hold large texts.
inline constexpr std::size_t kAttributeSize = 128;

// Two ways to read an attribute, and their names say which:
// - ...Once: exactly one read system call of at most kAttributeSize bytes,
//   no retry; longer content is cut. For the short values a driver writes
//   in one go (readings, states, names); a driver that answers EAGAIN or
//   EIO is not asked again.
// - ...Whole: the whole attribute, however long.
// A number is parsed from the trimmed text either way. Collectors choose
// the one their class documents; they never open a file themselves, so the
// tests' fault seam (util/file_read.h) covers every read.

// One read of at most kAttributeSize bytes into `buffer`, untrimmed; the
// result views `buffer`. A failed open carries the path (ErrorKind::Path); a
// failed read is the bare system error (ErrorKind::System). No heap memory.
Result<std::string_view> ReadAttributeOnceInto(const FilePath& path,
                                               std::span<char, kAttributeSize> buffer);

// ReadAttributeOnceInto, trimmed of white space at both ends.
Result<std::string> ReadAttributeOnce(const FilePath& path);

// How an attribute's number is written.
enum class NumberBase {
  Decimal,     // plain decimal digits
  FromPrefix,  // "0x" hex, "0o" or "0" octal, "0b" binary, else decimal
};

// ReadAttributeOnce parsed as an integer; a parse failure is ErrorKind::NumberFormat.
Result<std::int64_t> ReadIntAttributeOnce(const FilePath& path, NumberBase base);
Result<std::uint64_t> ReadUintAttributeOnce(const FilePath& path, NumberBase base);

// A whole attribute, however long, as it stands: the kernel hands an
// attribute over in one read, so a read that comes short ends it. Failures
// to open or read carry the path.
Result<std::string> ReadWholeAttribute(const FilePath& path);

// ReadWholeAttribute trimmed of white space, as a decimal integer; a parse
// failure is a number-format error.
Result<std::int64_t> ReadIntWholeAttribute(const FilePath& path);
Result<std::uint64_t> ReadUintWholeAttribute(const FilePath& path);

// A whole file read to its end (procfs and tracefs files, whose reads may
// come short before the end). Failures to open or read carry the path.
Result<std::string> ReadFileToEnd(const std::string& path);

// `result`, with an error that does not name its file yet (a failed read of
// an open file, a number that does not parse) wrapped as "<path>: <error>";
// kind and errno are kept.
template <typename T>
Result<T> NamingFile(Result<T> result, const FilePath& path) {
  if (!result && result.error().PathName().empty()) {
    return Fail(result.error().Wrap(path.Joined()));
  }
  return result;
}

// ---- Attributes a driver may leave out ------------------------------------

// The errno values with which a read says the attribute is not there:
// ENOENT for a file the driver does not offer, EACCES or EPERM for one the
// process may not read.
inline constexpr int kMissing[] = {ENOENT};
inline constexpr int kForbidden[] = {EACCES, EPERM};
inline constexpr int kMissingOrForbidden[] = {ENOENT, EACCES, EPERM};

// The errno values with which the read of an opened attribute says the
// driver cannot report it now (the file itself is there).
inline constexpr int kUnreportable[] = {EOPNOTSUPP, ENODEV};

// Whether `error` carries one of the errno values of `absentWhen`.
bool IsAbsent(const Error& error, std::span<const int> absentWhen);

// Whether `error` is a failed read of an opened attribute (not a failed
// open) with one of the errno values of `errnos`.
bool ReadFailedWith(const Error& error, std::span<const int> errnos);

// A read's value, nullopt when it failed as `absentWhen` says an absent
// attribute fails; any other failure is returned.
template <typename T>
Result<std::optional<T>> Optional(Result<T> read, std::span<const int> absentWhen) {
  if (read) return std::optional<T>(std::move(*read));
  if (IsAbsent(read.error(), absentWhen)) return std::optional<T>();
  return Fail(std::move(read.error()));
}

// ReadAttributeOnce of an attribute a driver may leave out.
Result<std::optional<std::string>> ReadOptionalAttributeOnce(const FilePath& path,
                                                             std::span<const int> absentWhen);
// ReadUintAttributeOnce of a decimal attribute a driver may leave out.
Result<std::optional<std::uint64_t>> ReadOptionalUintAttributeOnce(const FilePath& path,
                                                                   std::span<const int> absentWhen);

// ---- Directories and links ------------------------------------------------

// The names in a directory (without "." and ".."), sorted byte-wise. A failure
// carries the path.
Result<std::vector<std::string>> ListDir(const std::string& path);

// What a directory entry is itself; a symbolic link is not followed.
enum class EntryType { Regular, Directory, Symlink, Other };

struct DirEntry {
  std::string name;
  EntryType type;

  bool operator==(const DirEntry&) const = default;
};

// The entries of a directory with their types, sorted byte-wise by name.
// A failure carries the path.
Result<std::vector<DirEntry>> ListDirEntries(const std::string& path);

// A directory kept open while its files are read: FilePath{dir, name}
// opens them relative to it, so the kernel walks only the name, not the
// directory's whole path (and the links in it) again for every file.
class Dir {
 public:
  // Opens the directory `path`. One that cannot be opened fails its listing
  // with the open's error, and its files are opened by their whole paths,
  // failing as they would without it. With `held`, the attributes read
  // through FilePath{dir, name} are read through files `held` keeps open
  // between scrapes.
  explicit Dir(std::string path, HeldFiles* held = nullptr);
  // The directory `name` in `parent` (a subdirectory or a link to one),
  // opened relative to it so the kernel walks only `name`; by its whole
  // path when `parent` is not open. Path() is "<parent>/<name>" either way.
  Dir(const Dir& parent, std::string_view name, HeldFiles* held = nullptr);

  const std::string& Path() const { return path_; }
  // The open directory, or -1.
  int Fd() const { return fd_.Get(); }
  // The files its attributes are read through, and this directory's share
  // of them; null for none.
  HeldFiles* Held() const { return held_; }
  HeldFiles::Directory* HeldDirectory() const { return heldDirectory_.get(); }
  // The entries, as ListDirEntries gives them. Reads the directory to its
  // end: once per Dir.
  Result<std::vector<DirEntry>> List() const;
  // Whether a listing of this Dir, with held files, showed that `name` (or,
  // of "stats/total_trans", "stats") is not in it: a name it did not list
  // is not opened, and reads as missing.
  bool ListedWithout(std::string_view name) const;

 private:
  // Opens `name` relative to `at`, and finds its held files.
  void Open(int at, const char* name, HeldFiles* held);

  std::string path_;
  UniqueFd fd_;
  int openErrno_ = 0;
  HeldFiles* held_ = nullptr;
  std::shared_ptr<HeldFiles::Directory> heldDirectory_;
  // With held files: the hashes of the names of the last listing, sorted.
  // Two names that share one only make the absent one be opened.
  mutable std::optional<std::vector<std::size_t>> listed_;
};

// Succeeds when `path` exists and is a directory, links followed. Failures
// carry the path; a path that is something else fails with ENOTDIR.
Result<void> CheckDirectory(const std::string& path);

// The paths "<dir>/<name>" of the entries of `dir` whose names begin with
// `prefix` and, with `digitNext`, continue with a digit ("thermal_zone" and
// "thermal_zone0"), sorted byte-wise. A directory that cannot be listed has
// none.
std::vector<std::string> EntriesStartingWith(const std::string& dir, std::string_view prefix,
                                             bool digitNext);
std::vector<std::string> EntriesStartingWith(const Dir& dir, std::string_view prefix,
                                             bool digitNext);

// The numbers N of the entries of `dir` named "<prefix>N<suffix>", N plain
// decimal digits ("trip_point_" 3 "_temp"), in increasing order: the
// attributes a driver numbers (trip points, power constraints). A failure
// to list carries the path.
Result<std::vector<std::uint32_t>> NumberedEntries(const Dir& dir, std::string_view prefix,
                                                   std::string_view suffix);

// The absolute path that `path` leads to, with every symbolic link, "." and
// ".." resolved. Fails like an open of `path` would (a dangling link, a
// missing component).
Result<std::string> ResolveLinks(const FilePath& path);

// A collector's sysfs root, which may not yet be mounted when the collector
// is made: checked at construction and, until found to be a directory, again
// at each Found() call; once found it stays found. Safe when overlapping
// scrapes call Found() together.
class Root {
 public:
  explicit Root(std::string path);
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;

  const std::string& Path() const { return path_; }
  bool FoundAtConstruction() const { return foundAtConstruction_; }
  bool Found();

  // The attribute files held open between this tree's scrapes: a Dir made
  // with them reads its attributes through them, and a collector's scrape
  // is one HeldFiles::Pass.
  HeldFiles& Held() const { return held_; }

 private:
  const std::string path_;
  const bool foundAtConstruction_;
  std::atomic<bool> found_;
  mutable HeldFiles held_;
};

}  // namespace quillmon::sysfs
