// Runs a program under the seccomp rules that systemd builds for a service
// unit's SystemCallFilter=, SystemCallErrorNumber=, RestrictAddressFamilies=,
// RestrictNamespaces=, MemoryDenyWriteExecute= and LockPersonality=, for
// hosts where systemd is not the init process and systemd-run cannot start
// the unit. The caller expands the unit's filter groups into a list of
// system call names; user, capabilities and no_new_privs come from setpriv
// before this program runs.
//
//   sandbox_exec --syscalls=FILE [--errno=N] [--address-families=AF_INET,...]
//                [--restrict-namespaces] [--memory-deny-write-execute]
//                [--lock-personality] -- PROGRAM [ARG...]
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/personality.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Options {
  std::string syscallsFile;
  int errnoValue = EPERM;
  std::vector<int> families;
  bool restrictFamilies = false;
  bool restrictNamespaces = false;
  bool memoryDenyWriteExecute = false;
  bool lockPersonality = false;
  char** program = nullptr;
};

struct FilterDeleter {
  void operator()(void* ctx) const { seccomp_release(ctx); }
};
using Filter = std::unique_ptr<void, FilterDeleter>;

int Fail(const std::string& message) {
  std::fprintf(stderr, "sandbox_exec: %s\n", message.c_str());
  return 127;
}

bool ParseFamilies(std::string_view list, std::vector<int>& out) {
  static const std::map<std::string, int, std::less<>> kFamilies = {{"AF_INET", AF_INET},
                                                                    {"AF_INET6", AF_INET6},
                                                                    {"AF_UNIX", AF_UNIX},
                                                                    {"AF_NETLINK", AF_NETLINK},
                                                                    {"AF_PACKET", AF_PACKET}};
  std::stringstream in{std::string(list)};
  std::string name;
  while (std::getline(in, name, ',')) {
    const auto it = kFamilies.find(name);
    if (it == kFamilies.end()) return false;
    out.push_back(it->second);
  }
  return true;
}

bool ParseOptions(int argc, char** argv, Options& options, std::string& error) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.starts_with("--syscalls=")) {
      options.syscallsFile = arg.substr(11);
    } else if (arg.starts_with("--errno=")) {
      options.errnoValue = std::atoi(std::string(arg.substr(8)).c_str());
    } else if (arg.starts_with("--address-families=")) {
      options.restrictFamilies = true;
      if (!ParseFamilies(arg.substr(19), options.families)) {
        error = "unknown address family in " + std::string(arg);
        return false;
      }
    } else if (arg == "--restrict-namespaces") {
      options.restrictNamespaces = true;
    } else if (arg == "--memory-deny-write-execute") {
      options.memoryDenyWriteExecute = true;
    } else if (arg == "--lock-personality") {
      options.lockPersonality = true;
    } else {
      error = "unknown option " + std::string(arg);
      return false;
    }
  }
  if (options.syscallsFile.empty() || i >= argc) {
    error = "usage: sandbox_exec --syscalls=FILE [options] -- PROGRAM [ARG...]";
    return false;
  }
  options.program = argv + i;
  return true;
}

using Conditions = std::vector<scmp_arg_cmp>;
struct ConditionalRule {
  int nr;
  Conditions conditions;
};
using AllowList = std::map<std::string, int>;

// Keeps a call of the allow-list only when one of `alternatives` holds about
// its arguments. The plain allow rule goes: libseccomp lets it win.
void AllowOnlyWhen(AllowList& allowed, std::vector<ConditionalRule>& rules, const char* name,
                   const std::vector<Conditions>& alternatives) {
  const auto it = allowed.find(name);
  if (it == allowed.end()) return;
  for (const Conditions& conditions : alternatives) rules.push_back({it->second, conditions});
  allowed.erase(it);
}

std::string AddRules(void* ctx, const Options& options) {
  std::ifstream in(options.syscallsFile);
  if (!in) return "cannot read " + options.syscallsFile;
  AllowList allowed;
  for (std::string name; std::getline(in, name);) {
    const int nr = name.empty() ? __NR_SCMP_ERROR : seccomp_syscall_resolve_name(name.c_str());
    if (nr != __NR_SCMP_ERROR) allowed[name] = nr;  // skips calls of other architectures
  }

  std::vector<ConditionalRule> rules;
  // socket() with a family outside the list gets the default answer (systemd
  // answers EAFNOSUPPORT; both are failures the caller sees the same way).
  if (options.restrictFamilies) {
    std::vector<Conditions> families;
    for (const int family : options.families) {
      families.push_back({SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(family))});
    }
    AllowOnlyWhen(allowed, rules, "socket", families);
  }
  if (options.restrictNamespaces) {
    // clone3 passes its flags in memory a filter cannot read: systemd answers
    // ENOSYS so that the C library falls back to clone.
    allowed.erase("clone3");
    const int clone3 = seccomp_syscall_resolve_name("clone3");
    if (clone3 != __NR_SCMP_ERROR && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), clone3, 0) < 0) {
      return "cannot add the clone3 rule";
    }
    allowed.erase("unshare");
    allowed.erase("setns");
    const scmp_datum_t newNamespaces = CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER |
                                       CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWCGROUP;
    AllowOnlyWhen(allowed, rules, "clone", {{SCMP_A0(SCMP_CMP_MASKED_EQ, newNamespaces, 0)}});
  }
  if (options.memoryDenyWriteExecute) {
    constexpr scmp_datum_t kWriteExecute = PROT_WRITE | PROT_EXEC;
    AllowOnlyWhen(allowed, rules, "mmap",
                  {{SCMP_A2(SCMP_CMP_MASKED_EQ, kWriteExecute, 0)},
                   {SCMP_A2(SCMP_CMP_MASKED_EQ, kWriteExecute, PROT_WRITE)},
                   {SCMP_A2(SCMP_CMP_MASKED_EQ, kWriteExecute, PROT_EXEC)}});
    AllowOnlyWhen(allowed, rules, "mprotect", {{SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)}});
    AllowOnlyWhen(allowed, rules, "shmat", {{SCMP_A2(SCMP_CMP_MASKED_EQ, SHM_EXEC, 0)}});
    allowed.erase("pkey_mprotect");
  }
  if (options.lockPersonality) {
    // The current personality, or the query that changes nothing.
    AllowOnlyWhen(allowed, rules, "personality",
                  {{SCMP_A0(SCMP_CMP_EQ, PER_LINUX)}, {SCMP_A0(SCMP_CMP_EQ, 0xffffffffu)}});
  }

  for (const auto& [name, nr] : allowed) {
    if (seccomp_rule_add(ctx, SCMP_ACT_ALLOW, nr, 0) < 0) return "cannot allow " + name;
  }
  for (const auto& [nr, conditions] : rules) {
    if (seccomp_rule_add_array(ctx, SCMP_ACT_ALLOW, nr, conditions.size(), conditions.data()) < 0) {
      return "cannot add an argument rule for system call " + std::to_string(nr);
    }
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, options, error)) return Fail(error);
  Filter ctx(seccomp_init(SCMP_ACT_ERRNO(options.errnoValue)));
  if (!ctx) return Fail("seccomp_init failed");
  if (error = AddRules(ctx.get(), options); !error.empty()) return Fail(error);
  if (const int rc = seccomp_load(ctx.get()); rc < 0) {
    return Fail(std::string("seccomp_load: ") + std::strerror(-rc));
  }
  ctx.reset();
  ::execv(options.program[0], options.program);
  return Fail(std::string("cannot run ") + options.program[0] + ": " + std::strerror(errno));
}
