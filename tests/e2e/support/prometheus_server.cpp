/*
 * Writes a configuration with one scrape target, runs the server on it and asks its HTTP API for
 * results. The constructor only prepares the files and the command line; Start() has to succeed
 * before a query can get an answer. Requests go through Get, which returns a transport error as
 * text in place of a body. The two polling methods therefore treat an error like an answer that is
 * not ready yet, and try again until kBound has passed.
 */
#include "support/prometheus_server.h"

#include <signal.h>

#include <cctype>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "support/http_client.h"
#include "support/test_server.h"

namespace quillmon::testing {
namespace {

std::string QueryEscape(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    // isalnum is undefined for negative values, which a signed char gives for bytes above 0x7F. As
    // an example of the result, a{b becomes a%7Bb.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
      escaped.push_back(c);
    } else {
      escaped += fmt::format("%{:02X}", byte);
    }
  }
  return escaped;
}

}  // namespace

std::size_t CountOf(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  // Moves on by one character, so overlapping matches count: "aa" is found twice in "aaa".
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

std::size_t RulesInFile(const std::string& path) {
  std::ifstream in(path);
  std::size_t rules = 0;
  for (std::string line; std::getline(in, line);) {
    const auto text = line.find_first_not_of(' ');
    if (text == std::string::npos) continue;
    const std::string_view entry = std::string_view(line).substr(text);
    // A rule counts only when alert or record is the first key of its list entry, at any depth of
    // spaces.
    if (entry.starts_with("- alert:") || entry.starts_with("- record:")) ++rules;
  }
  return rules;
}

PrometheusServer::PrometheusServer(std::uint16_t targetPort,
                                   const std::vector<std::string>& ruleFiles,
                                   const std::string& jobSettings)
    : port_(FreeLoopbackPort()) {
  // The job settings land inside the job's entry, so they have to be whole lines, indented by four
  // spaces and ended by a newline.
  std::string config =
      "global:\n"
      "  scrape_interval: 1s\n"
      "  scrape_timeout: 1s\n"
      "  evaluation_interval: 1s\n"
      "scrape_configs:\n"
      "  - job_name: quillmon\n" +
      jobSettings +
      "    static_configs:\n"
      "      - targets: ['127.0.0.1:" +
      std::to_string(targetPort) + "']\n";
  if (!ruleFiles.empty()) config += "rule_files:\n";
  for (const auto& file : ruleFiles) config += "  - '" + file + "'\n";
  dir_.WriteFile("prometheus.yml", config);
  dir_.MakeDir("data");
  process_.emplace(
      ExporterProcess::Options{.binary = kBinary,
                               .args = {"--config.file=" + dir_.Path("prometheus.yml"),
                                        "--storage.tsdb.path=" + dir_.Path("data"),
                                        "--web.listen-address=127.0.0.1:" + std::to_string(port_)},
                               .workDir = dir_.Root(),
                               .mounts = {}});
}

PrometheusServer::~PrometheusServer() {
  // Asks for an orderly end and allows it up to kBound, before the destructor of process_ kills a
  // server that still runs.
  process_->Signal(SIGTERM);
  process_->WaitExit(kBound);
}

bool PrometheusServer::Start() {
  // A port of 0 fails before anything is started. A started process does not answer at once, so
  // success also waits for its ready message.
  return port_ != 0 && process_->Start() &&
         process_->WaitForStderr("Server is ready to receive web requests.", kBound);
}

std::string PrometheusServer::Query(std::string_view query) const {
  return Get("/api/v1/query?query=" + QueryEscape(query));
}

std::string PrometheusServer::RulesUntilEvaluated(std::size_t rules) const {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  std::string body;
  while (std::chrono::steady_clock::now() < deadline) {
    body = Get("/api/v1/rules");
    // With 3 rules this waits for three "ok" entries, but a single "err" is enough to stop, so the
    // caller gets the failure without waiting out the bound.
    if (CountOf(body, "\"health\":\"ok\"") >= rules || CountOf(body, "\"health\":\"err\"") > 0) {
      return body;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return body;
}

std::string PrometheusServer::Get(std::string_view target) const {
  // A new connection for each request, so that polling does not depend on the server keeping an
  // earlier one open.
  HttpClient client("127.0.0.1", port_);
  const auto answer = client.Get(target);
  return answer ? answer->body : "error: " + answer.error().Message();
}

std::string PrometheusServer::QueryUntil(std::string_view query, std::string_view expected) const {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  std::string body;
  while (std::chrono::steady_clock::now() < deadline) {
    body = Query(query);
    if (body.find(expected) != std::string::npos) return body;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // After the bound the last answer is returned, which lets the caller show what came in place of
  // the expected text.
  return body;
}

}  // namespace quillmon::testing
