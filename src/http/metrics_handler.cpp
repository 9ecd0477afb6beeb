/*
 * Builds the handler that scrapes a registry for each request and copies the resulting headers,
 * status and body to the writer, in that order.
 */
#include "http/metrics_handler.h"

#include "metrics/exposition.h"

namespace quillmon::http {

HandlerFunc MetricsHandler(const metrics::Registry& registry, bool continueOnError) {
  // The registry is captured by reference, so it must outlive every copy of the handler.
  return [&registry, continueOnError](Request& request) {
    auto answer = metrics::Scrape(registry, request.request.Header("Accept"),
                                  request.request.Header("Accept-Encoding"), continueOnError);
    for (const auto& [name, value] : answer.headers) request.writer.SetHeader(name, value);
    request.writer.WriteHeader(static_cast<unsigned>(answer.status));
    request.writer.Write(std::move(answer.body));
  };
}

}  // namespace quillmon::http
