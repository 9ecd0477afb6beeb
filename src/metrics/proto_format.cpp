#include "metrics/proto_format.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace quillmon::metrics {
namespace {

// Field numbers and enum values of the io.prometheus.client messages.
enum Field : std::uint32_t {
  kFamilyName = 1,
  kFamilyHelp = 2,
  kFamilyType = 3,
  kFamilyMetric = 4,
  kMetricLabel = 1,
  kMetricGauge = 2,
  kMetricCounter = 3,
  kMetricUntyped = 5,
  kLabelName = 1,
  kLabelValue = 2,
  kValue = 1,
};
enum WireType : std::uint32_t { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2 };

int TypeNumber(MetricKind kind) {
  switch (kind) {
    case MetricKind::Counter:
      return 0;
    case MetricKind::Gauge:
      return 1;
    case MetricKind::Untyped:
      return 3;
  }
  return 3;
}

std::string_view TypeName(MetricKind kind) {
  switch (kind) {
    case MetricKind::Counter:
      return "COUNTER";
    case MetricKind::Gauge:
      return "GAUGE";
    case MetricKind::Untyped:
      return "UNTYPED";
  }
  return "UNTYPED";
}

Field ValueFieldNumber(MetricKind kind) {
  switch (kind) {
    case MetricKind::Counter:
      return kMetricCounter;
    case MetricKind::Gauge:
      return kMetricGauge;
    case MetricKind::Untyped:
      return kMetricUntyped;
  }
  return kMetricUntyped;
}

// A name as it goes into the message: itself when it needs no escaping,
// else escaped into `scratch`.
std::string_view MessageName(std::string_view name, EscapingScheme scheme, std::string& scratch) {
  if (scheme == EscapingScheme::AllowUtf8 || IsLegacyValidName(name)) return name;
  scratch.clear();
  AppendEscapedName(scratch, name, scheme);
  return scratch;
}

// --- wire encoding ---

std::size_t VarintSize(std::uint64_t value) {
  std::size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

void AppendVarint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

void AppendTag(std::string& out, std::uint32_t field, WireType type) {
  AppendVarint(out, (field << 3) | type);
}

// Size of a length-delimited field with a one-byte tag.
std::size_t FieldSize(std::size_t payload) {
  return 1 + VarintSize(payload) + payload;
}

void AppendBytesField(std::string& out, std::uint32_t field, std::string_view bytes) {
  AppendTag(out, field, kLengthDelimited);
  AppendVarint(out, bytes.size());
  out.append(bytes);
}

// The Gauge, Counter or Untyped message: its one double field.
constexpr std::size_t kValueMessageSize = 1 + 8;

void AppendValueMessage(std::string& out, std::uint32_t field, double value) {
  AppendTag(out, field, kLengthDelimited);
  AppendVarint(out, kValueMessageSize);
  AppendTag(out, kValue, kFixed64);
  auto bits = std::bit_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i, bits >>= 8) out += static_cast<char>(bits & 0xFF);
}

class WireWriter {
 public:
  WireWriter(std::string& out, EscapingScheme scheme) : out_(out), scheme_(scheme) {}

  void Write(const MetricFamily& family) {
    plainLabelNames_ = family.plainLabelNames;
    const std::string_view name = MessageName(family.Name(), scheme_, familyName_);
    std::size_t size = FieldSize(name.size()) + FieldSize(family.Help().size()) + 1 +
                       VarintSize(TypeNumber(family.kind));
    for (const SeriesValue& sample : family.samples) size += FieldSize(metricSize(sample));
    AppendVarint(out_, size);

    AppendBytesField(out_, kFamilyName, name);
    AppendBytesField(out_, kFamilyHelp, family.Help());
    AppendTag(out_, kFamilyType, kVarint);
    AppendVarint(out_, TypeNumber(family.kind));
    for (const SeriesValue& sample : family.samples) {
      AppendTag(out_, kFamilyMetric, kLengthDelimited);
      AppendVarint(out_, metricSize(sample));
      for (const LabelPair& label : sample.labels) {
        const std::string_view labelName = this->labelName(label.name);
        AppendTag(out_, kMetricLabel, kLengthDelimited);
        AppendVarint(out_, labelSize(labelName, label.value));
        AppendBytesField(out_, kLabelName, labelName);
        AppendBytesField(out_, kLabelValue, label.value);
      }
      AppendValueMessage(out_, ValueFieldNumber(family.kind), sample.value);
    }
  }

