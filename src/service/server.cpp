#include "service/server.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "collectors/startup.h"
#include "http/routes.h"
#include "log/logger.h"
#include "metrics/registry.h"

namespace quillmon::service {

Server::Server(std::string name, std::string version, std::vector<std::string> args)
    : Name(std::move(name)), Version(std::move(version)), args_(std::move(args)) {}

std::unique_ptr<Server> NewServer(std::string_view name, std::string_view version,
                                  std::vector<std::string> args) {
  return std::make_unique<Server>(
      std::string(name), std::string(version.empty() ? "1.0.0" : version), std::move(args));
}

void Server::PrintVersion() const {
  log::Infof("{} version: {}\n", Name, Version);
}

Result<void> Server::SetUp() {
  parse();
  checkScrapeUri();
  collectors::RegisterCollectors(metrics::ProcessRegistry(), options_.perf);
  loadConfig();
  if (auto logged = setupLog(); !logged) {
    log::Errorf("SetUp error: {}", logged.error().Message());
    return logged;
  }
  if (auto built = setupHttpServer(); !built) {
    log::Errorf("SetUp error: {}", built.error().Message());
    return built;
  }
  readSettings();
  return Ok();
}

// Until the option parser is in, the service takes no arguments at all.
void Server::parse() {
  if (args_.size() <= 1) return;
  const std::string program = std::filesystem::path(args_[0]).filename();
  std::fprintf(stderr, "%s: error: unexpected argument '%s', try --help\n", program.c_str(),
               args_[1].c_str());
  std::exit(1);
}

// Nothing to check while the command line carries no scrape URI option.
void Server::checkScrapeUri() {}

// The compiled-in defaults stand until the configuration file is read here.
void Server::loadConfig() {}

// Logging stays on standard error until the log file is set up here.
Result<void> Server::setupLog() {
  return Ok();
}

Result<void> Server::setupHttpServer() {
  const Config& config = CommonConfig;
  if (auto valid = http::ValidateMetricsPath(config.MetricsPath); !valid) return valid;
  auto router = http::NewRouter({.name = Name,
                                 .version = Version,
                                 .metricsPath = config.MetricsPath,
                                 .registry = &metrics::ProcessRegistry()});
  setupRatelimit();
  const std::string address = fmt::format("{}:{}", config.Address, config.Port);
  fmt::print("Listening and serving {} on [{}://{}]\n", Name, "http", address);
  std::fflush(stdout);
  server_ = std::make_unique<http::HttpServer>(
      address, std::make_shared<http::RequestEntry>(handlers_, std::move(router)));
  log::Infof("Server is running on {}", address);
  return Ok();
}

// Without the rate limiter there is no step to add.
void Server::setupRatelimit() {}

// The exporter settings keep their defaults until the file is read here.
void Server::readSettings() {}

Result<void> Server::Run() {
  signals_.HandleSignals([this] { Exit(); });
  log::Infof("{} sucessfully setup. SetUp running.", Name);
  log::Infof("Runing  {}", Name);
  if (auto served = server_->ListenAndServe(); !served) {
    log::Errorf("ListenAndServe Error: {}\n", served.error().Message());
    return served;
  }
  return Ok();
}

void Server::Exit() {
  std::call_once(callback_, [this] { exitSignal_.Close(); });
}

void Server::Stop() {
  log::Infof("Stopping Server");
  std::fputs("Shutting down server...", stdout);
  std::fflush(stdout);
  log::Infof("Shutting down server...");
  const auto outcome = server_->Shutdown(kShutdownDeadline);
  if (!outcome) {
    log::Errorf("Server Shutdown Error: {}", outcome.error().Message());
  } else if (*outcome == http::ShutdownOutcome::TimedOut) {
    log::Warnf("Server shutdown timed out");
  } else {
    log::Infof("Server gracefully stopped");
  }
}

}  // namespace quillmon::service
