#include "collectors/held_files.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <vector>

#include "log/logger.h"
#include "util/direct_syscalls.h"
#include "util/resource_shortage.h"

namespace quillmon::sysfs {
namespace {

std::atomic<std::size_t> heldCount{0};

std::size_t CappedByOpenFilesLimit(std::size_t files) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return files;
  return std::min<std::size_t>(files, static_cast<std::size_t>(limit.rlim_cur / 2));
}

std::atomic<std::size_t>& LimitValue() {
  static std::atomic<std::size_t> limit{CappedByOpenFilesLimit(HeldFileBudget::kDefaultFiles)};
  return limit;
}

// A held file's read that fails so may have read a file that is no more:
// a removed sysfs attribute answers ENODEV, a file server's stale handle
// ESTALE, and EIO is worth the one fresh open that today's reads make.
bool MayBeStale(const Error& error) {
  return error.Is(ENODEV) || error.Is(ESTALE) || error.Is(EIO);
}

// Whether the file `fd` is still reachable by a name: a file removed or
// replaced has no link left (sysfs keeps one, and fails the read instead).
bool StillLinked(int fd) {
  struct stat st {};
  return DirectFstat(fd, &st) == 0 && st.st_nlink > 0;
}

// Whether `fd` is a regular file, which a read at offset 0 reads from its
// start again; a pipe or a device is read as it always was.
bool RegularFile(int fd) {
  struct stat st {};
  return DirectFstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool OutOfDescriptors(const Error& error) {
  return error.Is(EMFILE) || error.Is(ENFILE);
}

}  // namespace

void HeldFileBudget::SetLimit(std::size_t files) {
  LimitValue().store(CappedByOpenFilesLimit(files), std::memory_order_relaxed);
}

std::size_t HeldFileBudget::Limit() {
  return LimitValue().load(std::memory_order_relaxed);
}

std::size_t HeldFileBudget::Held() {
  return heldCount.load(std::memory_order_relaxed);
}

bool HeldFileBudget::TryTake() {
  const std::size_t limit = Limit();
  std::size_t held = heldCount.load(std::memory_order_relaxed);
  do {
    if (held >= limit) return false;
  } while (!heldCount.compare_exchange_weak(held, held + 1, std::memory_order_relaxed));
  return true;
}

void HeldFileBudget::ShrinkToHeld(const Error& why) {
  const std::size_t held = Held();
  if (held >= Limit()) return;
  LimitValue().store(held, std::memory_order_relaxed);
  log::Warnf("Keeping at most {} attribute files open between scrapes from now on: {}", held,
             why.Message());
}

void HeldFileBudget::Give() {
  heldCount.fetch_sub(1, std::memory_order_relaxed);
}

bool IdentifyDir(int fd, DirIdentity& identity) {
  struct stat st {};
  if (DirectFstat(fd, &st) != 0) return false;
  identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
              static_cast<std::int64_t>(st.st_ctim.tv_sec),
              static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
  return true;
}

// One file held open, and the budget's share it takes.
struct HeldFiles::Held {
  explicit Held(UniqueFd opened, std::uint64_t pass) : fd(std::move(opened)), lastPass(pass) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() { HeldFileBudget::Give(); }

  const UniqueFd fd;
  // The latest pass that read it.
  std::atomic<std::uint64_t> lastPass;
};

// A directory's held files by name: a few dozen at most, searched in place.
class HeldFiles::Directory {
 public:
  explicit Directory(std::uint64_t pass) : lastPass_(pass) {}

  void Touch(std::uint64_t pass) { lastPass_.store(pass, std::memory_order_relaxed); }
  std::uint64_t LastPass() const { return lastPass_.load(std::memory_order_relaxed); }

  // A scrape reads a directory's files in the order of the one before, so
  // the search starts after the file found last and mostly ends there.
  std::shared_ptr<Held> Find(std::string_view name, std::uint64_t pass) {
    const std::lock_guard lock(mutex_);
    const std::size_t count = files_.size();
    for (std::size_t step = 0, i = next_ < count ? next_ : 0; step < count; ++step) {
      auto& [held, file] = files_[i];
      if (held == name) {
        next_ = i + 1;
        file->lastPass.store(pass, std::memory_order_relaxed);
        return file;
      }
      if (++i == count) i = 0;
    }
    return nullptr;
  }

  // Another thread may have opened the same file meanwhile; the first kept
  // stays, this one closes when its read is done.
  void Keep(std::string_view name, std::shared_ptr<Held> file) {
    const std::lock_guard lock(mutex_);
    for (const auto& kept : files_) {
      if (kept.first == name) return;
    }
    files_.emplace_back(std::string(name), std::move(file));
  }

  void Drop(std::string_view name, const std::shared_ptr<Held>& file) {
    const std::lock_guard lock(mutex_);
    std::erase_if(files_,
                  [&](const auto& kept) { return kept.first == name && kept.second == file; });
  }

  // Moves the files no read touched since pass `number` began to `closed`;
  // whether any are left.
  bool TakeUnread(std::uint64_t number, std::vector<std::shared_ptr<Held>>& closed) {
    const std::lock_guard lock(mutex_);
    std::erase_if(files_, [&](auto& kept) {
      if (kept.second->lastPass.load(std::memory_order_relaxed) >= number) return false;
      closed.push_back(std::move(kept.second));
      return true;
    });
    return !files_.empty();
  }

