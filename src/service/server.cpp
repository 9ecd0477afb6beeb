/*
 * Builds the service from its command line and configuration files, then serves it and stops it.
 * SetUp goes first: it parses the arguments, registers the collectors, loads the configuration
 * file over the flags, sets up the log and builds the HTTP server with its middleware steps. Run
 * then blocks in the listener, while a termination signal only closes the exit signal through
 * Exit. Whoever waits in WaitExit calls Stop to end serving within a deadline. Run and Stop use
 * the server that SetUp creates, so neither may be called before SetUp has succeeded.
 */
#include "service/server.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstdio>

#include "collectors/collector_health.h"
#include "collectors/process_collector.h"
#include "collectors/startup.h"
#include "http/basic_auth.h"
#include "http/listen_address.h"
#include "http/openssl_library.h"
#include "http/rate_limiter.h"
#include "http/response_headers.h"
#include "http/tls_context_factory.h"
#include "log/log_setup.h"
#include "log/logger.h"
#include "metrics/registry.h"
#include "service/collector_options.h"
#include "service/command_line.h"
#include "service/config_file.h"
#include "service/exporter_settings.h"
#include "service/systemd_sockets.h"
#include "service/web_config_file.h"
#include "util/go_quote.h"
#include "util/host_name.h"
#include "web/routes.h"

