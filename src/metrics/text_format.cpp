#include "metrics/text_format.h"

#include <cstdint>
#include <cstring>

#include "metrics/value_format.h"

namespace quillmon::metrics {
namespace {

char* Copy(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// Whether any byte of `word` equals the byte repeated in `pattern`.
constexpr bool HasByte(std::uint64_t word, std::uint64_t pattern) {
  const std::uint64_t x = word ^ pattern;  // a zero byte where they match
  return ((x - 0x0101010101010101) & ~x & 0x8080808080808080) != 0;
}

// Help texts escape backslash and line feed; label values and quoted names
// also the double quote. Writes at most twice the text's length. Almost no
// text needs escaping, so eight bytes at a time are tested and copied whole
// when none of them does.
char* WriteEscaped(char* out, std::string_view text, bool escapeQuote) {
  constexpr std::uint64_t kBackslashes = 0x5C5C5C5C5C5C5C5C;
  constexpr std::uint64_t kLineFeeds = 0x0A0A0A0A0A0A0A0A;
  constexpr std::uint64_t kQuotes = 0x2222222222222222;
  const char* in = text.data();
  const char* const end = in + text.size();
  while (end - in >= 8) {
    std::uint64_t word;
    std::memcpy(&word, in, 8);
    if (HasByte(word, kBackslashes) || HasByte(word, kLineFeeds) ||
        (escapeQuote && HasByte(word, kQuotes))) {
      break;
    }
    std::memcpy(out, in, 8);
    out += 8;
    in += 8;
  }
  for (; in != end; ++in) {
    const char c = *in;
    if (c == '\\' || (c == '"' && escapeQuote)) {
      *out++ = '\\';
      *out++ = c;
    } else if (c == '\n') {
      *out++ = '\\';
      *out++ = 'n';
    } else {
      *out++ = c;
    }
  }
  return out;
}

void AppendEscaped(std::string& out, std::string_view text, bool escapeQuote) {
  const std::size_t start = out.size();
  out.resize_and_overwrite(start + 2 * text.size(), [&](char* data, std::size_t) {
    return WriteEscaped(data + start, text, escapeQuote) - data;
  });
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

// Writes the sample lines of one family. Each line is written in place
// into room reserved for its longest possible form.
class SampleLines {
 public:
  // `plainLabelNames`: the family's label names are all known to be in the
  // classic alphabet, so none is looked at per sample.
  SampleLines(std::string& out, std::string_view name, EscapingScheme scheme, bool plainLabelNames)
      : out_(out),
        name_(name),
        nameInBraces_(name.front() == '"'),
        scheme_(scheme),
        plainLabelNames_(plainLabelNames) {}

  void Write(const SeriesValue& sample) {
    // The longest line: the name, "{" "}" " " and "\n", the value, and per
    // label its name, `,=""` and the value escaped (at most doubled). Label
    // names outside the classic alphabet are rare: written to the side
    // first. The others stand on the page as they are.
    std::size_t bound = name_.size() + 4 + kMaxValueChars;
    escapedNames_.clear();
    escapedLabel_.clear();
    for (const LabelPair& label : sample.labels) {
      const bool plain = plainLabelNames_ || IsLegacyValidName(label.name);
      if (!plainLabelNames_) escapedLabel_.push_back(!plain);
      if (!plain) AppendName(escapedNames_.emplace_back(), label.name, scheme_);
      bound +=
          (plain ? label.name.size() : escapedNames_.back().size()) + 2 * label.value.size() + 4;
    }

    const std::size_t start = out_.size();
    out_.resize_and_overwrite(start + bound, [&](char* data, std::size_t) {
      char* p = data + start;
      if (!nameInBraces_) p = Copy(p, name_);
      if (nameInBraces_ || !sample.labels.empty()) {
        *p++ = '{';
        if (nameInBraces_) p = Copy(p, name_);
        bool first = !nameInBraces_;
        std::size_t escaped = 0;
        for (std::size_t i = 0; i < sample.labels.size(); ++i) {
          const LabelPair& label = sample.labels[i];
          if (!first) *p++ = ',';
          first = false;
          const bool escapedName = !plainLabelNames_ && escapedLabel_[i];
          p = Copy(p, escapedName ? escapedNames_[escaped++] : label.name);
          *p++ = '=';
          *p++ = '"';
          p = WriteEscaped(p, label.value, true);
          *p++ = '"';
        }
        *p++ = '}';
      }
      *p++ = ' ';
      p = WriteValue(p, sample.value);
      *p++ = '\n';
      return p - data;
    });
  }

 private:
  std::string& out_;
  std::string_view name_;
  bool nameInBraces_;
  EscapingScheme scheme_;
  bool plainLabelNames_;
  std::vector<std::string> escapedNames_;  // of this sample's labels that needed it
  std::vector<bool> escapedLabel_;         // per label of this sample, unless plain
};

void WriteFamily(std::string& out, const MetricFamily& family, EscapingScheme scheme) {
  std::string name;
  AppendName(name, family.Name(), scheme);

  out += "# HELP ";
  out += name;
  out += ' ';
  AppendEscaped(out, family.Help(), false);
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += KindName(family.Kind());
  out += '\n';

  SampleLines lines(out, name, scheme, family.plainLabelNames);
  for (const SeriesValue& sample : family.samples) lines.Write(sample);
}

}  // namespace

void WriteText(std::string& out, std::span<const MetricFamily> families, EscapingScheme scheme) {
  for (const MetricFamily& family : families) WriteFamily(out, family, scheme);
}

}  // namespace quillmon::metrics
