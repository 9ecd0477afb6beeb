/*
 * Runs the service on two threads: one serves while the calling thread waits for the exit signal,
 * then stops the server and joins.
 */
#include "service/program.h"

#include <sys/resource.h>

#include <thread>

#include "log/logger.h"
#include "service/server.h"
#include "service/signals.h"

namespace quillmon::service {

void RaiseOpenFilesLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

Result<void> Run(std::string_view name, std::string_view version, std::vector<std::string> args) {
  SetUpSignalHandling();
  log::InitDefaultLog();
  auto server = NewServer(name, version, std::move(args));
  server->PrintVersion();
  if (auto setUp = server->SetUp(); !setUp) {
    log::Errorf("SetUp error: {}", setUp.error().Message());
    return setUp;
  }

  std::jthread serving([&server] {
    if (auto ran = server->Run(); !ran) {
      log::Errorf("Run error: {}", ran.error().Message());
      server->RecordError(ran.error());
    }
    // Needed when serving ends by itself, such as on a listen error; without it WaitExit would
    // block for good.
    server->Exit();
  });
  server->WaitExit();
  server->Stop();
  // Joined before RunError is read, so that an error recorded by the serving thread is seen.
  serving.join();
  log::Infof("Exit exporter server completed");
  if (const auto& error = server->RunError()) return Fail(*error);
  return Ok();
}

}  // namespace quillmon::service
