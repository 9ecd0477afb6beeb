#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_server.h"
#include "http/request.h"
#include "metrics/registry.h"
#include "service/config.h"
#include "service/exit_signal.h"
#include "service/options.h"
#include "service/signals.h"
#include "util/error.h"

namespace quillmon::service {

// How long a graceful stop waits for requests in progress.
inline constexpr std::chrono::seconds kShutdownDeadline{1};

// The service: its configuration, its set-up sequence, serving and stopping.
class Server {
 public:
  // `args` is the command line, the program's own name first.
  Server(std::string name, std::string version, std::vector<std::string> args);

  std::string name;
  std::string version;
  Config config;  // the configuration file over the defaults

  // Logs "<name> version: <version>".
  void PrintVersion() const;
  // The set-up sequence; returns the first error that stops it.
  Result<void> SetUp();
  // Serves until the listener ends; an error only when it failed.
  Result<void> Run();
  // The graceful stop, with a deadline of kShutdownDeadline.
  void Stop();
  // Closes the exit signal; any number of calls from any threads close it
  // once.
  void Exit();
  // Waits until the exit signal is closed.
  void WaitExit() { exitSignal_.Wait(); }
  // Appends a middleware step; every request passes the steps in order.
  // Steps are fixed once the HTTP server is built.
  void Use(http::HandlerFunc step) { steps_.push_back(std::move(step)); }

  // The error that ended serving; written by the serving thread before it
  // calls Exit, read by the main thread after the exit signal.
  void RecordError(Error error) { runError_ = std::move(error); }
  const std::optional<Error>& RunError() const { return runError_; }

  const Options& CommandLine() const { return options_; }

 private:
  // Set-up steps of SetUp.
  // The process metrics and the build information, unless turned off.
  void registerExporterMetrics();
  Result<void> setupLog();
  Result<void> setupHttpServer();
  // Within setupHttpServer: the web configuration file's extra headers and
  // basic auth, when one is given; then the request rate limit, when asked
  // for.
  Result<void> setupWebConfig(http::ServerTransport& transport);
  void setupRatelimit();

  std::vector<std::string> args_;
  Options options_;
  std::vector<std::string> enabledCollectors_;  // in the order scrapes run them
  // The collectors this service serves, shared with the routes that gather
  // them: a scrape stuck in a driver past the graceful stop may still be
  // reading it after the service has gone.
  std::shared_ptr<metrics::Registry> registry_ = metrics::NewRegistry();
  std::vector<http::HandlerFunc> steps_;
  ExitSignal exitSignal_;
  std::optional<Error> runError_;
  std::once_flag callback_;
  std::unique_ptr<http::HttpServer> server_;
  // Last, so that it stops before anything its callback reaches goes away.
  SignalWatcher signals_;
};

// A new Server with the compiled-in defaults; an empty version becomes
// "1.0.0".
std::unique_ptr<Server> NewServer(std::string_view name, std::string_view version,
                                  std::vector<std::string> args);

}  // namespace quillmon::service
