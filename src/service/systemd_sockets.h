#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace quillmon::service {

// The first descriptor systemd passes; the others follow it in order.
inline constexpr int kSystemdFirstFd = 3;

// The listening sockets systemd passed to this process (socket activation):
// LISTEN_FDS descriptors from fd 3 on, when LISTEN_PID names this process.
// `listenPid` and `listenFds` are the variables' values (nullopt: unset).
// The descriptors are marked close-on-exec so that no child inherits them.
Result<std::vector<int>> SystemdListenFds(std::optional<std::string_view> listenPid,
                                          std::optional<std::string_view> listenFds, pid_t self);

// The same from this process's environment; the variables are then removed
// so that no child takes the sockets for its own.
Result<std::vector<int>> SystemdListenFdsFromEnvironment();

}  // namespace quillmon::service
