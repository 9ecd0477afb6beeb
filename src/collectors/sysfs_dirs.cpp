#include "collectors/sysfs.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "util/ascii.h"
#include "util/byte_order.h"
#include "util/number_parse.h"
#include "util/unique_fd.h"

namespace quillmon::sysfs {
namespace {

EntryType FromMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::Regular;
  if (S_ISDIR(mode)) return EntryType::Directory;
  if (S_ISLNK(mode)) return EntryType::Symlink;
  return EntryType::Other;
}

// The entry's own type; file systems that leave d_type unknown are asked
// with an lstat. An entry that vanished in between counts as Other.
EntryType EntryTypeOf(int dirFd, const dirent64& entry) {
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
  if (::fstatat(dirFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryType::Other;
  return FromMode(st.st_mode);
}

// The path the kernel reports for an open descriptor. One open and one
// readlink, where realpath asks readlink about every component of a deep
// sysfs path. nullopt without /proc, or when the file was removed meanwhile
// (the kernel then appends " (deleted)").
std::optional<std::string> KernelPathOf(int fd) {
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t length = ::readlink(link, target, sizeof target);
  if (length <= 0 || length >= static_cast<ssize_t>(sizeof target) || target[0] != '/') {
    return std::nullopt;
  }
  const std::string_view path(target, static_cast<std::size_t>(length));
  if (path.ends_with(" (deleted)")) return std::nullopt;
  return std::string(path);
}

Result<std::string> RealPath(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                             &std::free);
  if (!resolved) return Fail(Error::Path("realpath", path, errno));
  return std::string(resolved.get());
}

}  // namespace

Result<std::vector<std::string>> ListDir(const std::string& path) {
  auto entries = ListDirEntries(path);
  if (!entries) return Fail(entries.error());
  std::vector<std::string> names;
  names.reserve(entries->size());
  for (DirEntry& entry : *entries) names.push_back(std::move(entry.name));
  return names;
}

Result<std::vector<DirEntry>> ListDirEntries(const std::string& path) {
  return Dir(path).List();
}

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

std::string Child(const std::string& parent, std::string_view name) {
  std::string path;
  path.reserve(parent.size() + 1 + name.size());
  return path.append(parent).append(1, '/').append(name);
}

}  // namespace

Dir::Dir(std::string path, HeldFiles* held) : path_(std::move(path)) {
  Open(AT_FDCWD, path_.c_str(), held);
}

Dir::Dir(const Dir& parent, std::string_view name, HeldFiles* held)
    : path_(Child(parent.Path(), name)) {
  const bool inParent = parent.Fd() >= 0;
  Open(inParent ? parent.Fd() : AT_FDCWD,
       inParent ? path_.c_str() + parent.Path().size() + 1 : path_.c_str(), held);
}

void Dir::Open(int at, const char* name, HeldFiles* held) {
  const int fd = DirectOpenAt(at, name, kDirFlags);
  openErrno_ = fd >= 0 ? 0 : errno;
  fd_.Reset(fd);
  // Files are held only under an identity the directory proved to have;
  // with no budget for them, it is not asked for.
  DirIdentity identity;
  if (held != nullptr && fd_ && HeldFileBudget::Limit() > 0 && IdentifyDir(fd_.Get(), identity)) {
    heldDirectory_ = held->DirectoryOf(identity);
    if (heldDirectory_) held_ = held;
  }
}

