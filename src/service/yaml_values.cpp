/*
 * Gives YAML nodes a type and stores them in C++ fields, collecting a message with a line number
 * for each misfit. FirstYamlDocument parses the text, and the DecodeValue overloads then fill
 * single fields. Except for strings, they go through Resolve, which settles the type from the
 * node's tag and, for unquoted text, from its spelling. A value of the wrong kind leaves its field
 * untouched and adds to DecodeErrors, which the caller turns into one result at the end.
 */
#include "service/yaml_values.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <optional>

#include "util/duration.h"

namespace quillmon::service {
namespace {

// Resolve uses these values as indexes into kTags, so the two lists must keep the same order.
enum class Kind { Null, Bool, Int, Float, Text, Map, Sequence, Other };

// A node's value with its YAML type settled.
struct Resolved {
  // Only the member that belongs to the kind is meaningful: boolean for Bool, integer for Int,
  // real for Float.
  Kind kind = Kind::Other;
  std::string tag;  // as shown in messages: "!!int", "!!str", ...
  bool boolean = false;
  std::optional<std::int64_t> integer;  // an integer that fits 64 bits
  double real = 0;
};

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

bool IsOneOf(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (text == word) return true;
  }
  return false;
}

// Only these spellings count. "tRue" gives nullopt and ends up as text.
std::optional<bool> PlainBool(std::string_view text) {
  if (IsOneOf(text, {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"})) {
    return true;
  }
  if (IsOneOf(text, {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"})) {
    return false;
  }
  return std::nullopt;
}

// A YAML 1.1 integer: optional sign, then "0x" hex, "0o" or a leading 0 for
// octal, "0b" binary, or decimal; underscores are ignored. The value is set
// only when it fits 64 signed bits.
bool PlainInt(std::string_view text, std::optional<std::int64_t>& value) {
  std::string digits;
  for (char c : text) {
    if (c != '_') digits += c;
  }
  std::string_view rest = digits;
  // The sign comes off before the base is chosen, so "-0x10" is read as hex and gives -16.
  const bool negative = rest.starts_with('-');
  if (rest.starts_with('-') || rest.starts_with('+')) rest.remove_prefix(1);
  int base = 10;
  // The size check asks for at least one digit after the prefix. A lone "0" reaches none of these
  // branches and stays decimal, and "010" is octal, giving 8.
  if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    base = 16;
    rest.remove_prefix(2);
  } else if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'o' || rest[1] == 'O')) {
    base = 8;
    rest.remove_prefix(2);
  } else if (rest.size() > 2 && rest[0] == '0' && (rest[1] == 'b' || rest[1] == 'B')) {
    base = 2;
    rest.remove_prefix(2);
  } else if (rest.size() > 1 && rest[0] == '0') {
    base = 8;
    rest.remove_prefix(1);
  }
  if (rest.empty()) return false;
  std::uint64_t magnitude = 0;
  const auto [end, status] =
      std::from_chars(rest.data(), rest.data() + rest.size(), magnitude, base);
  // A digit outside the base stops the parse early: "09" is not an integer here, and PlainFloat
  // then reads it as the float 9.
  if (end != rest.data() + rest.size()) return false;
  // Too large, but still an integer by its form. The value stays unset, so an integer field
  // reports an error and the text is not retried as a float.
  if (status == std::errc::result_out_of_range) return true;
  if (status != std::errc()) return false;
  // The negative side reaches one further than the positive: -9223372036854775808 fits,
  // 9223372036854775808 does not.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  if (negative && magnitude <= kLimit) {
    // Negating while unsigned is well defined even for 2^63, whose positive value has no signed
    // form.
    value = static_cast<std::int64_t>(0 - magnitude);
  } else if (!negative && magnitude < kLimit) {
    value = static_cast<std::int64_t>(magnitude);
  }
  return true;
}

// A YAML 1.1 float: [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?, or
// the infinities and not-a-number.
std::optional<double> PlainFloat(std::string_view text) {
  if (IsOneOf(text, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})) return HUGE_VAL;
  if (IsOneOf(text, {"-.inf", "-.Inf", "-.INF"})) return -HUGE_VAL;
  if (IsOneOf(text, {".nan", ".NaN", ".NAN"})) return std::nan("");
  // The form is checked by hand before the conversion, because from_chars also takes words such as
  // "inf" and "nan", which must stay text here. For "-1.5e3" the scan passes "1", ".5" and "e3",
  // reaches the end, and the result is -1500.
  std::string_view rest = text;
  if (rest.starts_with('-') || rest.starts_with('+')) rest.remove_prefix(1);
  const auto digitsAt = [&](std::size_t at) {
    std::size_t end = at;
    while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
    return end - at;
  };
  std::size_t at = digitsAt(0);
  const bool hasWhole = at > 0;
  if (at < rest.size() && rest[at] == '.') {
    const std::size_t fraction = digitsAt(at + 1);
    // Digits are needed on at least one side of the point: "5." and ".5" pass, "." does not.
    if (!hasWhole && fraction == 0) return std::nullopt;
    at += 1 + fraction;
  } else if (!hasWhole) {
    return std::nullopt;
  }
  if (at < rest.size() && (rest[at] == 'e' || rest[at] == 'E')) {
    std::size_t exponent = at + 1;
    if (exponent < rest.size() && (rest[exponent] == '-' || rest[exponent] == '+')) ++exponent;
    const std::size_t exponentDigits = digitsAt(exponent);
    if (exponentDigits == 0) return std::nullopt;
    at = exponent + exponentDigits;
  }
  if (at != rest.size()) return std::nullopt;
  double value = 0;
  // from_chars accepts a leading minus but not a plus.
  const std::string_view number = text.starts_with('+') ? text.substr(1) : text;
  const auto [end, status] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Beyond the range of a double the text stays text.
  if (status != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

Resolved ResolvePlain(const std::string& text) {
  Resolved resolved;
  // The order decides: "12" would also pass as a float, so integers are tried first, and text is
  // what remains.
  if (const auto boolean = PlainBool(text)) {
    resolved.kind = Kind::Bool;
    resolved.boolean = *boolean;
  } else if (PlainInt(text, resolved.integer)) {
    resolved.kind = Kind::Int;
  } else if (const auto real = PlainFloat(text)) {
    resolved.kind = Kind::Float;
    resolved.real = *real;
  } else {
    resolved.kind = Kind::Text;
  }
  return resolved;
}

Resolved Resolve(const YAML::Node& node) {
  Resolved resolved;
  if (node.IsNull()) {
    resolved.kind = Kind::Null;
  } else if (node.IsMap()) {
    resolved.kind = Kind::Map;
  } else if (node.IsSequence()) {
    // yaml-cpp marks an unquoted scalar with "?" and a quoted one with "!". So 5 is an integer,
    // while "5" in quotes is text and does not fill an integer field.
    resolved.kind = Kind::Sequence;
  } else if (node.Tag() == "?") {
    resolved = ResolvePlain(node.Scalar());
  } else if (node.Tag() == "!") {
    resolved.kind = Kind::Text;  // quoted
  } else if (node.Tag().starts_with(kCoreTagPrefix)) {
    // An explicit core tag ("!!int 5") types the text itself.
    const std::string_view type = std::string_view(node.Tag()).substr(kCoreTagPrefix.size());
    const Resolved plain = ResolvePlain(node.Scalar());
    if (type == "str") {
      resolved.kind = Kind::Text;
    } else if (type == "null") {
      resolved.kind = Kind::Null;
    } else if ((type == "bool" && plain.kind == Kind::Bool) ||
               (type == "int" && plain.kind == Kind::Int) ||
               (type == "float" && (plain.kind == Kind::Float || plain.kind == Kind::Int))) {
      // Text that does not suit its tag, such as "!!int abc", leaves the kind at Other, which the
      // number and boolean decoders refuse.
      resolved = plain;
    }
  }
  static constexpr std::string_view kTags[] = {"!!null", "!!bool", "!!int", "!!float",
                                               "!!str",  "!!map",  "!!seq", ""};
  resolved.tag = kTags[static_cast<int>(resolved.kind)];
  if (resolved.kind == Kind::Other) resolved.tag = node.Tag();
  return resolved;
}

// Only an integer fills an integer field: a float such as 9200.9 is a value
// of the wrong kind, never silently cut.
std::optional<std::int64_t> AsInt(const Resolved& value) {
  // The result is empty for an integer beyond 64 bits too, so callers treat it like a value of the
  // wrong kind.
  if (value.kind == Kind::Int) return value.integer;
  return std::nullopt;
}

}  // namespace

void DecodeErrors::Add(const YAML::Node& node, std::string_view into) {
  const Resolved resolved = Resolve(node);
  std::string shown = node.IsScalar() ? node.Scalar() : std::string();
  // Long values are cut to 37 bytes plus three dots, 40 in all, to keep the message short.
  if (shown.size() > 40) shown = shown.substr(0, 37) + "...";
  const std::string value =
      shown.empty() ? resolved.tag : fmt::format("{} `{}`", resolved.tag, shown);
  lines_.push_back(
      fmt::format("line {}: cannot unmarshal {} into {}", node.Mark().line + 1, value, into));
}

void DecodeErrors::AddMessage(const YAML::Node& node, std::string_view text) {
  lines_.push_back(fmt::format("line {}: {}", node.Mark().line + 1, text));
}

Result<void> DecodeErrors::ToResult() const {
  if (lines_.empty()) return Ok();
  std::string message = "yaml: unmarshal errors:";
  for (const std::string& line : lines_) message += "\n  " + line;
  return Fail(Error(std::move(message)));
}

Result<std::optional<YAML::Node>> FirstYamlDocument(std::string_view yaml) {
  try {
    YAML::Node document = YAML::Load(std::string(yaml));
    // Only a text without any document leaves the root without a position.
    if (document.IsNull() && document.Mark().is_null()) return std::optional<YAML::Node>();
    return std::optional<YAML::Node>(std::move(document));
  } catch (const YAML::Exception& e) {
    // Without a position there is no line to name, so the message goes out alone.
    if (e.mark.is_null()) return Fail(Error("yaml: " + e.msg));
    return Fail(Error(fmt::format("yaml: line {}: {}", e.mark.line + 1, e.msg)));
  }
}

void DecodeValue(const YAML::Node& node, std::string& field, DecodeErrors& errors) {
  if (node.IsNull()) {
    field.clear();
  } else if (node.IsScalar()) {
    // The text is taken without resolving its type, so an unquoted 5 or true fills a string field
    // as "5" or "true".
    field = node.Scalar();
  } else {
    errors.Add(node, "string");
  }
}

void DecodeValue(const YAML::Node& node, std::int64_t& field, DecodeErrors& errors) {
  const Resolved resolved = Resolve(node);
  if (resolved.kind == Kind::Null) {
    // A blank value sets zero; it does not keep the default the field held.
    field = 0;
  } else if (const auto value = AsInt(resolved)) {
    field = *value;
  } else {
    errors.Add(node, "int");
  }
}

void DecodeValue(const YAML::Node& node, bool& field, DecodeErrors& errors) {
  const Resolved resolved = Resolve(node);
  if (resolved.kind == Kind::Null) {
    field = false;
  } else if (resolved.kind == Kind::Bool) {
    field = resolved.boolean;
  } else {
    errors.Add(node, "bool");
  }
}

void DecodeValue(const YAML::Node& node, std::chrono::nanoseconds& field, DecodeErrors& errors) {
  const Resolved resolved = Resolve(node);
  if (resolved.kind == Kind::Null) {
    field = std::chrono::nanoseconds(0);
    return;
  }
  if (const auto count = AsInt(resolved)) {
    // A bare number counts nanoseconds, so 1000000000 is one second.
    field = std::chrono::nanoseconds(*count);
    return;
  }
  if (resolved.kind == Kind::Text) {
    // Text, quoted or not, is read as a duration. Floats and booleans never get here and fall
    // through to the error, as does text that does not parse.
    if (const auto parsed = ParseDuration(node.Scalar())) {
      field = *parsed;
      return;
    }
  }
  errors.Add(node, "duration");
}

}  // namespace quillmon::service
