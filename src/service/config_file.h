#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "service/config.h"
#include "util/error.h"

namespace quillmon::service {

// The longest configuration file read; a longer one (or an endless one such
// as /dev/zero) is refused as unreadable.
inline constexpr std::size_t kConfigFileLimit = 1024 * 1024;

// Reads the configuration file at `path` over `config`. Keys in the file
// replace the defaults; absent and unknown keys change nothing; only the
// first YAML document counts. Never fails: a file that cannot be read or
// decoded is logged and leaves the defaults (after a value of the wrong kind,
// the other keys still apply).
void LoadConfig(const std::string& path, Config& config);

// Reads the exporter settings from the same file. A missing file is logged
// and is no error; a file that cannot be opened or decoded is an error.
Result<void> Unpack(const std::string& path, Settings& settings);

// The decoding steps of the two above, over YAML text. A text without any
// document leaves the configuration as it is, but is the error "EOF" for
// the settings.
Result<void> DecodeConfig(std::string_view yaml, Config& config);
Result<void> DecodeSettings(std::string_view yaml, Settings& settings);

}  // namespace quillmon::service