Result<std::vector<DirEntry>> Dir::List() const {
  if (!fd_) return Fail(Error::Path("open", path_, openErrno_));
  // The directory is read with getdents64 into this thread's listing
  // buffer: opendir would ask for an fstat and a heap buffer first. The
  // names are sorted where they lie, so each entry is made once, in place.
  const std::string& path = path_;
  const int dir = fd_.Get();
  constexpr std::size_t kChunk = 8192;
  struct Found {
    std::uint64_t head;    // ByteOrderHead of the name: names hold no NUL
    std::uint32_t offset;  // of the name in `records`
    std::uint32_t length;
    EntryType type;
  };
  // Both kept between listings, so a listing allocates only its result.
  thread_local std::vector<char> records;
  thread_local std::vector<Found> found;
  found.clear();
  for (std::size_t used = 0;;) {
    if (records.size() < used + kChunk) records.resize(used + kChunk);
    const ssize_t got = ::getdents64(dir, records.data() + used, kChunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::Path("readdirent", path, errno));
    }
    if (got == 0) break;
    for (const std::size_t end = used + static_cast<std::size_t>(got); used < end;) {
      const auto* entry = reinterpret_cast<const dirent64*>(records.data() + used);
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") {
        found.push_back({ByteOrderHead(name),
                         static_cast<std::uint32_t>(name.data() - records.data()),
                         static_cast<std::uint32_t>(name.size()), EntryTypeOf(dir, *entry)});
      }
      used += entry->d_reclen;
    }
  }
  const auto nameOf = [](const Found& entry) {
    return std::string_view(records.data() + entry.offset, entry.length);
  };
  std::sort(found.begin(), found.end(), [&](const Found& a, const Found& b) {
    return a.head != b.head ? a.head < b.head : nameOf(a) < nameOf(b);
  });
  std::vector<DirEntry> entries;
  entries.reserve(found.size());
  for (const Found& entry : found) entries.push_back({std::string(nameOf(entry)), entry.type});
  if (held_ != nullptr) {
    listed_.emplace();
    listed_->reserve(entries.size());
    for (const DirEntry& entry : entries) listed_->push_back(std::hash<std::string>()(entry.name));
    std::sort(listed_->begin(), listed_->end());
  }
  return entries;
}

bool Dir::ListedWithout(std::string_view name) const {
  // Of "stats/total_trans", the listing holds "stats".
  const std::string_view entry = name.substr(0, name.find('/'));
  return listed_ && !std::binary_search(listed_->begin(), listed_->end(),
                                        std::hash<std::string_view>()(entry));
}

Result<void> CheckDirectory(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Fail(Error::Path("stat", path, errno));
  if (!S_ISDIR(st.st_mode)) return Fail(Error::Path("stat", path, ENOTDIR));
  return Ok();
}

std::vector<std::string> EntriesStartingWith(const std::string& dir, std::string_view prefix,
                                             bool digitNext) {
  return EntriesStartingWith(Dir(dir), prefix, digitNext);
}

std::vector<std::string> EntriesStartingWith(const Dir& dir, std::string_view prefix,
                                             bool digitNext) {
  // A directory that cannot be listed has no such entries; a failure for
  // lack of descriptors or memory still makes the scrape incomplete, as
  // making the error value records that shortage.
  const auto entries = dir.List();
  std::vector<std::string> paths;
  if (!entries) return paths;
  for (const DirEntry& entry : *entries) {
    const std::string_view name = entry.name;
    if (!name.starts_with(prefix)) continue;
    if (digitNext && (name.size() == prefix.size() || !IsDigit(name[prefix.size()]))) continue;
    paths.push_back(dir.Path() + '/' + entry.name);
  }
  return paths;
}

Result<std::vector<std::uint32_t>> NumberedEntries(const Dir& dir, std::string_view prefix,
                                                   std::string_view suffix) {
  auto entries = dir.List();
  if (!entries) return Fail(std::move(entries.error()));
  std::vector<std::uint32_t> numbers;
  for (const DirEntry& entry : *entries) {
    std::string_view name = entry.name;
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
      continue;
    }
    name.remove_prefix(prefix.size());
    name.remove_suffix(suffix.size());
    if (!std::all_of(name.begin(), name.end(), IsDigit)) continue;
    const auto number = ParseDecimalUint(name);
    if (!number || *number > UINT32_MAX) continue;
    numbers.push_back(static_cast<std::uint32_t>(*number));
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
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

Result<std::string> ResolveLinks(const FilePath& path) {
  const bool inDir = path.DirFd() >= 0;
  const UniqueFd fd(::openat(inDir ? path.DirFd() : AT_FDCWD,
                             inDir ? path.Name() : path.Joined().c_str(), O_PATH | O_CLOEXEC));
  if (!fd) return Fail(Error::Path("open", path.Joined(), errno));
  if (auto resolved = KernelPathOf(fd.Get())) return *std::move(resolved);
  return RealPath(path.Joined());
}

}  // namespace quillmon::sysfs
