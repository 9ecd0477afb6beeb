/*
 * Runs a new scrape for each request, keeping no result between them, and hands what the scrape
 * returns to the response writer as the answer.
 */
#include "web/metrics_handler.h"

#include "metrics/exposition.h"

namespace quillmon::web {

http::HandlerFunc MetricsHandler(std::shared_ptr<const metrics::Registry> registry,
                                 bool continueOnError) {
  return [registry = std::move(registry), continueOnError](http::Request& request) {
    request.writer.Adopt(metrics::Scrape(*registry, request.Header("Accept"),
                                         request.Header("Accept-Encoding"), continueOnError));
  };
}

}  // namespace quillmon::web
