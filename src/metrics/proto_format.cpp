#include "metrics/proto_format.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace quillmon::metrics {
namespace {

// Field numbers and enum values of the io.prometheus.client messages.
enum Field : std::uint32_t {
  // Numbers repeat because each message counts its own fields. All are below 16, so a tag fits in
  // one byte, which FieldSize relies on.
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
  // The result views either `name` or `scratch`, so it holds only until the next call with the
  // same scratch string.
  if (scheme == EscapingScheme::AllowUtf8 || IsLegacyValidName(name)) return name;
  scratch.clear();
  AppendEscapedName(scratch, name, scheme);
  return scratch;
}

// --- wire encoding ---

std::size_t VarintSize(std::uint64_t value) {
  std::size_t size = 1;
  // Each byte carries seven bits, and zero still takes one byte: 127 needs one, 128 needs two.
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

// Each writer puts its bytes at `out`, into room made beforehand for the
// whole family, and returns the end.
char* WriteVarint(char* out, std::uint64_t value) {
  // Low bits go first, and the high bit says that more bytes follow: 300 is written as 0xAC 0x02.
  while (value >= 0x80) {
    *out++ = static_cast<char>((value & 0x7F) | 0x80);
    value >>= 7;
  }
  *out++ = static_cast<char>(value);
  return out;
}

char* WriteTag(char* out, std::uint32_t field, WireType type) {
  // The wire type fills the low three bits: field 1, length-delimited, gives 0x0A.
  return WriteVarint(out, (field << 3) | type);
}

// Size of a length-delimited field with a one-byte tag.
std::size_t FieldSize(std::size_t payload) {
  // A payload of 5 bytes takes 7, one of 200 takes 203.
  return 1 + VarintSize(payload) + payload;
}

char* WriteBytesField(char* out, std::uint32_t field, std::string_view bytes) {
  out = WriteTag(out, field, kLengthDelimited);
  out = WriteVarint(out, bytes.size());
  std::memcpy(out, bytes.data(), bytes.size());
  return out + bytes.size();
}

// The Gauge, Counter or Untyped message: its one double field.
constexpr std::size_t kValueMessageSize = 1 + 8;

char* WriteValueMessage(char* out, std::uint32_t field, double value) {
  out = WriteTag(out, field, kLengthDelimited);
  out = WriteVarint(out, kValueMessageSize);
  out = WriteTag(out, kValue, kFixed64);
  auto bits = std::bit_cast<std::uint64_t>(value);
  // Lowest byte first on any host: 1.0 is written as six zero bytes, then 0xF0 and 0x3F.
  for (int i = 0; i < 8; ++i, bits >>= 8) *out++ = static_cast<char>(bits & 0xFF);
  return out;
}

class WireWriter {
 public:
  WireWriter(std::string& out, EscapingScheme scheme) : out_(out), scheme_(scheme) {}

  void Write(const MetricFamily& family) {
    plainLabelNames_ = family.plainLabelNames;
    const std::string_view name = MessageName(family.Name(), scheme_, familyName_);
    std::size_t size = FieldSize(name.size()) + FieldSize(family.Help().size()) + 1 +
                       VarintSize(TypeNumber(family.Kind()));
    // Each message's size goes before it: worked out once per sample here.
    metricSizes_.clear();
    for (const SeriesValue& sample : family.samples) {
      metricSizes_.push_back(metricSize(sample));
      size += FieldSize(metricSizes_.back());
    }
    // The family's bytes are known now: written in place in one step.
    const std::size_t start = out_.size();
    out_.resize_and_overwrite(start + VarintSize(size) + size, [&](char* data, std::size_t) {
      char* p = WriteVarint(data + start, size);
      p = WriteBytesField(p, kFamilyName, name);
      p = WriteBytesField(p, kFamilyHelp, family.Help());
      p = WriteTag(p, kFamilyType, kVarint);
      p = WriteVarint(p, TypeNumber(family.Kind()));
      for (std::size_t i = 0; i < family.samples.size(); ++i) {
        const SeriesValue& sample = family.samples[i];
        p = WriteTag(p, kFamilyMetric, kLengthDelimited);
        p = WriteVarint(p, metricSizes_[i]);
        for (const LabelPair& label : sample.labels) {
          const std::string_view labelName = this->labelName(label.name);
          p = WriteTag(p, kMetricLabel, kLengthDelimited);
          p = WriteVarint(p, labelSize(labelName, label.value));
          p = WriteBytesField(p, kLabelName, labelName);
          p = WriteBytesField(p, kLabelValue, label.value);
        }
        p = WriteValueMessage(p, ValueFieldNumber(family.Kind()), sample.value);
      }
      return static_cast<std::size_t>(p - data);
    });
  }

 private:
  // The payload of a label message without its own tag and length: "job" and "api" give 5 + 5 =
  // 10.
  static std::size_t labelSize(std::string_view name, std::string_view value) {
    return FieldSize(name.size()) + FieldSize(value.size());
  }

  std::size_t metricSize(const SeriesValue& sample) {
    // The value message takes 11 bytes with tag and length. A sample labelled job="api" adds
    // FieldSize(10) = 12, so 23 in all.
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
  bool plainLabelNames_ = false;          // of the family being written
  std::vector<std::size_t> metricSizes_;  // per sample of the family being written
  // Apart from labelName_ because the escaped family name must survive the sizing of all labels
  // before it is written.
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
        // Unsigned, because where char is signed the bytes of multi-byte characters would be
        // negative and pass for control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
          out += '\\';
          // Always three digits, so a digit that follows in the text is not read as part of the
          // escape: 0x01 becomes \001 and 0x7F becomes \177.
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
  // The longest result has a sign, 17 digits, a point and an exponent such as e-308: 24
  // characters.
  char buffer[32];
  for (const int precision : {15, 17}) {
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
    double parsed = 0;
    std::from_chars(buffer, end, parsed);
    // 0.1 reads back from its 15 digits. The sum 0.1 + 0.2 gives "0.3" there, which is another
    // double, so it is written as 0.30000000000000004.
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
    out_ += TypeName(family.Kind());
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
      open(KindName(family.Kind()));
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
  // Ends each field and brace. Since this is the last thing written, a single-line family ends in
  // exactly one space for Write to replace.
  void end() { out_ += singleLine_ ? ' ' : '\n'; }
  void open(std::string_view name) {
    indent();
    out_ += name;
    out_ += " {";
    end();
    ++depth_;
  }
  void close() {
    // Lowered before indenting, so the brace lines up with the line that opened it.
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
  // Every encoding but ProtoDelimited comes here, and only ProtoCompactText gets one line per
  // family.
  TextWriter writer(out, scheme, encoding == Encoding::ProtoCompactText);
  for (const MetricFamily& family : families) writer.Write(family);
}

}  // namespace quillmon::metrics
