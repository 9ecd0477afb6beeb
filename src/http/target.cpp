/*
 * Turns the target of a request line into a decoded path and a raw query, and turns a path back
 * into a reference for a redirect. ParseTarget strips scheme and authority, splits at the first
 * "?" and only then decodes, so an escaped "?" stays part of the path. CleanPath works on decoded
 * text and PathReference escapes it again, while the query passes through unchanged.
 */
#include "http/target.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace quillmon::http {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    // Both hex digits must be present: "%4" has size 2, so 0 + 2 >= 2 rejects it, while "%41" has
    // size 3 and gives 4 * 16 + 1 = 65, the letter "A".
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    decoded.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return decoded;
}

bool AllDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; });
}

// "[userinfo@]host[:port]": an IPv6 literal must be closed by "]", and a port
// is digits only ("http://[::1" is no authority at all).
bool ValidAuthority(std::string_view authority) {
  // The last "@" ends the userinfo, so an earlier "@" inside it does no harm to the split.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    port = authority.substr(close + 1);
    if (!port.empty() && port.front() != ':') return false;
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    port = authority.substr(colon);
  }
  // The port still starts with its colon here. An empty port passes, as in "host:", since all_of
  // holds for no characters.
  if (!port.empty()) port.remove_prefix(1);
  return AllDigits(port);
}

// Drops "scheme://authority" from an absolute-form target; nullopt when the
// text is not one.
std::optional<std::string_view> StripSchemeAndAuthority(std::string_view target) {
  const auto schemeEnd = target.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) return std::nullopt;
  for (char c : target.substr(0, schemeEnd)) {
    const bool schemeChar =
        std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    if (!schemeChar) return std::nullopt;
  }
  const std::string_view rest = target.substr(schemeEnd + 3);
  const auto pathStart = std::min(rest.find_first_of("/?"), rest.size());
  if (!ValidAuthority(rest.substr(0, pathStart))) return std::nullopt;
  return rest.substr(pathStart);
}

bool PathCharNeedsNoEscape(unsigned char c) {
  return std::isalnum(c) ||
         std::string_view("-._~$&+,/:;=@").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::optional<Target> ParseTarget(std::string_view target) {
  std::string_view reference = target;
  if (reference.empty()) return std::nullopt;
  if (reference.front() != '/') {
    auto stripped = StripSchemeAndAuthority(reference);
    if (!stripped) return std::nullopt;
    reference = *stripped;
  }
  Target parsed;
  const auto queryStart = reference.find('?');
  if (queryStart != std::string_view::npos) {
    parsed.rawQuery = std::string(reference.substr(queryStart + 1));
    reference = reference.substr(0, queryStart);
  }
  auto path = PercentDecode(reference);
  if (!path) return std::nullopt;
  parsed.path = std::move(*path);
  return parsed;
}

std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    // A ".." at the root has nothing to remove and is dropped: "/../a" gives "/a".
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string clean;
  for (const auto segment : segments) {
    clean.push_back('/');
    clean.append(segment);
  }
  if (clean.empty()) return "/";
  // Looks at the path as given: "/a/b/.." becomes "/a", but "/a/b/../" becomes "/a/".
  if (path.ends_with('/')) clean.push_back('/');
  return clean;
}

std::string PathReference(std::string_view path, std::string_view rawQuery) {
  std::string reference;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    // The path is decoded, so a "%" or "?" in it must be escaped again, or the client would read
    // it as an escape or the start of a query: "/a?b" becomes "/a%3Fb".
    if (PathCharNeedsNoEscape(byte)) {
      reference.push_back(c);
    } else {
      reference += fmt::format("%{:02X}", byte);
    }
  }
  if (!rawQuery.empty()) {
    reference.push_back('?');
    reference.append(rawQuery);
  }
  return reference;
}

}  // namespace quillmon::http
