#include "metrics/exposition.h"

#include <fmt/format.h>

#include "metrics/compression.h"
#include "metrics/gatherer.h"
#include "metrics/negotiation.h"
#include "metrics/proto_format.h"
#include "metrics/scrape_error_log.h"
#include "metrics/text_format.h"
#include "util/resource_shortage.h"

namespace quillmon::metrics {
namespace {

// Room per sample that most pages fit in without the buffer growing.
constexpr std::size_t kBytesPerSampleGuess = 96;

HttpAnswer PlainAnswer(unsigned status, std::string body) {
  HttpAnswer answer;
  answer.status = status;
  answer.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                    {"X-Content-Type-Options", "nosniff"}};
  answer.body = std::move(body);
  return answer;
}

// The errors as one text: the message alone, or a count and a list.
std::string ErrorText(const std::vector<Error>& errors) {
  std::string text;
  if (errors.size() == 1) {
    text = errors.front().Message();
  } else {
    // Two errors "a" and "b" give "2 error(s) occurred:", then "* a" and "* b" on lines of their
    // own.
    text = fmt::format("{} error(s) occurred:", errors.size());
    for (const Error& error : errors) {
      text += "\n* ";
      text += error.Message();
    }
  }
  return text;
}

HttpAnswer ErrorAnswer(const std::vector<Error>& errors) {
  const std::string text = ErrorText(errors);
  ProcessScrapeErrorLog().Report(text);
  return PlainAnswer(500, "An error has occurred while serving metrics:\n\n" + text + "\n");
}

std::size_t SampleCount(const std::vector<MetricFamily>& families) {
  std::size_t count = 0;
  for (const MetricFamily& family : families) count += family.samples.size();
  return count;
}

HttpAnswer PageAnswer(const Gathering& gathering, std::optional<std::string_view> accept,
                    std::optional<std::string_view> acceptEncoding, bool continueOnError) {
  if (!gathering.errors.empty()) {
    if (!continueOnError) return ErrorAnswer(gathering.errors);
    ProcessScrapeErrorLog().ReportPartial(ErrorText(gathering.errors));
  }
  const ExpositionFormat format = NegotiateFormat(accept);
  std::string page;
  page.reserve(SampleCount(gathering.families) * kBytesPerSampleGuess);
  if (format.encoding == Encoding::Text) {
    WriteText(page, gathering.families, format.escaping);
  } else {
    WriteProtobuf(page, gathering.families, format.escaping, format.encoding);
  }
  HttpAnswer answer;
  answer.headers.emplace_back("Content-Type", format.ContentType());

  const Compression compression = NegotiateCompression(acceptEncoding);
  if (compression != Compression::Identity) {
    auto compressed = compression == Compression::Gzip ? GzipCompress(page) : ZstdCompress(page);
    // A compressor that fails leaves the page uncompressed, as if nothing
    // usable had been negotiated.
    if (compressed) {
      answer.headers.emplace_back("Content-Encoding", CompressionName(compression));
      answer.body = std::move(*compressed);
      return answer;
    }
  }
  answer.body = std::move(page);
  return answer;
}

}  // namespace

HttpAnswer Scrape(const Registry& registry, std::optional<std::string_view> accept,
                    std::optional<std::string_view> acceptEncoding, bool continueOnError) {
  const ResourceShortageWatch shortage;
  const Gathering gathering = Gather(registry);
  // Reads that failed for lack of descriptors or memory left series out: the
  // page would look whole without them.
  if (const auto& failure = shortage.First()) {
    return PlainAnswer(503, fmt::format("503 Service Unavailable: the scrape ran out of "
                                        "resources, series would be missing: {}\n",
                                        *failure));
  }
  return PageAnswer(gathering, accept, acceptEncoding, continueOnError);
}

}  // namespace quillmon::metrics
