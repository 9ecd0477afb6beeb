/*
 * Picks the exposition format and the compression of an answer from the request's Accept and
 * Accept-Encoding values. Both go through the same parser, which splits the list at commas and
 * each entry at semicolons, giving a value, a quality and the other parameters. The format choice
 * then sorts the media ranges by preference and takes the first one it can serve, while the
 * compression choice compares each offer with each entry. Parsed pieces are views into the header
 * text, so that text must outlive them.
 */
#include "metrics/negotiation.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

namespace quillmon::metrics {
namespace {

constexpr std::string_view kProtoType = "application/vnd.google.protobuf";
constexpr std::string_view kProtoMessage = "io.prometheus.client.MetricFamily";

std::string_view Trim(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  // The sizes must be compared first: std::equal takes its length from `a` alone and would read
  // past a shorter `b`.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

std::string_view Unquote(std::string_view text) {
  // The length test keeps a lone quote from counting as both the opening and the closing one.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

// Calls `part` with each trimmed piece of `text` between separators that
// stand outside double-quoted strings.
template <typename Part>
void ForEachPart(std::string_view text, char separator, Part&& part) {
  // `a;b="x;y"` split at ';' gives `a` and `b="x;y"`. The quotes stay in the pieces, so a piece
  // split at commas can be split again at semicolons.
  bool quoted = false;
  bool escaped = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (escaped) {
      escaped = false;
    } else if (quoted && c == '\\') {
      // Only inside quotes does a backslash shield the next character, so `\"` does not end the
      // string.
      escaped = true;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == separator && !quoted) {
      part(Trim(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  // The last piece has no separator after it; empty text therefore yields one empty piece.
  part(Trim(text.substr(start)));
}

std::optional<double> ParseQuality(std::string_view text) {
  double quality = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), quality, std::chars_format::fixed);
  // The whole text must be used up, so "0.5x" fails. The range test is negated so that a parsed
  // NaN, for which both comparisons are false, is refused too.
  if (ec != std::errc{} || end != text.data() + text.size() || !(quality >= 0 && quality <= 1)) {
    return std::nullopt;
  }
  return quality;
}

// One entry of an Accept or Accept-Encoding list. An entry whose quality does
// not parse is left out.
struct Entry {
  std::string_view value;
  double quality = 1;
  std::vector<std::pair<std::string_view, std::string_view>> params;  // all but q

  // Of parameters with the same name, the first wins.
  std::optional<std::string_view> Param(std::string_view name) const {
    for (const auto& [key, value] : params) {
      if (EqualsNoCase(key, name)) return value;
    }
    return std::nullopt;
  }
};

// `text/plain;q=0.5;version=0.0.4` gives the value `text/plain`, the quality 0.5 and one
// parameter, `version`.
std::vector<Entry> ParseEntries(std::string_view header) {
  std::vector<Entry> entries;
  ForEachPart(header, ',', [&](std::string_view text) {
    Entry entry;
    bool valid = true;
    bool first = true;
    ForEachPart(text, ';', [&](std::string_view piece) {
      // The first piece is the value even if it holds an equals sign.
      if (std::exchange(first, false)) {
        entry.value = piece;
        return;
      }
      const std::size_t equals = piece.find('=');
      if (equals == std::string_view::npos) return;
      const std::string_view name = Trim(piece.substr(0, equals));
      const std::string_view value = Unquote(Trim(piece.substr(equals + 1)));
      if (!EqualsNoCase(name, "q")) {
        entry.params.emplace_back(name, value);
      } else if (const auto quality = ParseQuality(value)) {
        entry.quality = *quality;
      } else {
        valid = false;
      }
    });
    // An empty value comes from a stray comma, as in "a,,b", and is skipped.
    if (valid && !entry.value.empty()) entries.push_back(std::move(entry));
  });
  return entries;
}

std::optional<Encoding> ProtoEncoding(std::string_view name) {
  if (name == "delimited") return Encoding::ProtoDelimited;
  if (name == "text") return Encoding::ProtoText;
  if (name == "compact-text") return Encoding::ProtoCompactText;
  return std::nullopt;
}

std::string_view ProtoEncodingName(Encoding encoding) {
  switch (encoding) {
    case Encoding::ProtoDelimited:
      return "delimited";
    case Encoding::ProtoText:
      return "text";
    case Encoding::ProtoCompactText:
      return "compact-text";
    case Encoding::Text:
      break;
  }
  return "";
}

// One Accept entry split for matching. `entry` points into the vector of parsed entries, which
// must neither grow nor go away while ranges are in use.
struct MediaRange {
  const Entry* entry;
  std::string_view type;
  std::string_view subtype;
  int wildcards;
};

std::optional<MediaRange> ParseMediaRange(const Entry& entry) {
  if (entry.value == "*") return MediaRange{&entry, "*", "*", 2};
  const std::size_t slash = entry.value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view type = Trim(entry.value.substr(0, slash));
  const std::string_view subtype = Trim(entry.value.substr(slash + 1));
  if (type.empty() || subtype.empty()) return std::nullopt;
  return MediaRange{&entry, type, subtype, (type == "*") + (subtype == "*")};
}

}  // namespace

std::string ExpositionFormat::ContentType() const {
  std::string type;
  if (encoding == Encoding::Text) {
    type = "text/plain; version=0.0.4; charset=utf-8";
  } else {
    type = std::string(kProtoType) + "; proto=" + std::string(kProtoMessage) +
           "; encoding=" + std::string(ProtoEncodingName(encoding));
  }
  type += "; escaping=";
  type += EscapingSchemeName(escaping);
  return type;
}

ExpositionFormat NegotiateFormat(std::optional<std::string_view> accept) {
  ExpositionFormat format;
  if (!accept) return format;
  const std::vector<Entry> entries = ParseEntries(*accept);
  std::vector<MediaRange> ranges;
  for (const Entry& entry : entries) {
    if (auto range = ParseMediaRange(entry)) ranges.push_back(*range);
  }
  // Stable, because header order must decide between ranges equal in quality and wildcards.
  std::stable_sort(ranges.begin(), ranges.end(), [](const MediaRange& a, const MediaRange& b) {
    if (a.entry->quality != b.entry->quality) return a.entry->quality > b.entry->quality;
    return a.wildcards < b.wildcards;
  });
  for (const MediaRange& range : ranges) {
    const Entry& entry = *range.entry;
    if (const auto name = entry.Param("escaping")) {
      // Kept even if this entry does not decide the encoding: a scheme set by an unsupported type
      // carries over to the next entry, unless that one names its own. An unknown scheme leaves
      // the earlier choice.
      if (const auto scheme = ParseEscapingScheme(*name)) format.escaping = *scheme;
    }
    if (EqualsNoCase(range.type, "application") &&
        EqualsNoCase(range.subtype, kProtoType.substr(kProtoType.find('/') + 1)) &&
        entry.Param("proto") == kProtoMessage) {
      // A missing encoding becomes "", which matches no known name, so the walk goes on to the
      // next range.
      if (const auto encoding = ProtoEncoding(entry.Param("encoding").value_or(""))) {
        format.encoding = *encoding;
        return format;
      }
    }
    if (EqualsNoCase(range.type, "text") && EqualsNoCase(range.subtype, "plain")) {
      const std::string_view version = entry.Param("version").value_or("");
      if (version.empty() || version == "0.0.4") {
        format.encoding = Encoding::Text;
        return format;
      }
    }
  }
  // Reached when no range decided. Wildcards end up here as well, since "*" equals neither type
  // name: the encoding is still Text, but the escaping may have been set on the way.
  return format;
}

std::string_view CompressionName(Compression compression) {
  switch (compression) {
    case Compression::Identity:
      return "identity";
    case Compression::Gzip:
      return "gzip";
    case Compression::Zstd:
      return "zstd";
  }
  return "identity";
}

Compression NegotiateCompression(std::optional<std::string_view> acceptEncoding) {
  if (!acceptEncoding) return Compression::Identity;
  const std::vector<Entry> entries = ParseEntries(*acceptEncoding);
  Compression best = Compression::Identity;
  // Below every valid quality, so that an entry with quality 0 can still match and be told apart
  // from no match at all.
  double bestQuality = -1;
  for (Compression offer : {Compression::Identity, Compression::Gzip, Compression::Zstd}) {
    for (const Entry& entry : entries) {
      // Strictly greater, so the earlier offer keeps a tie: "gzip, zstd" gives gzip. With
      // "*;q=0.5, zstd", identity first takes 0.5 through the wildcard, then zstd wins with 1.
      if (entry.quality > bestQuality &&
          (entry.value == "*" || EqualsNoCase(entry.value, CompressionName(offer)))) {
        best = offer;
        bestQuality = entry.quality;
      }
    }
  }
  return bestQuality == 0 ? Compression::Identity : best;
}

}  // namespace quillmon::metrics
