#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "metrics/sample_sink.h"
#include "util/error.h"

// The device is the unit of failure: a device whose files fail is left out
// alone and the others of its class are served. Every collector reports the
// device it leaves out here, with the error of the file that failed (its
// path and errno), so collector health and the debug log tell one story.
// A file that does not exist is missing hardware: its error carries ENOENT,
// which collector health does not count as a failure.
namespace quillmon::collectors {

// The devices whose reads succeeded, in their order; each failed read is
// reported to `sink`.
template <typename Device>
std::vector<Device> ServedDevices(std::vector<Result<Device>> reads, metrics::SampleSink& sink) {
  std::vector<Device> devices;
  devices.reserve(reads.size());
  for (Result<Device>& read : reads) {
    if (read) {
      devices.push_back(std::move(*read));
    } else {
      sink.DroppedOutput(read.error());
    }
  }
  return devices;
}

// The same for reads that may leave a device out on purpose (a filter
// chose against it after its first file): nullopt, neither served nor
// reported.
template <typename Device>
std::vector<Device> ServedDevices(std::vector<Result<std::optional<Device>>> reads,
                                  metrics::SampleSink& sink) {
  std::vector<Device> devices;
  devices.reserve(reads.size());
  for (Result<std::optional<Device>>& read : reads) {
    if (!read) {
      sink.DroppedOutput(read.error());
    } else if (*read) {
      devices.push_back(std::move(**read));
    }
  }
  return devices;
}

}  // namespace quillmon::collectors
