#pragma once

#include <span>
#include <string>

#include "metrics/gatherer.h"
#include "metrics/name_escaping.h"
#include "metrics/negotiation.h"

namespace quillmon::metrics {

// Appends the families as io.prometheus.client.MetricFamily messages in one
// of the protobuf encodings: ProtoDelimited (each message in the wire
// encoding, preceded by its length as a varint), ProtoText (the multi-line
// text form) or ProtoCompactText (the text form on one line per family).
// Names are escaped by `scheme`. Written by hand, byte for byte as
// libprotobuf writes these messages, so the service need not load it.
void WriteProtobuf(std::string& out, std::span<const MetricFamily> families, EscapingScheme scheme,
                   Encoding encoding);

}  // namespace quillmon::metrics
