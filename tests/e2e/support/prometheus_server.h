#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/exporter_process.h"
#include "support/fixture_tree.h"

namespace quillmon::testing {

// A real Prometheus server on a free loopback port that scrapes one target
// on loopback every second as job "quillmon", its data in a temporary
// directory. Stopped with SIGTERM when the object goes.
class PrometheusServer {
 public:
  static constexpr auto kBound = std::chrono::seconds(60);
  static constexpr const char* kBinary = "/usr/bin/prometheus";

  explicit PrometheusServer(std::uint16_t targetPort);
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

 private:
  FixtureTree dir_;
  std::uint16_t port_ = 0;
  std::optional<ExporterProcess> process_;
};

}  // namespace quillmon::testing
