#include "util/uri.h"

#include <string>

#include "util/go_quote.h"

namespace quillmon {
namespace {

// The parts of a URI in which an escape or a character is judged.
enum class Component { Host, Zone, Other };

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

// Whether an ASCII character may stand as itself in a host name (with its
// port and IPv6 brackets).
bool AllowedInHost(unsigned char c) {
  static constexpr std::string_view kMarks = "!$&'()*+,;=:[]<>\"-_.~";
  return IsAlnum(static_cast<char>(c)) || kMarks.find(static_cast<char>(c)) != kMarks.npos;
}

Error EscapeError(std::string_view text) {
  return Error("invalid URL escape " + GoQuote(text));
}

// Checks the percent escapes of one component, and for host names that every
// ASCII character may stand there. Hosts may escape only bytes from 0x80 up
// (and "%25", which starts an IPv6 zone).
Result<void> CheckEscapes(std::string_view text, Component component) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      if (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2])) {
        return Fail(EscapeError(text.substr(i, 3)));
      }
      const std::string_view escape = text.substr(i, 3);
      if (component == Component::Host && HexValue(text[i + 1]) < 8 && escape != "%25") {
        return Fail(EscapeError(escape));
      }
      if (component == Component::Zone) {
        const unsigned char value =
            static_cast<unsigned char>(HexValue(text[i + 1]) << 4 | HexValue(text[i + 2]));
        if (escape != "%25" && value != ' ' && !AllowedInHost(value)) {
          return Fail(EscapeError(escape));
        }
      }
      i += 3;
      continue;
    }
    if (component != Component::Other && c < 0x80 && !AllowedInHost(c)) {
      return Fail(Error("invalid character " + GoQuote(text.substr(i, 1)) + " in host name"));
    }
    ++i;
  }
  return Ok();
}

// ":" followed by digits only, or nothing.
bool ValidOptionalPort(std::string_view colonPort) {
  if (colonPort.empty()) return true;
  if (colonPort[0] != ':') return false;
  for (char c : colonPort.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Result<void> CheckHost(std::string_view host) {
  if (host.starts_with('[')) {
    const std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Fail(Error("missing ']' in host"));
    const std::string_view colonPort = host.substr(close + 1);
    if (!ValidOptionalPort(colonPort)) {
      return Fail(Error("invalid port " + GoQuote(colonPort) + " after host"));
    }
    // An IPv6 zone ("%25eth0") may escape what a host may not.
    const std::size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      if (auto checked = CheckEscapes(host.substr(0, zone), Component::Host); !checked) {
        return checked;
      }
      if (auto checked = CheckEscapes(host.substr(zone, close - zone), Component::Zone); !checked) {
        return checked;
      }
      return CheckEscapes(host.substr(close), Component::Host);
    }
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view colonPort = host.substr(colon);
    if (!ValidOptionalPort(colonPort)) {
      return Fail(Error("invalid port " + GoQuote(colonPort) + " after host"));
    }
  }
  return CheckEscapes(host, Component::Host);
}

bool ValidUserinfo(std::string_view userinfo) {
  static constexpr std::string_view kMarks = "-._:~!$&'()*+,;=%@";
  for (char c : userinfo) {
    if (!IsAlnum(c) && kMarks.find(c) == kMarks.npos) return false;
  }
  return true;
}

Result<void> CheckAuthority(std::string_view authority) {
  const std::size_t at = authority.rfind('@');
  const std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  if (auto checked = CheckHost(host); !checked) return checked;
  if (at == std::string_view::npos) return Ok();
  const std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return Fail(Error("net/url: invalid userinfo"));
  return CheckEscapes(userinfo, Component::Other);
}

// Splits off a leading "scheme:"; the scheme is empty when the text has none.
Result<std::string_view> SplitScheme(std::string_view& rest) {
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return std::string_view();
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail(Error("missing protocol scheme"));
      const std::string_view scheme = rest.substr(0, i);
      rest.remove_prefix(i + 1);
      return scheme;
    }
    return std::string_view();
  }
  return std::string_view();
}

// Parses `uri` as a request target: an absolute URI or an absolute path.
// Returns the scheme in lower case.
Result<std::string> ParseRequestTarget(std::string_view uri) {
  for (char c : uri) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Fail(Error("net/url: invalid control character in URL"));
    }
  }
  if (uri.empty()) return Fail(Error("empty url"));
  if (uri == "*") return std::string();

  std::string_view rest = uri;
  const Result<std::string_view> schemeText = SplitScheme(rest);
  if (!schemeText) return Fail(schemeText.error());
  std::string scheme(*schemeText);
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  rest = rest.substr(0, rest.find('?'));

  if (!rest.starts_with('/')) {
    // A rootless path after a scheme ("mailto:x") is opaque and taken as is.
    if (!scheme.empty()) return scheme;
    return Fail(Error("invalid URI for request"));
  }
  if (!scheme.empty() && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    const std::size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    if (auto checked = CheckAuthority(authority); !checked) return Fail(checked.error());
  }
  if (auto checked = CheckEscapes(rest, Component::Other); !checked) return Fail(checked.error());
  return scheme;
}

}  // namespace

Result<void> ValidateURI(std::string_view uri) {
  const Result<std::string> scheme = ParseRequestTarget(uri);
  if (!scheme) {
    return Fail(Error("parse " + GoQuote(uri) + ": " + scheme.error().Message())
                    .Wrap("invalid URI format"));
  }
  if (*scheme != "http" && *scheme != "https") {
    return Fail(Error("unsupported scheme: " + *scheme));
  }
  return Ok();
}

}  // namespace quillmon
