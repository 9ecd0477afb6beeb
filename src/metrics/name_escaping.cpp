/*
 * Rewrites metric and label names into the form a scheme calls for, and maps the schemes to and
 * from their header words. A name that fits the classic alphabet is copied unchanged; otherwise it
 * is decoded one code point at a time, and each is kept or replaced by the scheme's rule. One
 * character test serves both the check of the whole name and the choice of what to keep.
 */
#include "metrics/name_escaping.h"

#include <fmt/format.h>

#include "util/utf8.h"

namespace quillmon::metrics {
namespace {

bool IsLegacyChar(char32_t c, bool first) {
  // Unsigned wrap-around lets one comparison test both ends: '@' becomes 0x60, which wraps to a
  // huge number, and '[' becomes 0x7B, which gives 26.
  const bool letter = (c | 0x20) - U'a' < 26;  // either case
  return letter || c == '_' || c == ':' || (!first && c - U'0' < 10);
}

}  // namespace

std::string_view EscapingSchemeName(EscapingScheme scheme) {
  switch (scheme) {
    case EscapingScheme::Underscores:
      return "underscores";
    case EscapingScheme::Dots:
      return "dots";
    case EscapingScheme::Values:
      return "values";
    case EscapingScheme::AllowUtf8:
      return "allow-utf-8";
  }
  return "underscores";
}

std::optional<EscapingScheme> ParseEscapingScheme(std::string_view name) {
  for (EscapingScheme scheme : {EscapingScheme::Underscores, EscapingScheme::Dots,
                                EscapingScheme::Values, EscapingScheme::AllowUtf8}) {
    if (name == EscapingSchemeName(scheme)) return scheme;
  }
  return std::nullopt;
}

bool IsLegacyValidName(std::string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // A byte of a multi-byte code point is never in the alphabet, so a
    // byte-wise test gives the same answer as a per-code-point one.
    if (!IsLegacyChar(static_cast<unsigned char>(name[i]), i == 0)) return false;
  }
  return true;
}

// "a.b" becomes "a_b" under Underscores, "a_dot_b" under Dots and "U__a_2e_b" under Values.
void AppendEscapedName(std::string& out, std::string_view name, EscapingScheme scheme) {
  if (scheme == EscapingScheme::AllowUtf8 || IsLegacyValidName(name)) {
    out.append(name);
    return;
  }
  if (scheme == EscapingScheme::Values) out += "U__";
  bool first = true;
  while (!name.empty()) {
    char32_t c = 0;
    std::size_t length = DecodeUtf8(name, c);
    const bool valid = length != 0;
    // An undecodable byte counts as one character, which also keeps the loop moving.
    if (!valid) length = 1;
    if (scheme == EscapingScheme::Underscores) {
      out += valid && IsLegacyChar(c, first) ? static_cast<char>(c) : '_';
    } else if (valid && c == '_') {
      // Doubled so that it cannot pass for the start of "_dot_" or "_2e_".
      out += "__";
    } else if (scheme == EscapingScheme::Dots && valid && c == '.') {
      out += "_dot_";
    } else if (valid && IsLegacyChar(c, first)) {
      out += static_cast<char>(c);
    } else if (scheme == EscapingScheme::Dots) {
      // A leading digit lands here too: "1a" becomes "__a".
      out += "__";
    } else if (!valid) {
      out += "_FFFD_";
    } else {
      fmt::format_to(std::back_inserter(out), "_{:x}_", static_cast<std::uint32_t>(c));
    }
    name.remove_prefix(length);
    first = false;
  }
}

std::string EscapeName(std::string_view name, EscapingScheme scheme) {
  std::string out;
  AppendEscapedName(out, name, scheme);
  return out;
}

}  // namespace quillmon::metrics
