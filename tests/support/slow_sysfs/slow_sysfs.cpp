// slow_sysfs: serves a directory tree read-only through FUSE, with chosen
// files answering their reads late, never, or with an error, the way slow or
// broken hardware drivers answer sysfs reads.
//
//   slow_sysfs SOURCE MOUNTPOINT [PATTERN=RULE]...
//
// PATTERN is an fnmatch pattern against the path below SOURCE, beginning
// with '/', where '*' also matches '/'. RULE is a delay in milliseconds
// ("2"), "never" (the read blocks until its reader is killed), or an errno
// name ("EIO", "EAGAIN", "ENODATA", "EACCES"); a read that waits for ever
// ends when its reader is killed. The first rule whose pattern
// matches a file decides; other files answer at once. Runs in the foreground
// until unmounted or signalled; ends when its parent process ends, and the
// mount goes with it.
#define FUSE_USE_VERSION 312

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <fuse.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Rule {
  std::string pattern;
  int delayMs = 0;
  bool never = false;
  int error = 0;
};

std::string source;
std::vector<Rule> rules;
std::atomic<bool> going{false};

std::string SourcePath(const char* path) {
  return source + path;
}

const Rule* RuleFor(const char* path) {
  for (const Rule& rule : rules) {
    if (fnmatch(rule.pattern.c_str(), path, 0) == 0) return &rule;
  }
  return nullptr;
}

int ParseErrno(const std::string& name) {
  static const struct {
    const char* name;
    int value;
  } names[] = {{"EIO", EIO},       {"EAGAIN", EAGAIN}, {"ENODATA", ENODATA},
               {"EACCES", EACCES}, {"ENXIO", ENXIO},   {"EOPNOTSUPP", EOPNOTSUPP},
               {"ENODEV", ENODEV}, {"EINVAL", EINVAL}};
  for (const auto& n : names) {
    if (name == n.name) return n.value;
  }
  return 0;
}

int GetAttr(const char* path, struct stat* status, fuse_file_info*) {
  return ::lstat(SourcePath(path).c_str(), status) == 0 ? 0 : -errno;
}

int ReadLink(const char* path, char* buffer, size_t size) {
  const ssize_t n = ::readlink(SourcePath(path).c_str(), buffer, size - 1);
  if (n < 0) return -errno;
  buffer[n] = '\0';
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
  DIR* dir = ::opendir(SourcePath(path).c_str());
  if (dir == nullptr) return -errno;
  while (const dirent* entry = ::readdir(dir)) {
    struct stat status {};
    status.st_ino = entry->d_ino;
    status.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    if (fill(buffer, entry->d_name, &status, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  ::closedir(dir);
  return 0;
}

int Open(const char* path, fuse_file_info* info) {
  if ((info->flags & O_ACCMODE) != O_RDONLY) return -EACCES;
  const int fd = ::open(SourcePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  info->fh = static_cast<std::uint64_t>(fd);
  // Every read reaches this server, as every sysfs read reaches its driver.
  info->direct_io = 1;
  return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* info) {
  // A driver answers when the file is first read; the rest of the page
  // comes from the kernel's buffer.
  if (const Rule* rule = offset == 0 ? RuleFor(path) : nullptr) {
    if (rule->never) {
      // Answers only when the reader is killed (the kernel then interrupts
      // the request) or the file system goes: a reader that waits in a FUSE
      // read the server never answers cannot even die, and the test could
      // not end the process it scraped.
      while (!going.load() && fuse_interrupted() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      return -EINTR;
    }
    if (rule->delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(rule->delayMs));
    if (rule->error != 0) return -rule->error;
  }
  const ssize_t n = ::pread(static_cast<int>(info->fh), buffer, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int Release(const char*, fuse_file_info* info) {
  ::close(static_cast<int>(info->fh));
  return 0;
}

void Destroy(void*) {
  going = true;
}

void* Init(fuse_conn_info*, fuse_config* config) {
  // File contents are never cached.
  config->kernel_cache = 0;
  config->direct_io = 1;
  // A killed reader interrupts its request: fuse_interrupted() then says so.
  config->intr = 1;
  // The served tree does not change while mounted: names and attributes
  // are looked up once, so only reads cost a trip to this server.
  config->entry_timeout = 3600;
  config->attr_timeout = 3600;
  config->negative_timeout = 3600;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: slow_sysfs SOURCE MOUNTPOINT [PATTERN=RULE]...\n");
    return 2;
  }
  char real[PATH_MAX];
  if (::realpath(argv[1], real) == nullptr) {
    std::fprintf(stderr, "slow_sysfs: cannot resolve %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  source = real;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto eq = arg.rfind('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "slow_sysfs: rule %s has no '='\n", argv[i]);
      return 2;
    }
    Rule rule{arg.substr(0, eq)};
    const std::string what = arg.substr(eq + 1);
    if (what == "never") {
      rule.never = true;
    } else if (const int error = ParseErrno(what); error != 0) {
      rule.error = error;
    } else {
      char* end = nullptr;
      rule.delayMs = static_cast<int>(std::strtol(what.c_str(), &end, 10));
      if (what.empty() || *end != '\0') {
        std::fprintf(stderr, "slow_sysfs: rule %s: not a delay, never or an errno name\n", argv[i]);
        return 2;
      }
    }
    rules.push_back(rule);
  }
  // The tests start this server; it must not outlive them.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);

  fuse_operations ops{};
  ops.getattr = GetAttr;
  ops.readlink = ReadLink;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.read = Read;
  ops.release = Release;
  ops.init = Init;
  ops.destroy = Destroy;
  std::vector<char*> argvFuse = {argv[0], const_cast<char*>("-o"),
                                 const_cast<char*>("fsname=slow_sysfs,auto_unmount")};
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argvFuse.size()), argvFuse.data());
  fuse* fs = fuse_new(&args, &ops, sizeof ops, nullptr);
  if (fs == nullptr) return 1;
  if (fuse_mount(fs, argv[2]) != 0) {
    fuse_destroy(fs);
    return 1;
  }
  fuse_set_signal_handlers(fuse_get_session(fs));
  // Reads that never answer each hold a server thread; enough threads stay
  // to serve the other files and the kernel's interrupts.
  fuse_loop_config* loop = fuse_loop_cfg_create();
  fuse_loop_cfg_set_max_threads(loop, 512);
  const int status = fuse_loop_mt(fs, loop);
  fuse_loop_cfg_destroy(loop);
  fuse_remove_signal_handlers(fuse_get_session(fs));
  fuse_unmount(fs);
  fuse_destroy(fs);
  return status == 0 ? 0 : 1;
}
