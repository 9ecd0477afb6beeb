#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>

namespace quillmon {

// open, read, pread and close straight to the kernel. libc's wrappers are
// cancellation points: in a process with threads each call is wrapped in
// two atomic updates of the thread's cancellation state. The service never
// cancels a thread, and a scrape makes thousands of these calls. Failures
// set errno as the wrappers do.
inline int DirectOpenAt(int dirFd, const char* path, int flags) {
  return static_cast<int>(::syscall(SYS_openat, dirFd, path, flags));
}

inline int DirectOpen(const char* path, int flags) {
  return DirectOpenAt(AT_FDCWD, path, flags);
}

inline ssize_t DirectRead(int fd, void* buffer, std::size_t size) {
  return ::syscall(SYS_read, fd, buffer, size);
}

inline ssize_t DirectPread(int fd, void* buffer, std::size_t size, off_t offset) {
  return ::syscall(SYS_pread64, fd, buffer, size, offset);
}

// fstat of a descriptor these calls opened: every call on such a
// descriptor goes the same way, straight to the kernel.
inline int DirectFstat(int fd, struct stat* st) {
  return static_cast<int>(::syscall(SYS_fstat, fd, st));
}

inline int DirectClose(int fd) {
  return static_cast<int>(::syscall(SYS_close, fd));
}

}  // namespace quillmon
