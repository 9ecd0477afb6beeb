/*
 * Answers a request with one scrape of the registry. Scrape decides headers, status and body, and
 * the handler passes them to the writer in that order.
 */
#include "web/metrics_handler.h"

#include "metrics/exposition.h"

namespace quillmon::web {

http::HandlerFunc MetricsHandler(const metrics::Registry& registry, bool continueOnError) {
  return [&registry, continueOnError](http::Request& request) {
    auto answer = metrics::Scrape(registry, request.Header("Accept"),
                                  request.Header("Accept-Encoding"), continueOnError);
    for (const auto& [name, value] : answer.headers) request.writer.SetHeader(name, value);
    request.writer.WriteHeader(static_cast<unsigned>(answer.status));
    // The body is moved out, so `answer` must not be read after this.
    request.writer.Write(std::move(answer.body));
  };
}

}  // namespace quillmon::web
