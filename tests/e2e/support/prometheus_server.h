#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/exporter_process.h"
#include "support/fixture_tree.h"

namespace quillmon::testing {

// How often `part` occurs in `text`.
std::size_t CountOf(std::string_view text, std::string_view part);

// The alerting and recording rules of a rule file: its "- alert:" and
// "- record:" entries.
std::size_t RulesInFile(const std::string& path);

// A real Prometheus server on a free loopback port that scrapes one target
// on loopback every second as job "quillmon" and evaluates the given rule
// files every second, its data in a temporary directory. Stopped with
// SIGTERM when the object goes.
class PrometheusServer {
 public:
  static constexpr auto kBound = std::chrono::seconds(60);
  static constexpr const char* kBinary = "/usr/bin/prometheus";

  // `jobSettings`: YAML lines added to the scrape job (scheme, tls_config,
  // basic_auth), each indented by four spaces.
  explicit PrometheusServer(std::uint16_t targetPort,
                            const std::vector<std::string>& ruleFiles = {},
                            const std::string& jobSettings = "");
  ~PrometheusServer();
  PrometheusServer(const PrometheusServer&) = delete;
  PrometheusServer& operator=(const PrometheusServer&) = delete;

  // Starts the server and waits until it takes web requests.
  bool Start();
  std::uint16_t Port() const { return port_; }
  std::string Stderr() const { return process_->Stderr(); }

  // Runs an instant query until the answer's body holds `expected` or the
  // bound passes; returns the last body.
  std::string QueryUntil(std::string_view query, std::string_view expected) const;
  // One instant query; the answer's body, or the error's text.
  std::string Query(std::string_view query) const;
  // Polls the rules API until `rules` rules report health "ok" after an
  // evaluation, one reports "err", or the bound passes; returns the last body.
  std::string RulesUntilEvaluated(std::size_t rules) const;
  // The body of GET `target` of its web API ("/api/v1/rules"), or the
  // error's text.
  std::string Get(std::string_view target) const;

 private:
  FixtureTree dir_;
  std::uint16_t port_ = 0;
  std::optional<ExporterProcess> process_;
};

}  // namespace quillmon::testing