namespace quillmon::service {
namespace {

// The sign is checked before the cast because a negative number would wrap to a huge unsigned one:
// -1 would become 18446744073709551615 with a 64-bit size_t, which is as good as no limit. Zero
// passes through unchanged. For -5 the error reads "invalid value for flag '--web.max-requests':
// -5 is negative".
Result<std::size_t> CountLimit(std::string_view flag, std::int64_t value) {
  if (value < 0) {
    return Fail(Error(fmt::format("invalid value for flag '--{}': {} is negative", flag, value)));
  }
  return static_cast<std::size_t>(value);
}

// The server's limits from the command line; a negative count is refused.
Result<http::ServerLimits> ServerLimitsFrom(const Options& options) {
  // Starts from the defaults of ServerLimits, so a limit not assigned below keeps its default. The
  // flags are checked one by one and the first negative one is the error reported.
  http::ServerLimits limits;
  const auto requests = CountLimit("web.max-requests", options.webMaxRequests);
  if (!requests) return Fail(requests.error());
  const auto connections = CountLimit("web.max-connections", options.webMaxConnections);
  if (!connections) return Fail(connections.error());
  // Not a server limit, but refused the same way before anything is served.
  if (auto reads = CountLimit("collector.parallel-reads", options.parallelReads); !reads) {
    return Fail(reads.error());
  }
  limits.maxRequests = *requests;
  limits.maxConnections = *connections;
  return limits;
}

// --log.format, checked when the command line was parsed.
log::LineFormat LineFormatOf(const Options& options) {
  return log::ParseLineFormat(options.logFormat).value_or(log::LineFormat::Default);
}

}  // namespace

// The arguments are only stored here and are parsed in SetUp. The signal watcher is a member and
// watches from its construction on, so a stop signal that arrives before Run takes the watcher's
// set-up path, not Exit.
Server::Server(std::string name, std::string version, std::vector<std::string> args)
    : name(std::move(name)), version(std::move(version)), args_(std::move(args)) {}

std::unique_ptr<Server> NewServer(std::string_view name, std::string_view version,
                                  std::vector<std::string> args) {
  return std::make_unique<Server>(
      std::string(name), std::string(version.empty() ? "1.0.0" : version), std::move(args));
}

void Server::PrintVersion() const {
  log::Infof("{} version: {}\n", name, version);
}

// The order matters. The options come first because every later step reads them, and the
// configuration file must be loaded before the log and the HTTP server, which use its values. The
// router also needs the list of enabled collectors. A failure in either of the last two set-up
// steps is logged here and returned as well.
Result<void> Server::SetUp() {
  options_ = ParseCommandLineOrExit(args_, version);
  // The lines from here on already have the layout asked for.
  log::SetLineFormat(LineFormatOf(options_));
  CheckScrapeUriOption(options_);
  enabledCollectors_ = collectors::RegisterCollectors(*registry_, CollectorSettingsFrom(options_));
  log::Infof("Enabled collectors: {}", fmt::join(enabledCollectors_, ", "));
  registerExporterMetrics();
  // The file comes after the command line: its log.level and metricsPath,
  // when it sets them, replace these.
  config.logging.level = options_.logLevel;
  config.metricsPath = options_.webTelemetryPath;
  LoadConfig(options_.config, config);
  // Warns only when the flag differs from its default and the file changed the path: with "/a" on
  // the command line and "/b" in the file, "/b" is served and the warning is logged. A flag given
  // with its default value looks the same as no flag, so it gives no warning.
  if (options_.webTelemetryPath != Options{}.webTelemetryPath &&
      config.metricsPath != options_.webTelemetryPath) {
    log::Warnf(
        "metricsPath {} of the configuration file takes precedence over "
        "--web.telemetry-path {}",
        GoQuote(config.metricsPath), GoQuote(options_.webTelemetryPath));
  }
  if (auto logged = setupLog(); !logged) {
    log::Errorf("SetUp error: {}", logged.error().Message());
    return logged;
  }
  if (auto built = setupHttpServer(); !built) {
    log::Errorf("SetUp error: {}", built.error().Message());
    return built;
  }
  ReadExporterSettings(options_);
  return Ok();
}

// The two flags combine as follows. With exporter metrics on, both collectors are registered; with
// them off but collector statistics on, only the build information is; with both off, neither.
// These collectors are not added to enabledCollectors_.
void Server::registerExporterMetrics() {
  if (!options_.webDisableExporterMetrics) {
    // This process's own /proc, whatever --path.procfs says about the host.
    registry_->Register(collectors::NewProcessCollector("/proc"));
  }
  // The build information came with the collector statistics before it
  // became an exporter metric; it still does.
  if (!options_.webDisableExporterMetrics || options_.collectorStats) {
    registry_->Register(collectors::NewBuildInfo(version, QUILLMON_REVISION));
  }
}

// Logging stays on standard error until the log file is set up here, or
// for good with --log.stderr.
Result<void> Server::setupLog() {
  // The levels are compared as text, so a file that names the same level as the command line
  // counts as not having set one. With "error" on the command line and "info" in the file, the
  // threshold stays unset and "info" is passed on.
  const LoggingConfig& logging = config.logging;
  log::LogChoices choices{.toStandardError = options_.logStderr, .format = LineFormatOf(options_)};
  // The command line's level, which may be "error", stands unless the file
  // set one of its own.
  if (logging.level == options_.logLevel) choices.threshold = log::ParseLevelName(logging.level);
  return log::SetupLog(logging.level, logging.logPath, logging.maxSize, logging.maxAge, choices);
}

Result<void> Server::setupHttpServer() {
  // Checked before the router is built with this path. It is the final value, as the configuration
  // file has been loaded by now.
  if (auto valid = web::ValidateMetricsPath(config.metricsPath); !valid) return valid;
  const auto limits = ServerLimitsFrom(options_);
  if (!limits) return Fail(limits.error());
  auto router = web::NewRouter({.name = name,
                                .version = version,
                                .metricsPath = config.metricsPath,
                                .registry = registry_,
                                .continueOnError = options_.continueOnError,
                                .hostname = HostName(),
                                .sysfsRoot = options_.pathSysfs,
                                .procfsRoot = options_.pathProcfs,
                                .collectors = enabledCollectors_});
  http::ServerTransport transport;
  if (auto secured = setupWebConfig(transport); !secured) return secured;
  // Runs after setupWebConfig, so the rate limit step follows the response headers and basic auth
  // in the chain.
  setupRatelimit();
  // Read now because the transport is moved into the server below, while the scheme is still
  // needed for the printed lines.
  const bool tls = transport.tls != nullptr;
  std::vector<std::string> addresses = options_.webListenAddresses;
  std::vector<UniqueFd> passed;
  if (options_.webSystemdSocket) {
    auto fds = SystemdListenFdsFromEnvironment();
    if (!fds) return Fail(fds.error());
    for (const int fd : *fds) passed.emplace_back(fd);
    // Sockets passed by systemd replace the listen addresses of the command line. The server is
    // then built with no addresses and receives its sockets through Adopt.
    addresses.clear();
  } else if (addresses.empty()) {
    // The configuration file's address and port count only when no listen address was given on the
    // command line.
    addresses.push_back(http::JoinHostPort(config.address, config.port));
  }
  // Moves the collected steps into the router, in the order Use added them. A step added after
  // this point would not reach the server.
  for (auto& step : steps_) router.Use(std::move(step));
  server_ = std::make_unique<http::HttpServer>(std::move(addresses),
                                               std::make_shared<http::Router>(std::move(router)),
                                               *limits, std::move(transport));
  if (options_.webSystemdSocket) {
    // Must precede ListeningAddresses, which is asked next for the addresses of the adopted
    // sockets.
    if (auto adopted = server_->Adopt(std::move(passed)); !adopted) return adopted;
  }
  const std::vector<std::string> serving =
      options_.webSystemdSocket ? server_->ListeningAddresses() : server_->Addresses();
  for (const std::string& address : serving) {
    fmt::print("Listening and serving {} on [{}://{}]\n", name, tls ? "https" : "http", address);
  }
  // Standard output is usually buffered in full when it is a pipe or a file, so without the flush
  // a supervisor might not see these lines until much later.
  std::fflush(stdout);
  for (const std::string& address : serving) log::Infof("Server is running on {}", address);
  return Ok();
}

// Without a web configuration file the transport stays as it was given, with no TLS, and no step
// is added. Otherwise the TLS context goes into the transport, while the headers and basic auth
// become middleware steps.
Result<void> Server::setupWebConfig(http::ServerTransport& transport) {
  const std::string& path = options_.webConfigFile;
  if (path.empty()) return Ok();
  auto web = LoadWebConfig(path);
  // These errors already name the file, so they are returned as they are; the later ones are
  // wrapped with the context built below.
  if (!web) return Fail(web.error());
  const std::string context = fmt::format("web config file {}", GoQuote(path));
  if (web->tls.Enabled()) {
    // Read in full here, so that a bad file stops start-up.
    auto tls = http::TlsContextFactory::New(web->tls);
    if (!tls) return Fail(tls.error().Wrap(context + ": tls_server_config"));
    transport.tls = std::move(*tls);
  }
  // A copy, which must be taken before the headers are moved into the step below.
  transport.refusalHeaders = web->headers;
  // First, so that every answer carries the headers, refusals included.
  if (!web->headers.empty()) Use(http::ResponseHeadersStep(std::move(web->headers)));
  if (!web->basicAuthUsers.empty()) {
    if (auto loaded = http::LoadOpenSsl(); !loaded) {
      return Fail(loaded.error().Wrap(context + ": basic_auth_users"));
    }
    // The paths served without a password. The list stays empty unless the option for the health
    // check is set.
    std::vector<std::string> openPaths;
    if (options_.webHealthzWithoutAuth) openPaths.emplace_back("/healthz");
    Use(http::BasicAuthStep(
        std::make_shared<http::BasicAuth>(std::move(web->basicAuthUsers)),
        std::make_shared<http::PasswordCheckPool>(http::PasswordCheckPool::Limits{}),
        std::move(openPaths)));
  }
  return Ok();
}

void Server::setupRatelimit() {
  if (!options_.useRatelimit) return;
  auto limiter = http::NewRateLimiter(options_.rateLimitInterval, options_.rateLimitSize);
  if (!limiter) {
    log::Errorf("ratelimit middleware init error: {}", limiter.error().Message());
    return;
  }
  Use(http::RateLimitStep(std::move(*limiter)));
}

// Blocks the calling thread until the listener ends. From HandleSignals on, a stop signal runs the
// callback on the watcher's thread; it only closes the exit signal and does not end the listener,
// so another thread must be in WaitExit and call Stop.
Result<void> Server::Run() {
  signals_.HandleSignals([this] { Exit(); });
  // The misspellings and the double space are the service's own log texts,
  // which log searches match: kept as they are.
  log::Infof("{} sucessfully setup. SetUp running.", name);
  log::Infof("Runing  {}", name);
  if (auto served = server_->ListenAndServe(); !served) {
    log::Errorf("ListenAndServe Error: {}\n", served.error().Message());
    return served;
  }
  return Ok();
}

// Both the signal callback and the serving thread may get here, so the flag lets just the first
// call close the signal.
void Server::Exit() {
  std::call_once(callback_, [this] { exitSignal_.Close(); });
}

// Requests in progress get at most kShutdownDeadline, one second, to finish. The outcome is only
// logged and the caller gets no result: a failed shutdown is an error line, while running out of
// time is a warning.
void Server::Stop() {
  log::Infof("Stopping Server");
  log::LogOutput("Shutting down server...");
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
