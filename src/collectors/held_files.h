#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "util/error.h"
#include "util/file_read.h"
#include "util/unique_fd.h"

// Attribute files kept open between scrapes. Opening and closing a sysfs
// file costs several times what reading it does; a file kept open is read
// again with pread at offset 0, and the kernel produces its content afresh
// at each such read. Directories are still opened and listed at every
// scrape, so a device that appears is read and one that goes is closed.
namespace quillmon::sysfs {

// How many attribute files the whole process keeps open between scrapes.
// Each costs a descriptor and, on sysfs, about 4.5 KiB of kernel memory
// (the open file and the page the kernel formats the attribute into, which
// stays allocated while the file is open). Past the limit, files are opened
// and closed at each read.
class HeldFileBudget {
 public:
  static constexpr std::size_t kDefaultFiles = 4096;

  // Sets the limit; 0 keeps no file open. Never more than half the soft
  // open-files limit at the time of the call, so held files leave the
  // connections and the files a scrape opens and closes their descriptors.
  static void SetLimit(std::size_t files);
  static std::size_t Limit();
  // The files held now, over every collector.
  static std::size_t Held();

 private:
  friend class HeldFiles;
  static bool TryTake();
  static void Give();
  // Lowers the limit to the files held now, as opening one more failed
  // with `why` for lack of descriptors; logged.
  static void ShrinkToHeld(const Error& why);
};

// What identifies one directory while its entries stay as they are: its
// device and inode, and its change time, which moves when an entry is made,
// removed or renamed in it (so a file tree whose inode numbers come back
// for a new directory cannot hand out a removed file's descriptor).
struct DirIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t changeSeconds = 0;
  std::int64_t changeNanoseconds = 0;

  bool operator==(const DirIdentity&) const = default;
};

// The files of one collector's tree held open, by their directory's
// identity and then their name: a scrape looks a directory up once, and its
// files in the directory's own short table. Safe for overlapping scrapes
// and the reader pool's threads: a file being read stays open until its
// read ends, even when another thread drops it meanwhile.
class HeldFiles {
 public:
  HeldFiles() = default;
  HeldFiles(const HeldFiles&) = delete;
  HeldFiles& operator=(const HeldFiles&) = delete;

  // One scrape of the collector. When it ends, the files no scrape read
  // since it began are closed: those of a device that went away, or of a
  // directory that changed.
  class Pass {
   public:
    Pass(Pass&&) = delete;
    ~Pass();

   private:
    friend class HeldFiles;
    Pass(HeldFiles& files, std::uint64_t number) : files_(files), number_(number) {}
    HeldFiles& files_;
    const std::uint64_t number_;
  };
  [[nodiscard]] Pass BeginPass();

  // The held files of one directory.
  class Directory;

  // The files held of the directory `dir`, made for it while the budget has
  // room; null when it holds none and the budget is spent: its files are
  // then opened and closed as before.
  std::shared_ptr<Directory> DirectoryOf(const DirIdentity& dir);

  // FileReader::ReadOnceAt and ReadWholeAt of `name` in `dirFd` (the
  // directory `dir`), through a file held open: a file held since an earlier
  // read is read again from its start; one that is not is opened and, while
  // the budget allows, kept. A held file whose read fails as a removed or
  // stale file's does (ENODEV, ESTALE, EIO) is closed and opened once more,
  // and only that read counts; a file that fails so when just opened is
  // not kept. Only regular files are kept: anything else (a pipe) is read
  // as it always was. Results and errors are those of a fresh open and read.
  // A name reaching into a subdirectory ("topology/core_id") is kept under
  // its directory's identity too, which says nothing of the subdirectory's
  // entries: a held file of such a name that was removed meanwhile (no link
  // left to it) is opened again as well.
  Result<std::size_t> ReadOnce(Directory& dir, int dirFd, const char* name, const std::string& path,
                               std::span<char> buffer);
  Result<std::string> ReadWhole(Directory& dir, int dirFd, const char* name,
                                const std::string& path, std::size_t maxBytes, FileEnd end);

  // The files held now.
  std::size_t Count() const;

 private:
  struct Held;
  struct IdentityHash {
    std::size_t operator()(const DirIdentity& dir) const;
  };
  using Map = std::unordered_map<DirIdentity, std::shared_ptr<Directory>, IdentityHash>;
  // Several locks, so the reader pool's threads seldom wait for each other.
  struct Shard {
    mutable std::mutex mutex;
    Map directories;
  };
  static constexpr std::size_t kShards = 16;

  // Reads through the held file `name` of `dir`, opening and keeping it as
  // needed; `read` reads an open descriptor, `readUnheld` opens, reads and
  // closes.
  template <typename Read, typename ReadUnheld>
  auto ReadThrough(Directory& dir, std::string_view name, int dirFd, const std::string& path,
                   Read read, ReadUnheld readUnheld) -> decltype(read(0));

  // Closes what no read touched since pass `number` began.
  void CloseUnread(std::uint64_t number);
  // Closes every held file no read is using: the process ran out of
  // descriptors.
  void CloseAll();
  std::uint64_t CurrentPass() const { return pass_.load(std::memory_order_relaxed); }

  std::array<Shard, kShards> shards_;
  std::atomic<std::uint64_t> pass_{0};
};

// The identity of the open directory `fd`; false when fstat fails.
bool IdentifyDir(int fd, DirIdentity& identity);

}  // namespace quillmon::sysfs
