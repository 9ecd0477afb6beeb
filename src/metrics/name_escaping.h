#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillmon::metrics {

// How metric and label names outside the classic alphabet
// ([a-zA-Z_:][a-zA-Z0-9_:]*) are written, as the scraper asks with the
// Accept parameter "escaping".
enum class EscapingScheme { Underscores, Dots, Values, AllowUtf8 };

// "underscores", "dots", "values" or "allow-utf-8".
std::string_view EscapingSchemeName(EscapingScheme scheme);
std::optional<EscapingScheme> ParseEscapingScheme(std::string_view name);

// Non-empty, letters, "_" and ":" anywhere, digits anywhere but first.
bool IsLegacyValidName(std::string_view name);

// Appends `name` escaped by `scheme`; a legacy-valid name is appended as it
// is under every scheme, and AllowUtf8 never changes a name.
void AppendEscapedName(std::string& out, std::string_view name, EscapingScheme scheme);
std::string EscapeName(std::string_view name, EscapingScheme scheme);

}  // namespace quillmon::metrics
