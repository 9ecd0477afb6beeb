#pragma once

#include <span>
#include <string>

#include "metrics/gatherer.h"
#include "metrics/name_escaping.h"
#include "metrics/negotiation.h"

namespace quillmon::metrics {

// Appends the families as io.prometheus.client.MetricFamily messages in one
// of the protobuf encodings: ProtoDelimited (each message preceded by its
// length as a varint), ProtoText (the multi-line text form) or
// ProtoCompactText (one line per family). Names are escaped by `scheme`.
void WriteProtobuf(std::string& out, std::span<const MetricFamily> families, EscapingScheme scheme,
                   Encoding encoding);

}  // namespace quillmon::metrics
