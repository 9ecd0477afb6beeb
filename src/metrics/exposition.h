#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "metrics/registry.h"
#include "util/http_answer.h"

namespace quillmon::metrics {

// Answers one request for the metrics page: gathers one scrape from `registry` on the calling thread, checks every
// sample, orders the families and encodes them in the format and compression
// that the request's Accept and Accept-Encoding headers choose (nullopt: the
// header is absent). Any failed check gives the 500 error answer instead,
// unless `continueOnError`: then the samples that passed are served and the
// errors logged. A read that failed for lack of descriptors or memory gives a
// 503 answer. Safe to call from several threads at once.
HttpAnswer Scrape(const Registry& registry, std::optional<std::string_view> accept,
                    std::optional<std::string_view> acceptEncoding, bool continueOnError = false);

}  // namespace quillmon::metrics
