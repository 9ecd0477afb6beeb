#pragma once

#include "collectors/collector_settings.h"
#include "service/options.h"

namespace quillmon::service {

// The collectors' settings from the parsed command line. The parser has
// already checked every pattern, so building the filters cannot fail.
collectors::CollectorSettings CollectorSettingsFrom(const Options& options);

}  // namespace quillmon::service
