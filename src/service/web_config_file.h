#pragma once

#include <string>
#include <string_view>

#include "http/web_config.h"
#include "util/error.h"

namespace quillmon::service {

// Decodes the exporters' web configuration format (TLS, extra headers, basic
// auth users). Stricter than the service's own file: an unknown or repeated
// key, a value of the wrong kind, an unknown TLS name, a header that cannot
// be configured and a password hash that is not bcrypt are all errors. An
// empty text is an empty configuration.
Result<http::WebConfig> ParseWebConfig(std::string_view yaml);

// Reads and decodes the file at `path`. Errors read
// `web config file "<path>": <problem>`.
Result<http::WebConfig> LoadWebConfig(const std::string& path);

}  // namespace quillmon::service
