#include "util/file_read.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include "util/file_faults.h"
#include "util/unique_fd.h"

namespace quillmon {
namespace {

struct Fault {
  std::string path;
  int errnum;
  ScopedFileFault::Stage stage;
  int attempts = 0;
};

// Faults are rare and only set by tests; readers take the lock only while at
// least one is set.
std::atomic<int> activeFaults{0};
std::mutex faultsMutex;
std::vector<Fault>& Faults() {
  static std::vector<Fault> faults;
  return faults;
}

// The fault injected for `path`, if any; counts the attempt.
std::optional<Fault> TakeFault(const std::string& path) {
  if (activeFaults.load(std::memory_order_acquire) == 0) return std::nullopt;
  std::lock_guard lock(faultsMutex);
  for (Fault& fault : Faults()) {
    if (fault.path == path) {
      ++fault.attempts;
      return fault;
    }
  }
  return std::nullopt;
}

Result<UniqueFd> OpenReadOnly(const std::string& path, const std::optional<Fault>& fault) {
  if (fault && fault->stage == ScopedFileFault::Stage::Open) {
    return Fail(Error::Path("open", path, fault->errnum));
  }
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail(Error::Path("open", path, errno));
  return fd;
}

}  // namespace

ScopedFileFault::ScopedFileFault(std::string path, int errnum, Stage stage) : path_(path) {
  std::lock_guard lock(faultsMutex);
  Faults().push_back(Fault{std::move(path), errnum, stage});
  activeFaults.fetch_add(1, std::memory_order_release);
}

ScopedFileFault::~ScopedFileFault() {
  std::lock_guard lock(faultsMutex);
  auto& faults = Faults();
  auto it = std::find_if(faults.begin(), faults.end(),
                         [&](const Fault& fault) { return fault.path == path_; });
  if (it != faults.end()) faults.erase(it);
  activeFaults.fetch_sub(1, std::memory_order_release);
}

int ScopedFileFault::Attempts() const {
  std::lock_guard lock(faultsMutex);
  for (const Fault& fault : Faults()) {
    if (fault.path == path_) return fault.attempts;
  }
  return 0;
}

Result<std::string> ReadOnce(const std::string& path, std::size_t maxBytes) {
  const auto fault = TakeFault(path);
  auto fd = OpenReadOnly(path, fault);
  if (!fd) return Fail(fd.error());
  if (fault) return Fail(Error::System(fault->errnum));
  std::string buffer(maxBytes, '\0');
  const ssize_t got = ::read(fd->Get(), buffer.data(), maxBytes);
  if (got < 0) return Fail(Error::System(errno));
  buffer.resize(static_cast<std::size_t>(got));
  return buffer;
}

Result<std::string> ReadWhole(const std::string& path, std::size_t maxBytes) {
  const auto fault = TakeFault(path);
  auto fd = OpenReadOnly(path, fault);
  if (!fd) return Fail(fd.error());
  if (fault) return Fail(Error::Path("read", path, fault->errnum));
  std::string content;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd->Get(), chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::Path("read", path, errno));
    }
    if (got == 0) break;
    if (static_cast<std::size_t>(got) > maxBytes - content.size()) {
      return Fail(
          Error(fmt::format("read {}: {} (more than {} bytes)", path, ErrnoText(EFBIG), maxBytes),
                ErrorKind::Path, EFBIG, path));
    }
    content.append(chunk, static_cast<std::size_t>(got));
  }
  return content;
}

std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view space = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

}  // namespace quillmon