 private:
  static std::size_t labelSize(std::string_view name, std::string_view value) {
    return FieldSize(name.size()) + FieldSize(value.size());
  }

  std::size_t metricSize(const SeriesValue& sample) {
    std::size_t size = FieldSize(kValueMessageSize);
    for (const LabelPair& label : sample.labels) {
      size += FieldSize(labelSize(labelName(label.name), label.value));
    }
    return size;
  }

  std::string_view labelName(std::string_view name) {
    return plainLabelNames_ ? name : MessageName(name, scheme_, labelName_);
  }

  std::string& out_;
  EscapingScheme scheme_;
  bool plainLabelNames_ = false;  // of the family being written
  std::string familyName_;
  std::string labelName_;
};

// --- text forms ---

// A string field's value: C escapes for quote, apostrophe, backslash and
// the control characters (octal where there is no letter), UTF-8 kept.
void AppendTextString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\\':
        out += "\\\\";
        break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
          out += '\\';
          out += static_cast<char>('0' + (byte >> 6));
          out += static_cast<char>('0' + ((byte >> 3) & 7));
          out += static_cast<char>('0' + (byte & 7));
        } else {
          out += c;
        }
      }
    }
  }
  out += '"';
}

// A double field's value: 15 significant digits when they read back to the
// same value, else 17; "inf", "-inf", "nan" for the special values.
void AppendTextDouble(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "inf" : "-inf";
    return;
  }
  char buffer[32];
  for (const int precision : {15, 17}) {
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
    double parsed = 0;
    std::from_chars(buffer, end, parsed);
    if (parsed == value || precision == 17) {
      out.append(buffer, end);
      return;
    }
  }
}

class TextWriter {
 public:
  TextWriter(std::string& out, EscapingScheme scheme, bool singleLine)
      : out_(out), scheme_(scheme), singleLine_(singleLine) {}

  void Write(const MetricFamily& family) {
    field("name");
    AppendTextString(out_, MessageName(family.Name(), scheme_, scratch_));
    end();
    field("help");
    AppendTextString(out_, family.Help());
    end();
    field("type");
    out_ += TypeName(family.kind);
    end();
    for (const SeriesValue& sample : family.samples) {
      open("metric");
      for (const LabelPair& label : sample.labels) {
        open("label");
        field("name");
        AppendTextString(out_, family.plainLabelNames ? std::string_view(label.name)
                                                      : MessageName(label.name, scheme_, scratch_));
        end();
        field("value");
        AppendTextString(out_, label.value);
        end();
        close();
      }
      open(KindName(family.kind));
      field("value");
      AppendTextDouble(out_, sample.value);
      end();
      close();
      close();
    }
    if (singleLine_) {
      out_.pop_back();  // the single-line form ends in a space; the line ends here
      out_ += '\n';
    }
  }

 private:
  void indent() {
    if (!singleLine_) out_.append(depth_ * 2, ' ');
  }
  void field(std::string_view name) {
    indent();
    out_ += name;
    out_ += ": ";
  }
  void end() { out_ += singleLine_ ? ' ' : '\n'; }
  void open(std::string_view name) {
    indent();
    out_ += name;
    out_ += " {";
    end();
    ++depth_;
  }
  void close() {
    --depth_;
    indent();
    out_ += '}';
    end();
  }

  std::string& out_;
  EscapingScheme scheme_;
  bool singleLine_;
  std::size_t depth_ = 0;
  std::string scratch_;
};

}  // namespace

void WriteProtobuf(std::string& out, std::span<const MetricFamily> families, EscapingScheme scheme,
                   Encoding encoding) {
  if (encoding == Encoding::ProtoDelimited) {
    WireWriter writer(out, scheme);
    for (const MetricFamily& family : families) writer.Write(family);
    return;
  }
  TextWriter writer(out, scheme, encoding == Encoding::ProtoCompactText);
  for (const MetricFamily& family : families) writer.Write(family);
}

}  // namespace quillmon::metrics
