#include "support/file_faults.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "util/file_read.h"
#include "util/unique_fd.h"

namespace quillmon {
namespace {

struct Fault {
  std::string path;
  int errnum;
  ScopedFileFault::Stage stage;
  int attempts = 0;
};

// Reads the real files, except the paths with a fault set. The fault reader
// is in use while at least one fault lives.
class FaultInjectingReader final : public FileReader {
 public:
  Result<std::size_t> ReadOnce(const std::string& path, std::span<char> buffer) const override {
    const auto fault = Take(path);
    if (!fault) return system_.ReadOnce(path, buffer);
    // The open comes first, so a missing file with an EIO fault at the read still reports the
    // open's ENOENT and not EIO.
    if (auto opened = Open(path, *fault); !opened) return Fail(opened.error());
    return Fail(Error::System(fault->errnum));
  }

  Result<std::string> ReadWhole(const std::string& path, std::size_t maxBytes,
                                FileEnd end) const override {
    const auto fault = Take(path);
    if (!fault) return system_.ReadWhole(path, maxBytes, end);
    if (auto opened = Open(path, *fault); !opened) return Fail(opened.error());
    return Fail(Error::Path("read", path, fault->errnum));
  }

  Result<UniqueFd> OpenKept(int dirFd, const char* name, const std::string& path) const override {
    const auto fault = Take(path, ScopedFileFault::Stage::Open);
    if (!fault) return system_.OpenKept(dirFd, name, path);
    return Fail(Error::Path("open", path, fault->errnum));
  }

  // A kept file is open already: a fault at the open counts the attempt
  // and lets the read through.
  Result<std::size_t> ReadKeptOnce(int fd, const std::string& path,
                                   std::span<char> buffer) const override {
    const auto fault = Take(path);
    if (!fault || fault->stage == ScopedFileFault::Stage::Open) {
      return system_.ReadKeptOnce(fd, path, buffer);
    }
    return Fail(Error::System(fault->errnum));
  }

  Result<std::string> ReadKeptWhole(int fd, const std::string& path, std::size_t maxBytes,
                                    FileEnd end) const override {
    const auto fault = Take(path);
    if (!fault || fault->stage == ScopedFileFault::Stage::Open) {
      return system_.ReadKeptWhole(fd, path, maxBytes, end);
    }
    return Fail(Error::Path("read", path, fault->errnum));
  }

  void Add(std::string path, int errnum, ScopedFileFault::Stage stage) {
    std::lock_guard lock(mutex_);
    // The first fault installs this reader; later ones find it in place. The matching reset is in
    // Remove, when the list becomes empty again.
    if (faults_.empty()) installed_.emplace(*this);
    faults_.push_back(Fault{std::move(path), errnum, stage});
  }

  void Remove(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(faults_.begin(), faults_.end(),
                           [&](const Fault& fault) { return fault.path == path; });
    if (it != faults_.end()) faults_.erase(it);
    if (faults_.empty()) installed_.reset();
  }

  int Attempts(const std::string& path) const {
    std::lock_guard lock(mutex_);
    for (const Fault& fault : faults_) {
      if (fault.path == path) return fault.attempts;
    }
    return 0;
  }

 private:
  // The fault set for `path`, if any (only one at `stage`, when given);
  // counts the attempt. A file kept open between reads is opened once and
  // read many times: its open counts only a fault at the open, its reads
  // every fault, so each read counts once.
  std::optional<Fault> Take(const std::string& path,
                            std::optional<ScopedFileFault::Stage> stage = std::nullopt) const {
    std::lock_guard lock(mutex_);
    for (Fault& fault : faults_) {
      if (fault.path == path && (!stage || fault.stage == *stage)) {
        ++fault.attempts;
        return fault;
      }
    }
    return std::nullopt;
  }

  // A fault at the read still needs the file to open, as the kernel would.
  Result<void> Open(const std::string& path, const Fault& fault) const {
    if (fault.stage == ScopedFileFault::Stage::Open) {
      return Fail(Error::Path("open", path, fault.errnum));
    }
    // Opened only to see whether it can be; nothing is read from it.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return Fail(Error::Path("open", path, errno));
    return Ok();
  }

  SystemFileReader system_;
  mutable std::mutex mutex_;
  // Mutable because the reader's const methods count attempts.
  mutable std::vector<Fault> faults_;
  std::optional<ScopedFileReader> installed_;
};

FaultInjectingReader& Reader() {
  static FaultInjectingReader reader;
  return reader;
}

}  // namespace

// The member copies the path before the body moves the argument away; the destructor and
// Attempts() need it as the key.
ScopedFileFault::ScopedFileFault(std::string path, int errnum, Stage stage) : path_(path) {
  Reader().Add(std::move(path), errnum, stage);
}

ScopedFileFault::~ScopedFileFault() {
  Reader().Remove(path_);
}

int ScopedFileFault::Attempts() const {
  return Reader().Attempts(path_);
}

}  // namespace quillmon
