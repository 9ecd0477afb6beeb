#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmon {

// Decodes standard base-64 (RFC 4648, "+" and "/", "=" padding required).
// nullopt for any other text.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace quillmon
