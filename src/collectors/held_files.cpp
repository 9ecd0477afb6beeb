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

std::size_t HeldFiles::KeyHash::operator()(const KeyView& key) const {
  std::size_t hash = std::hash<std::string_view>()(key.name);
  for (const std::uint64_t part :
       {key.dir.device, key.dir.inode, static_cast<std::uint64_t>(key.dir.changeNanoseconds)}) {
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

HeldFiles::Shard& HeldFiles::ShardOf(const KeyView& key) {
  return shards_[KeyHash()(key) % kShards];
}

std::shared_ptr<HeldFiles::Held> HeldFiles::Find(Shard& shard, const KeyView& key) {
  const std::lock_guard lock(shard.mutex);
  const auto it = shard.files.find(key);
  if (it == shard.files.end()) return nullptr;
  it->second->lastPass.store(pass_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  return it->second;
}

void HeldFiles::Keep(Shard& shard, const KeyView& key, std::shared_ptr<Held> held) {
  const std::lock_guard lock(shard.mutex);
  // Another thread may have opened the same file meanwhile; the first kept
  // stays, this one closes when its read is done.
  shard.files.try_emplace(Key{key.dir, std::string(key.name)}, std::move(held));
}

void HeldFiles::Drop(Shard& shard, const KeyView& key, const std::shared_ptr<Held>& held) {
  const std::lock_guard lock(shard.mutex);
  const auto it = shard.files.find(key);
  if (it != shard.files.end() && it->second == held) shard.files.erase(it);
}

void HeldFiles::CloseUnread(std::uint64_t number) {
  for (Shard& shard : shards_) {
    // Closed outside the lock: a close can take as long as an open.
    std::vector<std::shared_ptr<Held>> unread;
    {
      const std::lock_guard lock(shard.mutex);
      std::erase_if(shard.files, [&](auto& entry) {
        if (entry.second->lastPass.load(std::memory_order_relaxed) >= number) return false;
        unread.push_back(std::move(entry.second));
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
    count += shard.files.size();
  }
  return count;
}

template <typename Read, typename ReadUnheld>
auto HeldFiles::ReadThrough(const KeyView& key, int dirFd, const std::string& path, Read read,
                            ReadUnheld readUnheld) -> decltype(read(0)) {
  Shard& shard = ShardOf(key);
  if (const auto held = Find(shard, key)) {
    const bool inSubdirectory = key.name.find('/') != std::string_view::npos;
    if (!inSubdirectory || StillLinked(held->fd.Get())) {
      auto got = read(held->fd.Get());
      if (got || !MayBeStale(got.error())) return got;
    }
    Drop(shard, key, held);
  }
  if (!HeldFileBudget::TryTake()) return readUnheld();
  auto opened = [&] {
    // A shortage met here is not the scrape's: it is answered below.
    const ResourceShortageWatch answeredHere;
    return CurrentFileReader().OpenKept(dirFd, key.name.data(), path);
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
  auto held = std::make_shared<Held>(std::move(*opened), pass_.load(std::memory_order_relaxed));
  auto got = read(held->fd.Get());
  if (got || !MayBeStale(got.error())) Keep(shard, key, std::move(held));
  return got;
}

Result<std::size_t> HeldFiles::ReadOnce(const DirIdentity& dir, int dirFd, const char* name,
                                        const std::string& path, std::span<char> buffer) {
  const FileReader& reader = CurrentFileReader();
  return ReadThrough(
      KeyView{dir, name}, dirFd, path,
      [&](int fd) { return reader.ReadKeptOnce(fd, path, buffer); },
      [&] { return reader.ReadOnceAt(dirFd, name, path, buffer); });
}

Result<std::string> HeldFiles::ReadWhole(const DirIdentity& dir, int dirFd, const char* name,
                                         const std::string& path, std::size_t maxBytes,
                                         FileEnd end) {
  const FileReader& reader = CurrentFileReader();
  return ReadThrough(
      KeyView{dir, name}, dirFd, path,
      [&](int fd) { return reader.ReadKeptWhole(fd, path, maxBytes, end); },
      [&] { return reader.ReadWholeAt(dirFd, name, path, maxBytes, end); });
}

}  // namespace quillmon::sysfs