  std::size_t Count() const {
    const std::lock_guard lock(mutex_);
    return files_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::shared_ptr<Held>>> files_;
  // Where Find looks first.
  std::size_t next_ = 0;
  std::atomic<std::uint64_t> lastPass_;
};

std::size_t HeldFiles::IdentityHash::operator()(const DirIdentity& dir) const {
  std::size_t hash = 0;
  for (const std::uint64_t part :
       {dir.device, dir.inode, static_cast<std::uint64_t>(dir.changeSeconds),
        static_cast<std::uint64_t>(dir.changeNanoseconds)}) {
    hash ^= std::hash<std::uint64_t>()(part) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
  }
  return hash;
}

HeldFiles::Pass::~Pass() {
  files_.CloseUnread(number_);
}

HeldFiles::Pass HeldFiles::BeginPass() {
  return Pass(*this, pass_.fetch_add(1, std::memory_order_relaxed) + 1);
}

std::shared_ptr<HeldFiles::Directory> HeldFiles::DirectoryOf(const DirIdentity& dir) {
  Shard& shard = shards_[IdentityHash()(dir) % kShards];
  const std::lock_guard lock(shard.mutex);
  const auto it = shard.directories.find(dir);
  if (it != shard.directories.end()) {
    it->second->Touch(CurrentPass());
    return it->second;
  }
  if (HeldFileBudget::Held() >= HeldFileBudget::Limit()) return nullptr;
  return shard.directories.emplace(dir, std::make_shared<Directory>(CurrentPass())).first->second;
}

void HeldFiles::CloseUnread(std::uint64_t number) {
  for (Shard& shard : shards_) {
    // Closed outside the lock: a close can take as long as an open.
    std::vector<std::shared_ptr<Held>> unread;
    std::vector<std::shared_ptr<Directory>> gone;
    {
      const std::lock_guard lock(shard.mutex);
      std::erase_if(shard.directories, [&](auto& entry) {
        const bool read = entry.second->LastPass() >= number;
        if (entry.second->TakeUnread(number, unread) || read) return false;
        gone.push_back(std::move(entry.second));
        return true;
      });
    }
  }
}

void HeldFiles::CloseAll() {
  CloseUnread(UINT64_MAX);
}

std::size_t HeldFiles::Count() const {
  std::size_t count = 0;
  for (const Shard& shard : shards_) {
    const std::lock_guard lock(shard.mutex);
    for (const auto& [identity, directory] : shard.directories) count += directory->Count();
  }
  return count;
}

template <typename Read, typename ReadUnheld>
auto HeldFiles::ReadThrough(Directory& dir, std::string_view name, int dirFd,
                            const std::string& path, Read read, ReadUnheld readUnheld)
    -> decltype(read(0)) {
  if (const auto held = dir.Find(name, CurrentPass())) {
    const bool inSubdirectory = name.find('/') != std::string_view::npos;
    if (!inSubdirectory || StillLinked(held->fd.Get())) {
      auto got = read(held->fd.Get());
      if (got || !MayBeStale(got.error())) return got;
    }
    dir.Drop(name, held);
  }
  if (!HeldFileBudget::TryTake()) return readUnheld();
  auto opened = [&] {
    // A shortage met here is not the scrape's: it is answered below.
    const ResourceShortageWatch answeredHere;
    return CurrentFileReader().OpenKept(dirFd, name.data(), path);
  }();
  if (!opened) {
    HeldFileBudget::Give();
    if (!OutOfDescriptors(opened.error())) return Fail(std::move(opened.error()));
    // The descriptors this collector holds may be what the process lacks:
    // they are given back, no more are held than the others hold now, and
    // the file is read as it would be without them.
    CloseAll();
    HeldFileBudget::ShrinkToHeld(opened.error());
    return readUnheld();
  }
  if (!RegularFile(opened->Get())) {
    HeldFileBudget::Give();
    opened->Reset();
    return readUnheld();
  }
  auto held = std::make_shared<Held>(std::move(*opened), CurrentPass());
  auto got = read(held->fd.Get());
  if (got || !MayBeStale(got.error())) dir.Keep(name, std::move(held));
  return got;
}

Result<std::size_t> HeldFiles::ReadOnce(Directory& dir, int dirFd, const char* name,
                                        const std::string& path, std::span<char> buffer) {
  const FileReader& reader = CurrentFileReader();
  return ReadThrough(
      dir, name, dirFd, path, [&](int fd) { return reader.ReadKeptOnce(fd, path, buffer); },
      [&] { return reader.ReadOnceAt(dirFd, name, path, buffer); });
}

Result<std::string> HeldFiles::ReadWhole(Directory& dir, int dirFd, const char* name,
                                         const std::string& path, std::size_t maxBytes,
                                         FileEnd end) {
  const FileReader& reader = CurrentFileReader();
  return ReadThrough(
      dir, name, dirFd, path, [&](int fd) { return reader.ReadKeptWhole(fd, path, maxBytes, end); },
      [&] { return reader.ReadWholeAt(dirFd, name, path, maxBytes, end); });
}

}  // namespace quillmon::sysfs
