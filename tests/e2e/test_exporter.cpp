// A small exporter over a fixed registry, for real scrapers to scrape in
// tests and benchmarks. Listens on a free loopback port and says where on
// standard output, in the service's own listening line.
//
//   test_exporter [--samples N] [--static-body FILE] [--tls-cert FILE --tls-key FILE]
//     --samples N          N gauge samples instead of the sample set
//     --static-body FILE   "/static" answers FILE's bytes
//     --tls-cert, --tls-key  serve HTTPS with this certificate and key
//
// Besides the service's routes it serves "/static": the bytes of one scrape
// made at start-up (or of FILE) with the text page's headers, as a baseline
// for what serving costs without gathering.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_server.h"
#include "metrics/exposition.h"
#include "support/sample_registry.h"
#include "web/routes.h"

int main(int argc, char** argv) {
  using namespace quillmon;
  std::shared_ptr<metrics::Registry> registry = testing::SampleRegistry();
  const char* staticBody = nullptr;
  http::TlsServerConfig tls;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view option = argv[i];
    if (option == "--samples") {
      registry = testing::LargeRegistry(std::strtoul(argv[i + 1], nullptr, 10));
    } else if (option == "--static-body") {
      staticBody = argv[i + 1];
    } else if (option == "--tls-cert") {
      tls.certFile = argv[i + 1];
    } else if (option == "--tls-key") {
      tls.keyFile = argv[i + 1];
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  HttpAnswer page = metrics::Scrape(*registry, std::nullopt, std::nullopt);
  if (staticBody != nullptr) {
    std::ifstream in(staticBody, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", staticBody);
      return 1;
    }
    std::ostringstream body;
    body << in.rdbuf();
    page.body = std::move(body).str();
  }
  auto router = web::NewRouter(
      {.name = "test_exporter", .version = "0", .metricsPath = "/metrics", .registry = registry});
  router.Handle("/static", [headers = page.headers,
                            body = std::make_shared<const std::string>(std::move(page.body))](
                               http::Request& request) {
    for (const auto& [name, value] : headers) request.writer.SetHeader(name, value);
    request.writer.WriteShared(body);
  });
  http::ServerTransport transport;
  if (tls.Enabled()) {
    auto factory = http::TlsContextFactory::New(tls);
    if (!factory) {
      std::fprintf(stderr, "%s\n", factory.error().Message().c_str());
      return 1;
    }
    transport.tls = std::move(*factory);
  }
  http::HttpServer server(std::vector<std::string>{"127.0.0.1:0"},
                          std::make_shared<http::Router>(std::move(router)), http::ServerLimits{},
                          std::move(transport));
  if (auto listened = server.Listen(); !listened) {
    std::fprintf(stderr, "%s\n", listened.error().Message().c_str());
    return 1;
  }
  std::printf("Listening and serving test_exporter on [%s://127.0.0.1:%u]\n",
              tls.Enabled() ? "https" : "http", server.Port());
  std::fflush(stdout);
  if (auto served = server.Serve(); !served) {
    std::fprintf(stderr, "%s\n", served.error().Message().c_str());
    return 1;
  }
  return 0;
}
