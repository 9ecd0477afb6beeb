#include "collectors/resolve_links.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "util/unique_fd.h"

namespace quillmon::collectors {
namespace {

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

Result<std::string> ResolveLinks(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!fd) return Fail(Error::Path("open", path, errno));
  if (auto resolved = KernelPathOf(fd.Get())) return *std::move(resolved);
  return RealPath(path);
}

}  // namespace quillmon::collectors
