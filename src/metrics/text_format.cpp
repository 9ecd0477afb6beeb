#include "metrics/text_format.h"

#include "metrics/value_format.h"

namespace quillmon::metrics {
namespace {

// Help texts escape backslash and line feed; label values and quoted names
// also the double quote.
void AppendEscaped(std::string& out, std::string_view text, bool escapeQuote) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char* replacement = c == '\\'                 ? "\\\\"
                              : c == '\n'               ? "\\n"
                              : c == '"' && escapeQuote ? "\\\""
                                                        : nullptr;
    if (replacement == nullptr) continue;
    out.append(text, start, i - start);
    out += replacement;
    start = i + 1;
  }
  out.append(text, start);
}

// A metric or label name as it appears on the page: escaped by `scheme`, or
// under AllowUtf8 quoted when it is outside the classic alphabet.
void AppendName(std::string& out, std::string_view name, EscapingScheme scheme) {
  if (scheme == EscapingScheme::AllowUtf8 && !IsLegacyValidName(name)) {
    out += '"';
    AppendEscaped(out, name, true);
    out += '"';
    return;
  }
  AppendEscapedName(out, name, scheme);
}

std::string_view TypeName(MetricKind kind) {
  switch (kind) {
    case MetricKind::Counter:
      return "counter";
    case MetricKind::Gauge:
      return "gauge";
    case MetricKind::Untyped:
      return "untyped";
  }
  return "untyped";
}

void WriteFamily(std::string& out, const MetricFamily& family, EscapingScheme scheme) {
  std::string name;
  AppendName(name, family.Name(), scheme);
  const bool nameInBraces = name.front() == '"';

  out += "# HELP ";
  out += name;
  out += ' ';
  AppendEscaped(out, family.Help(), false);
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += TypeName(family.kind);
  out += '\n';

  for (const SeriesValue& sample : family.samples) {
    const auto& labels = sample.labels;
    if (!nameInBraces) out += name;
    if (nameInBraces || !labels.empty()) {
      out += '{';
      if (nameInBraces) out += name;
      bool first = !nameInBraces;
      for (const LabelPair& label : labels) {
        if (!first) out += ',';
        first = false;
        AppendName(out, label.name, scheme);
        out += "=\"";
        AppendEscaped(out, label.value, true);
        out += '"';
      }
      out += '}';
    }
    out += ' ';
    AppendValue(out, sample.value);
    out += '\n';
  }
}

}  // namespace

void WriteText(std::string& out, std::span<const MetricFamily> families, EscapingScheme scheme) {
  for (const MetricFamily& family : families) WriteFamily(out, family, scheme);
}

}  // namespace quillmon::metrics
