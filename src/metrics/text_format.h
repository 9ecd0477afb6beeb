#pragma once

#include <span>
#include <string>

#include "metrics/gatherer.h"
#include "metrics/name_escaping.h"

namespace quillmon::metrics {

// Appends the families in the text exposition format 0.0.4: per family a
// "# HELP" and a "# TYPE" line, then one line per sample. Names are escaped
// by `scheme`; under AllowUtf8 a name outside the classic alphabet is
// written quoted (the metric name then goes first inside the braces).
void WriteText(std::string& out, std::span<const MetricFamily> families, EscapingScheme scheme);

}  // namespace quillmon::metrics
