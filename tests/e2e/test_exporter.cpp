// A small exporter over a fixed registry, for real scrapers to scrape in
// tests and benchmarks. Listens on a free loopback port and says where on
// standard output, in the service's own listening line.
//
//   test_exporter [--samples N]   N gauge samples instead of the sample set
//
// Besides the service's routes it serves "/static": the bytes of one scrape
// made at start-up, as a baseline for what serving costs without gathering.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "http/http_server.h"
#include "http/routes.h"
#include "metrics/exposition.h"
#include "support/sample_registry.h"

int main(int argc, char** argv) {
  using namespace quillmon;
  std::shared_ptr<metrics::Registry> registry;
  if (argc == 3 && std::string_view(argv[1]) == "--samples") {
    registry = testing::LargeRegistry(std::strtoul(argv[2], nullptr, 10));
  } else {
    registry = testing::SampleRegistry();
  }
  auto router = http::NewRouter({.name = "test_exporter",
                                 .version = "0",
                                 .metricsPath = "/metrics",
                                 .registry = registry.get()});
  router.Handle("/static", [page = metrics::Scrape(*registry, std::nullopt, std::nullopt)](
                               http::Request& request) {
    for (const auto& [name, value] : page.headers) request.writer.SetHeader(name, value);
    request.writer.Write(page.body);
  });
  http::HttpServer server("127.0.0.1:0", std::make_shared<http::RequestEntry>(
                                             std::vector<http::HandlerFunc>{}, std::move(router)));
  if (auto listened = server.Listen(); !listened) {
    std::fprintf(stderr, "%s\n", listened.error().Message().c_str());
    return 1;
  }
  std::printf("Listening and serving test_exporter on [http://127.0.0.1:%u]\n", server.Port());
  std::fflush(stdout);
  if (auto served = server.Serve(); !served) {
    std::fprintf(stderr, "%s\n", served.error().Message().c_str());
    return 1;
  }
  return 0;
}
