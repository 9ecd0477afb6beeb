#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmon::http {

struct Target {
  std::string path;      // percent-decoded
  std::string rawQuery;  // as sent, without the "?"
};

// Splits a request target in origin form ("/a/b?x=1") or absolute form
// ("http://host/a/b?x=1") into its decoded path and its query. Returns
// nullopt for any other form and for a malformed percent escape.
std::optional<Target> ParseTarget(std::string_view target);

// The canonical form of a path: rooted, no empty, "." or ".." segments; a
// trailing slash is kept. "//a/./b/../c/" gives "/a/c/", "" gives "/".
std::string CleanPath(std::string_view path);

// The path and query as a URL reference for a Location header, with the
// characters that may not stand in a path percent-encoded.
std::string PathReference(std::string_view path, std::string_view rawQuery);

}  // namespace quillmon::http
