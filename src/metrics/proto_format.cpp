#include "metrics/proto_format.h"

#include <google/protobuf/text_format.h>

#include "metrics.pb.h"

namespace quillmon::metrics {
namespace {

namespace pb = io::prometheus::client;

pb::MetricType ProtoType(MetricKind kind) {
  switch (kind) {
    case MetricKind::Counter:
      return pb::COUNTER;
    case MetricKind::Gauge:
      return pb::GAUGE;
    case MetricKind::Untyped:
      return pb::UNTYPED;
  }
  return pb::UNTYPED;
}

void Fill(pb::MetricFamily& message, const MetricFamily& family, EscapingScheme scheme) {
  message.Clear();
  message.set_name(EscapeName(family.Name(), scheme));
  message.set_help(family.Help());
  message.set_type(ProtoType(family.kind));
  for (const SeriesValue& sample : family.samples) {
    pb::Metric& metric = *message.add_metric();
    for (const LabelPair& label : sample.labels) {
      pb::LabelPair& pair = *metric.add_label();
      pair.set_name(EscapeName(label.name, scheme));
      pair.set_value(label.value);
    }
    switch (family.kind) {
      case MetricKind::Counter:
        metric.mutable_counter()->set_value(sample.value);
        break;
      case MetricKind::Gauge:
        metric.mutable_gauge()->set_value(sample.value);
        break;
      case MetricKind::Untyped:
        metric.mutable_untyped()->set_value(sample.value);
        break;
    }
  }
}

void AppendVarint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

}  // namespace

void WriteProtobuf(std::string& out, std::span<const MetricFamily> families, EscapingScheme scheme,
                   Encoding encoding) {
  google::protobuf::TextFormat::Printer printer;
  printer.SetUseUtf8StringEscaping(true);
  printer.SetSingleLineMode(encoding == Encoding::ProtoCompactText);
  pb::MetricFamily message;
  std::string text;
  for (const MetricFamily& family : families) {
    Fill(message, family, scheme);
    if (encoding == Encoding::ProtoDelimited) {
      AppendVarint(out, message.ByteSizeLong());
      message.AppendToString(&out);
      continue;
    }
    printer.PrintToString(message, &text);
    if (encoding == Encoding::ProtoCompactText) {
      // The single-line form ends in a space; the line ends in a line feed.
      while (!text.empty() && text.back() == ' ') text.pop_back();
      text += '\n';
    }
    out += text;
  }
}

}  // namespace quillmon::metrics
